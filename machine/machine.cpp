// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/machine.hpp"

#include <algorithm>

#include "machine/cp437.hpp"
#include "machine/work_counts.hpp"

namespace retrace {

namespace {

// I/O ports that are not a device's own
constexpr uint16_t kInputStatus = 0x3DA;
constexpr uint16_t kDacData = 0x3C9;

constexpr uint32_t kBiosDataArea = 0x400;
constexpr uint32_t kCursorPosition = kBiosDataArea + 0x50;
constexpr uint32_t kIretStubLinear = 0xFFF53;  // F000:FF53

// The BIOS data area changes without a write of the program's (tick count,
// keyboard buffer): a loop waiting on it polls.
constexpr bool inBiosDataArea(uint32_t linear, uint32_t bytes) {
    return linear >= kBiosDataArea && linear + bytes <= kBiosDataArea + 0x100;
}

}  // namespace

Machine::Machine(TimingProfile profile)
    : profile_(profile), render_(dac_, vga_, &lowMemory_[kCursorPosition]) {
    readCost_ = profile_.portRead != 0 ? profile_.portRead : profile_.portAccess;
    writeCost_ = profile_.portWrite != 0 ? profile_.portWrite : profile_.portAccess;
    pollWork_ = static_cast<Picos>(int64_t{kRetracePollWork} * profile_.instructionFemtos / 1000);
    outBytesWork_ = static_cast<Picos>(int64_t{kOutBytesWork} * profile_.instructionFemtos / 1000);
    stridedCopyWork_ = static_cast<Picos>(int64_t{kStridedCopyWork} * profile_.instructionFemtos / 1000);
    powerOn();
}

// ---------------------------------------------------------------------------
// Clock and events

void Machine::serviceEvents() {
    if (haltRequested_.load(std::memory_order_relaxed) || now_ >= haltTime_) throw MachineHalted{};
    deliverDueKeys();
    if (interruptsEnabled_ && !inInterrupt_) runDueTicks();
    updateNextEvent();
}

Picos Machine::nextEventTime() const { return std::min({haltTime_, nextTickDue_, nextKeyTime()}); }

void Machine::finishRefresh() {
    lastRefreshEnd_ = render_.refreshEnd();
    render_.finishRefresh();
    if (observer_ != nullptr) observer_->refreshFinished(render_.lastFrame());
}

void Machine::haltAt(Picos time) {
    haltTime_ = time;
    updateNextEvent();
    updateDrawPolicy();
}

void Machine::setPassLimit(uint64_t passes) {
    passLimit_ = passes;
    updateDrawPolicy();
}

void Machine::countPass() {
    ++passes_;
    if (passes_ >= passLimit_) throw MachineHalted{};
}

void Machine::setPictureDemand(PictureDemand demand) {
    demand_ = demand;
    render_.setDemand(demand);
    updateDrawPolicy();
}

// With LastOnly, the refreshes that can be the last one finished before the
// run ends. A run halted at a time T ends at an access at T or later; the
// refresh then in progress began less than one refresh before, and the last
// finished one less than two. A pass limit can end the run at any refresh, so
// with one every refresh is drawn. After the program exits, idleOneRefresh
// draws the whole refresh it lets pass.
void Machine::updateDrawPolicy() {
    if (demand_ != PictureDemand::LastOnly) return;
    if (passLimit_ != UINT64_MAX) render_.drawFrom(INT64_MIN);
    else if (haltTime_ != kEndOfTime) render_.drawFrom(haltTime_ - 3 * VgaRender::kLongestRefresh);
    else render_.drawFrom(kEndOfTime);
}

void Machine::idleRefresh(Picos until) {
    const uint64_t refresh = render_.refreshes();
    while (now_ < until && render_.refreshes() == refresh) {
        beginAccess();
        // Due events are done: the next lies ahead (a key the full buffer
        // drops is gone), so the clock moves on at least a little.
        const Picos next = nextEvent_ > now_ ? nextEvent_ : now_ + profile_.portAccess;
        advanceTo(std::min({until, next, render_.refreshEnd()}));
    }
}

void Machine::idleOneRefresh() {
    if (demand_ == PictureDemand::LastOnly) render_.drawFrom(std::min(render_.drawingFrom(), now_));
    advanceTo(render_.refreshEnd());
    advanceTo(render_.refreshEnd());
}

// ---------------------------------------------------------------------------
// Polling. A polling loop reads the same few things over and over until an
// answer changes. When the last passes of pure accesses repeat exactly (the
// same accesses with the same values at the same spacing), the passes up to
// the next moment any of them could read differently would repeat too, so
// the clock jumps over whole passes; the next access comes when polling
// would have made it. docs/machine.md gives the argument.

bool Machine::skipRepeats(uint32_t key, uint32_t value) {
    for (int period = 1; period <= kMaxPollPeriod && pollCount_ >= kPollPassesSeen * period; ++period) {
        const PollAccess& samePhase = pollAt(period);
        if (samePhase.key != key || samePhase.value != value) continue;
        const Picos passTime = now_ - samePhase.time;
        if (passTime <= 0) continue;
        bool repeats = true;
        for (int i = 1; i <= (kPollPassesSeen - 1) * period && repeats; ++i) {
            const PollAccess& a = pollAt(i);
            const PollAccess& b = pollAt(i + period);
            repeats = a.key == b.key && a.value == b.value && a.time - b.time == passTime;
        }
        if (!repeats) continue;

        // Every skipped access and the next real one come before the next event.
        bool enables = false;
        for (int i = 1; i < period; ++i) enables |= pollAt(i).key == kPollSti;
        Picos limit = std::min(haltTime_, nextKeyTime());
        if (!inInterrupt_ && (interruptsEnabled_ || enables)) limit = std::min(limit, nextTickDue_);
        if (observer_ != nullptr) limit = std::min(limit, render_.refreshEnd());  // it may feed keys
        if (limit <= now_) return false;
        int64_t passes = (limit - 1 - now_) / passTime;
        // Each status read of the last pass, and this one, reads the same until the status changes.
        auto boundByStatus = [&](Picos at) {
            Picos change = render_.nextStatusChange(at);
            passes = std::min<int64_t>(passes, (change - 1 - at) / passTime);
        };
        if (key == kPollStatus) boundByStatus(now_);
        for (int i = 1; i < period; ++i)
            if (pollAt(i).key == kPollStatus) boundByStatus(pollAt(i).time);
        if (passes <= 0) return false;

        const Picos jump = passes * passTime;
        advanceTo(now_ + jump);
        for (PollAccess& a : pollRing_) a.time += jump;
        return true;
    }
    return false;
}

void Machine::setPollSkipping(bool on) {
    pollSkipping_ = on;
    impure();
}

// ---------------------------------------------------------------------------
// Ports

uint8_t Machine::inPort(uint16_t port) {
    beginAccess();
    if (port == kInputStatus) {
        uint8_t value = render_.status(now_);
        if (pollSkipping_) {
            if (skipRepeats(kPollStatus, value)) value = render_.status(now_);
            recordPure(kPollStatus, value);
        }
        spend(readCost_);
        return value;
    }
    impure();
    uint8_t value = 0xFF;
    switch (port) {
        case 0x3C7:
        case 0x3C8: value = dac_.read(port); break;
        case 0x3C4:
        case 0x3C5:
        case 0x3CE:
        case 0x3CF: value = vga_.read(port); break;
        case 0x61: value = speaker_.read(port); break;
        default: break;
    }
    spend(readCost_);
    return value;
}

// One pass of the wait is the read and the loop's own instructions
// (kRetracePollWork), so the reads come at a fixed period as before.
uint8_t Machine::pollStatusUntil(uint8_t mask, uint8_t want) {
    if (workTrace_ != nullptr) workTrace_->push_back({false, workDone_, workCounts_});
    const Picos cost = readCost_ + pollWork_;
    for (;;) {
        beginAccess();
        impure();
        const uint8_t value = render_.status(now_);
        spend(cost);
        if ((value & mask) == want || !pollSkipping_ || cost <= 0) {
            if ((value & mask) == want) {
                workDone_ += kRetracePollWork * kWorkScale;  // the last read's loop, as the count of a wait that returns at once
                return value;
            }
            continue;
        }
        // The next read comes now; every read before `until` finds no event due
        // and a status that does not match, so the loop would go on past it.
        Picos until = std::min(nextEvent_, render_.nextStatusMatch(now_, mask, want));
        if (observer_ != nullptr) until = std::min(until, render_.refreshEnd());
        if (until > now_ && until != kEndOfTime) advanceTo(now_ + (until - now_ + cost - 1) / cost * cost);
    }
}

void Machine::outPort(uint16_t port, uint8_t value) {
    beginAccess();
    impure();
    switch (port) {
        case 0x3C4:
        case 0x3C5:
        case 0x3CE:
        case 0x3CF:
            if (vga_.writeChangesBlanking(port, value)) {
                render_.catchUp(now_);
                render_.changed();
            }
            vga_.write(port, value);
            break;
        case 0x42:
        case 0x43:
        case 0x61: speaker_.write(port, value, now_); break;
        default: break;
    }
    spend(writeCost_);
}

// DAC data writes: no event falls due, the beam finishes no line not yet
// drawn and the refresh does not end during a run, so each write's catch-up
// would find nothing to draw; the colours go to the DAC in order.
void Machine::outBytes(uint16_t port, const uint8_t* data, uint32_t count) {
    if (port != kDacData) {
        for (uint32_t i = 0; i < count; ++i) out(port, data[i]);
        return;
    }
    const Picos cost = writeCost_ + outBytesWork_;
    uint32_t i = 0;
    while (i < count) {
        beginAccess();
        impure();
        render_.catchUp(now_);
        const auto run = static_cast<uint32_t>(
            std::min<uint64_t>(accessesBefore(std::min(nextEvent_, render_.catchUpDeadline()), cost), count - i));
        const uint64_t serial = dac_.serial();
        for (uint32_t k = 0; k < run; ++k) dac_.write(port, data[i + k]);
        if (dac_.serial() != serial) render_.changed();
        i += run;
        workDone_ += uint64_t{kOutBytesWork} * kWorkScale * run;
        advanceTo(now_ + static_cast<Picos>(run) * cost);
    }
}

// ---------------------------------------------------------------------------
// Memory

uint8_t Machine::peek(uint32_t linear) const {
    linear &= 0xFFFFF;
    if (linear < lowMemory_.size()) return lowMemory_[linear];
    uint32_t offset;
    if (vga_.decode(linear, offset)) return vga_.readMemory(offset);
    if (linear >= 0xC0000 && linear < 0xD0000) return videoRom_[linear - 0xC0000];
    if (linear == kIretStubLinear) return 0xCF;
    return 0;
}

uint8_t Machine::readByte(uint16_t segment, uint16_t offset) {
    beginAccess();
    uint32_t vgaOffset;
    if (decodeVideo(segment, offset, vgaOffset)) {
        impure();
        uint8_t value = vga_.readMemory(vgaOffset);
        spend(profile_.videoMemoryByte);
        return value;
    }
    const uint32_t linear = ((uint32_t{segment} << 4) + offset) & 0xFFFFF;
    uint8_t value = peek(linear);
    if (!inBiosDataArea(linear, 1)) impure();
    else if (pollSkipping_) {
        if (skipRepeats(kPollByte | linear, value)) value = peek(linear);
        recordPure(kPollByte | linear, value);
    }
    spend(profile_.memoryAccess);
    return value;
}

uint16_t Machine::readWord(uint16_t segment, uint16_t offset) {
    beginAccess();
    uint32_t vgaOffset;
    if (decodeVideo(segment, offset, vgaOffset)) {
        impure();
        uint16_t value = static_cast<uint16_t>(vga_.readMemory(vgaOffset) | (vga_.readMemory(vgaOffset + 1) << 8));
        spend(2 * profile_.videoMemoryByte);
        return value;
    }
    const uint32_t linear = ((uint32_t{segment} << 4) + offset) & 0xFFFFF;
    auto word = [this, linear] { return static_cast<uint16_t>(peek(linear) | (peek(linear + 1) << 8)); };
    uint16_t value = word();
    if (!inBiosDataArea(linear, 2)) impure();
    else if (pollSkipping_) {
        if (skipRepeats(kPollWord | linear, value)) value = word();
        recordPure(kPollWord | linear, value);
    }
    spend(profile_.memoryAccess);
    return value;
}

void Machine::writeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    beginAccess();
    impure();
    uint32_t vgaOffset;
    if (decodeVideo(segment, offset, vgaOffset)) {
        render_.catchUp(now_);
        vga_.writeMemory(vgaOffset, value);
        render_.changed();
        spend(profile_.videoMemoryByte);
        return;
    }
    const uint32_t linear = ((uint32_t{segment} << 4) + offset) & 0xFFFFF;
    if (linear < lowMemory_.size()) lowMemory_[linear] = value;
    spend(profile_.memoryAccess);
}

void Machine::writeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    writeByte(segment, offset, static_cast<uint8_t>(value & 0xFF));
    writeByte(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

// Between two moments at which something could tell, a run of video memory
// writes is one host loop: no tick, key or run limit falls due, the beam
// finishes no line not yet drawn, and the refresh does not end. Each byte
// still costs its time and goes where writeByte puts it.
void Machine::writeBytes(uint16_t segment, uint16_t offset, const uint8_t* data, uint32_t count, int32_t stride) {
    // A copy with a stride is a loop of the machine side's own; the others are REP MOVSB.
    // A copy with a stride is a loop of the machine side's own; downward it
    // is REP MOVSB, upward REP MOVSD, which a profile may price by the dword.
    const Picos cost = stride == 1 ? forwardCopyByte()
                                   : profile_.videoMemoryByte + (stride == -1 ? 0 : stridedCopyWork_);
    uint32_t i = 0;
    while (i < count) {
        beginAccess();
        impure();
        const uint16_t first = static_cast<uint16_t>(offset + static_cast<int64_t>(i) * stride);
        uint32_t vgaOffset;
        if (!decodeVideo(segment, first, vgaOffset)) {
            const uint32_t linear = ((uint32_t{segment} << 4) + first) & 0xFFFFF;
            if (linear < lowMemory_.size()) lowMemory_[linear] = data[static_cast<int64_t>(i) * stride];
            ++i;
            spend(profile_.memoryAccess);
            continue;
        }
        render_.catchUp(now_);
        const uint64_t run =
            std::min<uint64_t>(accessesBefore(std::min(nextEvent_, render_.catchUpDeadline()), cost), count - i);
        uint32_t done = 0;
        const int64_t from = static_cast<int64_t>(i) * stride;
        if (vga_.runInWindow(vgaOffset, static_cast<uint32_t>(run), stride) &&
            int64_t{offset} + from + int64_t{stride} * (static_cast<int64_t>(run) - 1) >= 0 &&
            int64_t{offset} + from + int64_t{stride} * (static_cast<int64_t>(run) - 1) <= 0xFFFF) {
            vga_.writeRun(vgaOffset, data + from, static_cast<uint32_t>(run), stride);  // no 16-bit wrap in the run
            done = static_cast<uint32_t>(run);
        } else {
            for (; done < run; ++done) {
                const int64_t k = static_cast<int64_t>(i + done) * stride;
                if (done > 0 && !decodeVideo(segment, static_cast<uint16_t>(offset + k), vgaOffset)) break;
                vga_.writeMemory(vgaOffset, data[k]);
            }
        }
        render_.changed();
        i += done;
        if (stride != 1 && stride != -1) workDone_ += uint64_t{kStridedCopyWork} * kWorkScale * done;
        advanceTo(now_ + static_cast<Picos>(done) * cost);
    }
}

void Machine::readBytes(uint16_t segment, uint16_t offset, uint8_t* data, uint32_t count) {
    const Picos cost = forwardCopyByte();
    uint32_t i = 0;
    while (i < count) {
        const uint16_t first = static_cast<uint16_t>(offset + i);
        uint32_t vgaOffset;
        beginAccess();
        if (!decodeVideo(segment, first, vgaOffset)) {
            data[i++] = readByte(segment, first);  // a pure read: it takes part in polling
            continue;
        }
        impure();
        const uint64_t run = std::min<uint64_t>(accessesBefore(nextEvent_, cost), count - i);
        uint32_t done = 0;
        for (; done < run; ++done) {
            if (done > 0 && !decodeVideo(segment, static_cast<uint16_t>(offset + i + done), vgaOffset)) break;
            data[i + done] = vga_.readMemory(vgaOffset);
        }
        i += done;
        advanceTo(now_ + static_cast<Picos>(done) * cost);
    }
}

// Accesses from now on, one every cost, that begin
// before limit and before the refresh ends (at least the one now). The next
// refresh may be drawn, or watched by an observer.
uint64_t Machine::accessesBefore(Picos limit, Picos cost) const {
    limit = std::min(limit, render_.refreshEnd());
    if (limit <= now_) return 1;
    if (cost <= 0) return UINT64_MAX;
    return 1 + static_cast<uint64_t>((limit - 1 - now_) / cost);
}

// ---------------------------------------------------------------------------
// Inspection

void Machine::setDacColour(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
    dac_.setColour(index, r, g, b);
    render_.changed();
}

std::vector<uint8_t> Machine::screenBytes() const {
    const auto& planes = vga_.planes();
    std::vector<uint8_t> out;
    if (mode_ == 0x13) {
        out.resize(64000);
        for (uint32_t o = 0; o < 64000; ++o) out[o] = planes[o & 3][o >> 2];
    } else {
        out.resize(4000);
        for (uint32_t o = 0; o < 4000; ++o) out[o] = planes[o & 1][o & 0xFFFE];
    }
    return out;
}

std::array<std::string, 25> Machine::textRows() const {
    const auto& planes = vga_.planes();
    std::array<std::string, 25> rows;
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) appendUtf8(rows[r], kCp437ToUnicode[planes[0][(r * 80 + c) * 2]]);
    return rows;
}

}  // namespace retrace

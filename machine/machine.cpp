#include "machine/machine.hpp"

#include <algorithm>
#include <cassert>

#include "machine/cp437.hpp"
#include "machine/rom_fonts.hpp"

namespace retrace {

namespace {

__extension__ typedef __int128 i128;

// BIOS data area offsets (segment 0040h).
constexpr uint32_t kBda = 0x400;
constexpr uint16_t kBdaKeyHead = 0x1A;
constexpr uint16_t kBdaKeyTail = 0x1C;
constexpr uint16_t kBdaKeyBufferStart = 0x1E;
constexpr uint16_t kBdaKeyBufferEnd = 0x3E;
constexpr uint16_t kBdaVideoMode = 0x49;
constexpr uint16_t kBdaColumns = 0x4A;
constexpr uint16_t kBdaCursor = 0x50;  // column, row of page 0
constexpr uint16_t kBdaTickCount = 0x6C;
constexpr uint16_t kBdaMidnight = 0x70;

// Video BIOS ROM layout (segment C000h): the 8x8 font with both halves,
// then 8x14 and 8x16.
constexpr uint16_t kRomFont8x8Offset = 0x1000;
constexpr uint16_t kRomFont8x14Offset = 0x1800;
constexpr uint16_t kRomFont8x16Offset = 0x2600;

// System BIOS: the default handler of every vector is an IRET here; host
// routines stand at addresses after it.
constexpr FarPtr kIretStub{0xFF53, 0xF000};
constexpr uint16_t kNativeHandlerBase = 0xE000;

constexpr uint8_t kSeqClockingMode = 1;
constexpr uint8_t kSeqMapMask = 2;
constexpr uint8_t kSeqMemoryMode = 4;
constexpr uint8_t kGcReadMap = 4;
constexpr uint8_t kGcMode = 5;
constexpr uint8_t kGcMisc = 6;
constexpr uint8_t kScreenOff = 0x20;

constexpr uint8_t expand6(uint8_t c) { return static_cast<uint8_t>((c << 2) | (c >> 4)); }

uint32_t rgbOf(const std::array<uint8_t, 768>& dac, uint8_t index) {
    const uint8_t* c = &dac[index * 3u];
    return (uint32_t{expand6(c[0])} << 16) | (uint32_t{expand6(c[1])} << 8) | expand6(c[2]);
}

// The BIOS's 256-colour palette after a mode 13h set.
std::array<uint8_t, 768> mode13Palette() {
    std::array<uint8_t, 768> p{};
    auto set = [&p](int i, uint8_t r, uint8_t g, uint8_t b) {
        p[i * 3] = r;
        p[i * 3 + 1] = g;
        p[i * 3 + 2] = b;
    };
    for (int i = 0; i < 16; ++i) {
        uint8_t bright = (i & 8) ? 0x15 : 0;
        uint8_t r = static_cast<uint8_t>(((i & 4) ? 0x2A : 0) + bright);
        uint8_t g = static_cast<uint8_t>(((i & 2) ? 0x2A : 0) + bright);
        uint8_t b = static_cast<uint8_t>(((i & 1) ? 0x2A : 0) + bright);
        if (i == 6) g = 0x15;  // brown
        set(i, r, g, b);
    }
    constexpr uint8_t greys[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                   0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
    for (int i = 0; i < 16; ++i) set(16 + i, greys[i], greys[i], greys[i]);
    constexpr uint8_t levels[9][5] = {{0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F},
                                      {0x2D, 0x31, 0x36, 0x3A, 0x3F}, {0x00, 0x07, 0x0E, 0x15, 0x1C},
                                      {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
                                      {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10},
                                      {0x0B, 0x0C, 0x0D, 0x0F, 0x10}};
    // Hue run of each block as level numbers (red, green, blue).
    constexpr uint8_t run[24][3] = {{0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3},
                                    {4, 0, 2}, {4, 0, 1}, {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0},
                                    {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0}, {0, 4, 0}, {0, 4, 1},
                                    {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
    for (int block = 0; block < 9; ++block)
        for (int h = 0; h < 24; ++h)
            set(32 + block * 24 + h, levels[block][run[h][0]], levels[block][run[h][1]], levels[block][run[h][2]]);
    return p;  // 248..255 stay black
}

// The 64 EGA colours the BIOS loads for the text modes.
std::array<uint8_t, 768> mode03Palette() {
    std::array<uint8_t, 768> p{};
    for (int i = 0; i < 64; ++i) {
        p[i * 3] = static_cast<uint8_t>(((i & 4) ? 0x2A : 0) + ((i & 32) ? 0x15 : 0));
        p[i * 3 + 1] = static_cast<uint8_t>(((i & 2) ? 0x2A : 0) + ((i & 16) ? 0x15 : 0));
        p[i * 3 + 2] = static_cast<uint8_t>(((i & 1) ? 0x2A : 0) + ((i & 8) ? 0x15 : 0));
    }
    return p;
}

constexpr std::array<uint8_t, 16> kTextAttributePalette{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                                        0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

}  // namespace

Machine::Machine(TimingProfile profile) : profile_(profile) {
    nextTickDue_ = tickTime(1);
    frame_.pixels.assign(720 * 400, 0);
    lastFrame_.pixels.assign(720 * 400, 0);
    std::copy(kRomFont8x8.begin(), kRomFont8x8.end(), videoRom_.begin() + kRomFont8x8Offset);
    std::copy(kRomFont8x14.begin(), kRomFont8x14.end(), videoRom_.begin() + kRomFont8x14Offset);
    std::copy(kRomFont8x16.begin(), kRomFont8x16.end(), videoRom_.begin() + kRomFont8x16Offset);
    for (int v = 0; v < 256; ++v) {
        lowMemory_[v * 4] = static_cast<uint8_t>(kIretStub.offset & 0xFF);
        lowMemory_[v * 4 + 1] = static_cast<uint8_t>(kIretStub.offset >> 8);
        lowMemory_[v * 4 + 2] = static_cast<uint8_t>(kIretStub.segment & 0xFF);
        lowMemory_[v * 4 + 3] = static_cast<uint8_t>(kIretStub.segment >> 8);
    }
    bdaWrite16(kBdaKeyHead, kBdaKeyBufferStart);
    bdaWrite16(kBdaKeyTail, kBdaKeyBufferStart);
    setModeRegisters(3);
    restartTimeline();
    speakerEvents_.reserve(1024);
}

// ---------------------------------------------------------------------------
// Clock and events

Picos Machine::tickTime(uint64_t n) const {
    // Tick n falls due after n * 65536 cycles of the timer's input clock.
    i128 numerator = static_cast<i128>(n) * 65536 * kPicosPerSecond;
    return static_cast<Picos>((numerator + kPitHz - 1) / kPitHz);
}

void Machine::beginAccess() {
    if (haltRequested_.load(std::memory_order_relaxed) || now_ >= haltTime_) throw MachineHalted{};
    deliverDueKeys();
    if (interruptsEnabled_ && !inInterrupt_) runDueTicks();
}

void Machine::spend(Picos cost) { advanceTo(now_ + cost); }

void Machine::advanceTo(Picos target) {
    now_ = target;
    while (now_ >= refreshEnd_) finishRefresh();
}

Picos Machine::lineStartTime(int line) const {
    int64_t dot = (static_cast<int64_t>(refreshInTimeline_) * timing_.linesPerRefresh + line) * timing_.dotsPerLine;
    return timeOfDot(dot);
}

void Machine::runDueTicks() {
    while (nextTickDue_ <= now_) {
        ++ticksRun_;
        nextTickDue_ = tickTime(ticksRun_ + 1);
        // INT 08h: count the tick, wrap at midnight, then call INT 1Ch.
        uint32_t count = tickCount() + 1;
        if (count >= kTicksPerMidnight) {
            count = 0;
            lowMemory_[kBda + kBdaMidnight] = 1;
        }
        bdaWrite16(kBdaTickCount, static_cast<uint16_t>(count & 0xFFFF));
        bdaWrite16(kBdaTickCount + 2, static_cast<uint16_t>(count >> 16));
        impure();

        inInterrupt_ = true;
        bool enabled = interruptsEnabled_;
        interruptsEnabled_ = false;
        spend(profile_.tickInterrupt);
        FarPtr vector{static_cast<uint16_t>(lowMemory_[0x1C * 4] | (lowMemory_[0x1C * 4 + 1] << 8)),
                      static_cast<uint16_t>(lowMemory_[0x1C * 4 + 2] | (lowMemory_[0x1C * 4 + 3] << 8))};
        for (size_t i = 0; i < handlers_.size(); ++i) {
            FarPtr at{static_cast<uint16_t>(kNativeHandlerBase + i * 16), 0xF000};
            if (handlers_[i].handler != nullptr && vector == at) handlers_[i].handler(handlers_[i].context);
        }
        interruptsEnabled_ = enabled;
        inInterrupt_ = false;
    }
}

void Machine::deliverDueKeys() {
    while (nextScheduledKey_ < scheduledKeys_.size() && scheduledKeys_[nextScheduledKey_].time <= now_) {
        keyBufferPut(scheduledKeys_[nextScheduledKey_].key);
        ++nextScheduledKey_;
    }
}

Picos Machine::nextEventTime() const {
    Picos t = std::min(haltTime_, nextTickDue_);
    if (nextScheduledKey_ < scheduledKeys_.size()) t = std::min(t, scheduledKeys_[nextScheduledKey_].time);
    return t;
}

void Machine::countPass() {
    ++passes_;
    if (passes_ >= passLimit_) throw MachineHalted{};
}

// ---------------------------------------------------------------------------
// Polling. Two loops poll: the wait for the vertical retrace (3DAh until bit
// 3 reads 1) and the wait for the BIOS tick count to change. When a read
// repeats with only such reads in between, the reads up to the next moment
// the answer can change would all give the loop the answer it rejected, so
// the clock jumps over them, keeping the loop's period and phase: the next
// read comes at the time polling would have made it and sees what it would.

void Machine::skipPoll(PollKey key, uint32_t value) {
    PollMemo& memo = pollMemo_[static_cast<size_t>(key)];
    if (pollSkipping_ && memo.valid && memo.value == value && memo.serial == impureSerial_ && now_ > memo.time) {
        Picos period = now_ - memo.time;
        Picos until = nextEventTime();
        if (key == PollKey::Status || memo.statusReads != statusReads_) until = std::min(until, nextRetraceStart());
        if (until > now_) {
            int64_t skip = (until - 1 - now_) / period;
            if (skip > 0) advanceTo(now_ + skip * period);
        }
    }
    memo = {true, value, now_, impureSerial_, statusReads_};
}

// ---------------------------------------------------------------------------
// Display timeline

int64_t Machine::dotAt(Picos t) const {
    return static_cast<int64_t>(static_cast<i128>(t - timelineStart_) * timing_.dotClockHz / kPicosPerSecond);
}

Picos Machine::timeOfDot(int64_t dot) const {
    i128 numerator = static_cast<i128>(dot) * kPicosPerSecond;
    return timelineStart_ + static_cast<Picos>((numerator + timing_.dotClockHz - 1) / timing_.dotClockHz);
}

uint8_t Machine::statusAt(int64_t dot) const {
    int64_t inRefresh = dot % (int64_t{timing_.dotsPerLine} * timing_.linesPerRefresh);
    int line = static_cast<int>(inRefresh / timing_.dotsPerLine);
    int x = static_cast<int>(inRefresh % timing_.dotsPerLine);
    uint8_t status = 0;
    if (line >= kDisplayedLines || x >= timing_.displayedDots) status |= 0x01;
    if (line >= kRetraceStartLine && line < kRetraceEndLine) status |= 0x08;
    return status;
}

Picos Machine::nextRetraceStart() const {
    int64_t perRefresh = int64_t{timing_.dotsPerLine} * timing_.linesPerRefresh;
    int64_t dot = dotAt(now_);
    int64_t start = dot - dot % perRefresh + int64_t{kRetraceStartLine} * timing_.dotsPerLine;
    if (start <= dot) start += perRefresh;
    return timeOfDot(start);
}

void Machine::catchUpBeam() {
    if (now_ < catchUpDeadline_) return;  // the beam is still on the first line not drawn
    int64_t dot = dotAt(now_) - static_cast<int64_t>(refreshInTimeline_) * timing_.dotsPerLine * timing_.linesPerRefresh;
    int line = static_cast<int>(std::min<int64_t>(dot / timing_.dotsPerLine, kDisplayedLines));
    while (linesDrawn_ < line) drawLine(linesDrawn_++);
    catchUpDeadline_ = linesDrawn_ < kDisplayedLines ? lineStartTime(linesDrawn_ + 1) : refreshEnd_;
}

void Machine::drawLine(int line) {
    uint32_t* out = &frame_.pixels[static_cast<size_t>(line) * frame_.width];
    if (displayBlanked()) {
        std::fill(out, out + frame_.width, 0u);
        return;
    }
    if (mode_ == 0x13) {
        // The second line of a pixel row repeats the first unless something changed between.
        if ((line & 1) && lineSerial_ == videoSerial_) {
            std::copy(out - frame_.width, out, out);
            return;
        }
        lineSerial_ = videoSerial_;
        if (rgbSerial_ != dacSerial_) {
            for (int i = 0; i < 256; ++i) rgb_[i] = rgbOf(dac_, static_cast<uint8_t>(i));
            rgbSerial_ = dacSerial_;
        }
        uint32_t base = static_cast<uint32_t>(line / 2) * 80;  // row * 320 / 4 planes
        for (int x = 0; x < 320; ++x) out[x] = rgb_[planes_[x & 3][base + (x >> 2)]];
        return;
    }
    int row = line / 16;
    int scan = line % 16;
    bool cursorOn = (refreshCount_ / kCursorBlinkRefreshes) % 2 == 0;
    bool blinkOn = (refreshCount_ / kCharBlinkRefreshes) % 2 == 0;
    int cursor = lowMemory_[kBda + kBdaCursor + 1] * 80 + lowMemory_[kBda + kBdaCursor];
    for (int col = 0; col < 80; ++col) {
        int cell = row * 80 + col;
        uint8_t ch = planes_[0][cell * 2];
        uint8_t attr = planes_[1][cell * 2];
        uint8_t bits = planes_[2][ch * 32 + scan];
        uint8_t fg = attr & 0x0F;
        uint8_t bg = (attr >> 4) & 0x07;
        if ((attr & 0x80) && !blinkOn) fg = bg;
        uint32_t fgRgb = rgbOf(dac_, attributePalette_[fg]);
        uint32_t bgRgb = rgbOf(dac_, attributePalette_[bg]);
        bool ninth = ch >= 0xC0 && ch <= 0xDF && (bits & 1);
        uint32_t* cellOut = out + col * 9;
        if (cursorOn && cell == cursor && (scan == 13 || scan == 14)) {
            std::fill(cellOut, cellOut + 9, rgbOf(dac_, attributePalette_[attr & 0x0F]));
            continue;
        }
        for (int b = 0; b < 8; ++b) cellOut[b] = (bits & (0x80 >> b)) ? fgRgb : bgRgb;
        cellOut[8] = ninth ? fgRgb : bgRgb;
    }
}

void Machine::finishRefresh() {
    int blinkPhase = mode_ == 3 ? static_cast<int>((refreshCount_ / kCursorBlinkRefreshes) % 4) : 0;
    bool unchanged = videoSerial_ == serialAtRefreshStart_;
    bool bothBuffersHoldIt = unchanged && cleanSerial_ == videoSerial_ && cleanBlinkPhase_ == blinkPhase &&
                             cleanFrames_ >= 2 && linesDrawn_ == 0;
    if (!bothBuffersHoldIt) {
        while (linesDrawn_ < kDisplayedLines) drawLine(linesDrawn_++);
    }
    if (unchanged && cleanSerial_ == videoSerial_ && cleanBlinkPhase_ == blinkPhase) {
        ++cleanFrames_;
    } else if (unchanged) {
        cleanSerial_ = videoSerial_;
        cleanBlinkPhase_ = blinkPhase;
        cleanFrames_ = 1;
    } else {
        cleanSerial_ = UINT64_MAX;
        cleanFrames_ = 0;
    }
    frame_.number = refreshCount_;
    frame_.mode = mode_;
    std::swap(frame_, lastFrame_);
    frame_.width = lastFrame_.width;
    frame_.mode = lastFrame_.mode;
    ++refreshCount_;
    ++refreshInTimeline_;
    linesDrawn_ = 0;
    serialAtRefreshStart_ = videoSerial_;
    refreshEnd_ = lineStartTime(timing_.linesPerRefresh);
    catchUpDeadline_ = lineStartTime(1);
    if (observer_ != nullptr) observer_->refreshFinished(lastFrame_);
}

void Machine::restartTimeline() {
    timing_ = mode_ == 0x13 ? kMode13Timing : kMode03Timing;
    timelineStart_ = now_;
    refreshInTimeline_ = 0;
    linesDrawn_ = 0;
    frame_.width = mode_ == 0x13 ? 320 : 720;
    frame_.mode = mode_;
    cleanSerial_ = UINT64_MAX;
    cleanFrames_ = 0;
    ++videoSerial_;
    serialAtRefreshStart_ = videoSerial_;
    refreshEnd_ = lineStartTime(timing_.linesPerRefresh);
    catchUpDeadline_ = lineStartTime(1);
}

// ---------------------------------------------------------------------------
// Ports

uint8_t Machine::in(uint16_t port) {
    beginAccess();
    uint8_t value = 0xFF;
    switch (port) {
        case 0x3DA: {
            ++statusReads_;
            value = statusAt(dotAt(now_));
            if ((value & 0x08) == 0) {
                Picos before = now_;
                skipPoll(PollKey::Status, 0);
                if (now_ != before) value = statusAt(dotAt(now_));
            } else {
                pollMemo_[static_cast<size_t>(PollKey::Status)].valid = false;
            }
            spend(profile_.portAccess);
            return value;
        }
        case 0x3C9: {
            value = dac_[dacReadIndex_ * 3u + dacReadPhase_];
            if (++dacReadPhase_ == 3) {
                dacReadPhase_ = 0;
                ++dacReadIndex_;
            }
            break;
        }
        case 0x3C7: value = dacLastWasRead_ ? 0x03 : 0x00; break;
        case 0x3C8: value = dacWriteIndex_; break;
        case 0x3C4: value = seqIndex_; break;
        case 0x3C5: value = seqIndex_ < seq_.size() ? seq_[seqIndex_] : 0xFF; break;
        case 0x3CE: value = gcIndex_; break;
        case 0x3CF: value = gcIndex_ < gc_.size() ? gc_[gcIndex_] : 0xFF; break;
        case 0x61: value = port61_; break;
        default: break;
    }
    impure();
    spend(profile_.portAccess);
    return value;
}

void Machine::out(uint16_t port, uint8_t value) {
    beginAccess();
    impure();
    switch (port) {
        case 0x3C8:
            dacWriteIndex_ = value;
            dacWritePhase_ = 0;
            dacLastWasRead_ = false;
            break;
        case 0x3C7:
            dacReadIndex_ = value;
            dacReadPhase_ = 0;
            dacLastWasRead_ = true;
            break;
        case 0x3C9:
            dacLatch_[dacWritePhase_] = value & 0x3F;
            if (++dacWritePhase_ == 3) {
                // The DAC takes a colour when its third component arrives.
                catchUpBeam();
                std::copy(dacLatch_.begin(), dacLatch_.end(), dac_.begin() + dacWriteIndex_ * 3u);
                ++dacWriteIndex_;
                dacWritePhase_ = 0;
                ++videoSerial_;
                ++dacSerial_;
            }
            break;
        case 0x3C4: seqIndex_ = value & 0x07; break;
        case 0x3C5:
            if (seqIndex_ < seq_.size()) {
                if (seqIndex_ == kSeqClockingMode && ((seq_[seqIndex_] ^ value) & kScreenOff)) {
                    catchUpBeam();
                    ++videoSerial_;
                }
                seq_[seqIndex_] = value;
            }
            break;
        case 0x3CE: gcIndex_ = value & 0x0F; break;
        case 0x3CF:
            if (gcIndex_ < gc_.size()) gc_[gcIndex_] = value;
            break;
        case 0x43:
            if ((value & 0xC0) == 0x80) {  // counter 2
                pitControl_ = value;
                pitLowNext_ = true;
            }
            break;
        case 0x42:
            if ((pitControl_ & 0x30) == 0x30 && pitLowNext_) {
                pitLowByte_ = value;
                pitLowNext_ = false;
            } else {
                uint32_t reload = (pitControl_ & 0x30) == 0x30 ? (uint32_t{value} << 8 | pitLowByte_) : value;
                pitDivisor_ = reload == 0 ? 65536 : reload;
                pitLowNext_ = true;
                recordSpeaker();
            }
            break;
        case 0x61: {
            bool changed = ((port61_ ^ value) & 0x03) != 0;
            port61_ = value;
            if (changed) recordSpeaker();
            break;
        }
        default: break;
    }
    spend(profile_.portAccess);
}

void Machine::recordSpeaker() {
    bool gate = port61_ & 0x01;
    bool data = port61_ & 0x02;
    speakerEvents_.push_back({now_, pitDivisor_, gate, data});
    double hertz = (gate && data) ? static_cast<double>(kPitHz) / pitDivisor_ : 0.0;
    if (hertz != lastHertz_) {
        speakerChanges_.push_back({now_, hertz});
        lastHertz_ = hertz;
    }
}

std::vector<SpeakerEvent> Machine::takeSpeakerEvents() {
    std::vector<SpeakerEvent> out;
    out.swap(speakerEvents_);
    return out;
}

void Machine::cli() {
    beginAccess();
    interruptsEnabled_ = false;
    spend(profile_.interruptFlag);
}

void Machine::sti() {
    beginAccess();
    interruptsEnabled_ = true;
    if (!inInterrupt_) runDueTicks();
    spend(profile_.interruptFlag);
}

// ---------------------------------------------------------------------------
// Memory

bool Machine::vgaDecode(uint32_t linear, uint32_t& offset) const {
    static constexpr uint32_t base[4] = {0xA0000, 0xA0000, 0xB0000, 0xB8000};
    static constexpr uint32_t size[4] = {0x20000, 0x10000, 0x8000, 0x8000};
    int map = (gc_[kGcMisc] >> 2) & 3;
    if (linear < base[map] || linear >= base[map] + size[map]) return false;
    offset = linear - base[map];
    return true;
}

uint8_t Machine::vgaRead(uint32_t offset) {
    if (seq_[kSeqMemoryMode] & 0x08) return planes_[offset & 3][(offset >> 2) & 0xFFFF];
    if (gc_[kGcMode] & 0x10) {
        int plane = (gc_[kGcReadMap] & 2) | (offset & 1);
        return planes_[plane][offset & 0xFFFE];
    }
    return planes_[gc_[kGcReadMap] & 3][offset & 0xFFFF];
}

void Machine::vgaWrite(uint32_t offset, uint8_t value) {
    uint8_t mask = seq_[kSeqMapMask];
    if (seq_[kSeqMemoryMode] & 0x08) {  // chain 4: the low two bits pick the plane
        int plane = static_cast<int>(offset & 3);
        if (mask & (1 << plane)) planes_[plane][(offset >> 2) & 0xFFFF] = value;
    } else if ((seq_[kSeqMemoryMode] & 0x04) == 0) {  // odd/even: even bytes to planes 0/2, odd to 1/3
        for (int plane = 0; plane < 4; ++plane)
            if ((mask & (1 << plane)) && static_cast<uint32_t>(plane & 1) == (offset & 1))
                planes_[plane][offset & 0xFFFE] = value;
    } else {
        for (int plane = 0; plane < 4; ++plane)
            if (mask & (1 << plane)) planes_[plane][offset & 0xFFFF] = value;
    }
}

uint8_t Machine::peek(uint32_t linear) const {
    linear &= 0xFFFFF;
    if (linear < lowMemory_.size()) return lowMemory_[linear];
    uint32_t offset;
    if (vgaDecode(linear, offset)) return const_cast<Machine*>(this)->vgaRead(offset);
    if (linear >= 0xC0000 && linear < 0xD0000) return videoRom_[linear - 0xC0000];
    if (linear == kIretStub.linear()) return 0xCF;
    return 0;
}

uint8_t Machine::readByte(uint16_t segment, uint16_t offset) {
    beginAccess();
    uint32_t linear = ((uint32_t{segment} << 4) + offset) & 0xFFFFF;
    uint32_t vgaOffset;
    if (vgaDecode(linear, vgaOffset)) {
        impure();
        uint8_t value = vgaRead(vgaOffset);
        spend(profile_.videoMemoryByte);
        return value;
    }
    uint8_t value = peek(linear);
    spend(profile_.memoryAccess);
    return value;
}

uint16_t Machine::readWord(uint16_t segment, uint16_t offset) {
    beginAccess();
    uint32_t linear = ((uint32_t{segment} << 4) + offset) & 0xFFFFF;
    uint32_t vgaOffset;
    if (vgaDecode(linear, vgaOffset)) {
        impure();
        uint16_t value = static_cast<uint16_t>(vgaRead(vgaOffset) | (vgaRead(vgaOffset + 1) << 8));
        spend(2 * profile_.videoMemoryByte);
        return value;
    }
    if (linear == kBda + kBdaTickCount) skipPoll(PollKey::TickCount, bdaRead16(kBdaTickCount));
    uint16_t value = static_cast<uint16_t>(peek(linear) | (peek(linear + 1) << 8));
    spend(profile_.memoryAccess);
    return value;
}

void Machine::writeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    beginAccess();
    impure();
    uint32_t linear = ((uint32_t{segment} << 4) + offset) & 0xFFFFF;
    uint32_t vgaOffset;
    if (vgaDecode(linear, vgaOffset)) {
        catchUpBeam();
        vgaWrite(vgaOffset, value);
        ++videoSerial_;
        spend(profile_.videoMemoryByte);
        return;
    }
    if (linear < lowMemory_.size()) lowMemory_[linear] = value;
    spend(profile_.memoryAccess);
}

void Machine::writeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    writeByte(segment, offset, static_cast<uint8_t>(value & 0xFF));
    writeByte(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

uint16_t Machine::bdaRead16(uint16_t offset) const {
    return static_cast<uint16_t>(lowMemory_[kBda + offset] | (lowMemory_[kBda + offset + 1] << 8));
}

void Machine::bdaWrite16(uint16_t offset, uint16_t value) {
    lowMemory_[kBda + offset] = static_cast<uint8_t>(value & 0xFF);
    lowMemory_[kBda + offset + 1] = static_cast<uint8_t>(value >> 8);
}

uint32_t Machine::tickCount() const {
    return bdaRead16(kBdaTickCount) | (uint32_t{bdaRead16(kBdaTickCount + 2)} << 16);
}

// ---------------------------------------------------------------------------
// BIOS video

void Machine::setModeRegisters(uint8_t mode) {
    mode_ = mode == 0x13 ? 0x13 : 0x03;
    for (auto& p : planes_) p.fill(0);
    if (mode_ == 0x13) {
        seq_ = {0x03, 0x01, 0x0F, 0x00, 0x0E};
        gc_ = {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF};
    } else {
        seq_ = {0x03, 0x00, 0x03, 0x00, 0x03};
        gc_ = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
        for (uint32_t i = 0; i < 0x10000; i += 2) {
            planes_[0][i] = 0x20;
            planes_[1][i] = 0x07;
        }
        loadTextFont();
    }
    attributePalette_ = kTextAttributePalette;
    if (mode_ == 0x13)
        for (uint8_t i = 0; i < 16; ++i) attributePalette_[i] = i;
    loadDefaultPalette(mode_);
    dacWriteIndex_ = dacReadIndex_ = 0;
    dacWritePhase_ = dacReadPhase_ = 0;
    lowMemory_[kBda + kBdaVideoMode] = mode_;
    bdaWrite16(kBdaColumns, mode_ == 0x13 ? 40 : 80);
    lowMemory_[kBda + kBdaCursor] = 0;
    lowMemory_[kBda + kBdaCursor + 1] = 0;
    ++videoSerial_;
}

void Machine::loadDefaultPalette(uint8_t mode) {
    dac_ = mode == 0x13 ? mode13Palette() : mode03Palette();
    ++dacSerial_;
}

void Machine::loadTextFont() {
    for (int c = 0; c < 256; ++c)
        for (int row = 0; row < 32; ++row)
            planes_[2][c * 32 + row] = row < 16 ? kRomFont8x16[c * 16 + row] : 0;
}

void Machine::biosSetMode(uint8_t mode) {
    beginAccess();
    impure();
    // The card loses sync while it is reprogrammed: the refresh in progress
    // ends blank from the beam's line on, and a new one starts.
    catchUpBeam();
    while (linesDrawn_ < kDisplayedLines) {
        uint32_t* line = &frame_.pixels[static_cast<size_t>(linesDrawn_++) * frame_.width];
        std::fill(line, line + frame_.width, 0u);
    }
    ++videoSerial_;
    finishRefresh();
    setModeRegisters(mode);
    restartTimeline();
    spend(profile_.modeSet);
}

FarPtr Machine::biosFontAddress(uint8_t selector) {
    beginAccess();
    impure();
    spend(profile_.biosCall);
    switch (selector) {
        case 3: return {kRomFont8x8Offset, 0xC000};
        case 4: return {kRomFont8x8Offset + 128 * 8, 0xC000};
        case 2:
        case 5: return {kRomFont8x14Offset, 0xC000};
        default: return {kRomFont8x16Offset, 0xC000};
    }
}

void Machine::teletype(uint8_t ch) {
    if (mode_ != 3) return;
    int col = lowMemory_[kBda + kBdaCursor];
    int row = lowMemory_[kBda + kBdaCursor + 1];
    catchUpBeam();
    if (ch == 0x0D) {
        col = 0;
    } else if (ch == 0x0A) {
        ++row;
    } else if (ch == 0x08) {
        if (col > 0) --col;
    } else if (ch != 0x07) {
        planes_[0][(row * 80 + col) * 2] = ch;
        if (++col == 80) {
            col = 0;
            ++row;
        }
    }
    if (row == 25) {  // scroll the screen up one row
        for (int i = 0; i < 24 * 80; ++i) {
            planes_[0][i * 2] = planes_[0][(i + 80) * 2];
            planes_[1][i * 2] = planes_[1][(i + 80) * 2];
        }
        for (int i = 24 * 80; i < 25 * 80; ++i) {
            planes_[0][i * 2] = 0x20;
            planes_[1][i * 2] = 0x07;
        }
        row = 24;
    }
    lowMemory_[kBda + kBdaCursor] = static_cast<uint8_t>(col);
    lowMemory_[kBda + kBdaCursor + 1] = static_cast<uint8_t>(row);
    ++videoSerial_;
}

void Machine::bootToDos(std::string_view command) {
    setModeRegisters(3);
    restartTimeline();
    for (char c : std::string_view("C:\\>")) teletype(static_cast<uint8_t>(c));
    for (char c : command) teletype(static_cast<uint8_t>(c));
    teletype(0x0D);
    teletype(0x0A);
}

// ---------------------------------------------------------------------------
// BIOS keyboard

bool Machine::keyBufferPut(Keystroke key) {
    uint16_t tail = bdaRead16(kBdaKeyTail);
    uint16_t next = static_cast<uint16_t>(tail + 2);
    if (next >= kBdaKeyBufferEnd) next = kBdaKeyBufferStart;
    if (next == bdaRead16(kBdaKeyHead)) return false;  // full: the BIOS beeps and drops it
    lowMemory_[kBda + tail] = key.character;
    lowMemory_[kBda + tail + 1] = key.scanCode;
    bdaWrite16(kBdaKeyTail, next);
    return true;
}

size_t Machine::keysWaiting() const {
    int head = bdaRead16(kBdaKeyHead);
    int tail = bdaRead16(kBdaKeyTail);
    int bytes = tail - head;
    if (bytes < 0) bytes += kBdaKeyBufferEnd - kBdaKeyBufferStart;
    return static_cast<size_t>(bytes / 2);
}

void Machine::scheduleKey(Picos at, Keystroke key) {
    ScheduledKey entry{at, key};
    auto pos = std::upper_bound(scheduledKeys_.begin() + static_cast<std::ptrdiff_t>(nextScheduledKey_),
                                scheduledKeys_.end(), at,
                                [](Picos t, const ScheduledKey& k) { return t < k.time; });
    scheduledKeys_.insert(pos, entry);
}

void Machine::pushKey(Keystroke key) {
    keyBufferPut(key);
    impure();
}

bool Machine::biosKeyWaiting() {
    beginAccess();
    impure();
    spend(profile_.biosCall);
    return bdaRead16(kBdaKeyHead) != bdaRead16(kBdaKeyTail);
}

Keystroke Machine::biosReadKey() {
    for (;;) {
        beginAccess();
        impure();
        uint16_t head = bdaRead16(kBdaKeyHead);
        if (head != bdaRead16(kBdaKeyTail)) {
            Keystroke key{lowMemory_[kBda + head], lowMemory_[kBda + head + 1]};
            uint16_t next = static_cast<uint16_t>(head + 2);
            if (next >= kBdaKeyBufferEnd) next = kBdaKeyBufferStart;
            bdaWrite16(kBdaKeyHead, next);
            spend(profile_.biosCall);
            return key;
        }
        // The BIOS waits with interrupts on; sleep to the next event.
        if (nextScheduledKey_ >= scheduledKeys_.size() && observer_ == nullptr && haltTime_ == INT64_MAX)
            throw MachineHalted{};
        Picos until = std::min(nextEventTime(), refreshEnd_);
        advanceTo(std::max(until, now_ + profile_.biosCall));
    }
}

// ---------------------------------------------------------------------------
// DOS

FarPtr Machine::dosGetVector(uint8_t vector) {
    beginAccess();
    impure();
    spend(profile_.biosCall);
    const uint8_t* v = &lowMemory_[vector * 4u];
    return {static_cast<uint16_t>(v[0] | (v[1] << 8)), static_cast<uint16_t>(v[2] | (v[3] << 8))};
}

void Machine::dosSetVector(uint8_t vector, FarPtr address) {
    beginAccess();
    impure();
    uint8_t* v = &lowMemory_[vector * 4u];
    v[0] = static_cast<uint8_t>(address.offset & 0xFF);
    v[1] = static_cast<uint8_t>(address.offset >> 8);
    v[2] = static_cast<uint8_t>(address.segment & 0xFF);
    v[3] = static_cast<uint8_t>(address.segment >> 8);
    spend(profile_.biosCall);
}

void Machine::dosPutChar(uint8_t character) {
    beginAccess();
    impure();
    stdout_ += static_cast<char>(character);
    teletype(character);
    spend(profile_.biosCall);
}

void Machine::dosExit(uint8_t code) {
    beginAccess();
    impure();
    exited_ = true;
    exitCode_ = code;
    spend(profile_.biosCall);
}

FarPtr Machine::nativeHandlerAddress(NativeHandler handler, void* context) {
    for (size_t i = 0; i < handlers_.size(); ++i) {
        if (handlers_[i].handler == nullptr || (handlers_[i].handler == handler && handlers_[i].context == context)) {
            handlers_[i] = {handler, context};
            return {static_cast<uint16_t>(kNativeHandlerBase + i * 16), 0xF000};
        }
    }
    assert(false && "at most four native handlers");
    return kIretStub;
}

// ---------------------------------------------------------------------------
// Inspection

std::array<uint8_t, 768> Machine::dac() const { return dac_; }

void Machine::setDacColour(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
    dac_[index * 3u] = r & 0x3F;
    dac_[index * 3u + 1] = g & 0x3F;
    dac_[index * 3u + 2] = b & 0x3F;
    ++videoSerial_;
    ++dacSerial_;
}

void Machine::setTickCount(uint32_t count) {
    bdaWrite16(kBdaTickCount, static_cast<uint16_t>(count & 0xFFFF));
    bdaWrite16(kBdaTickCount + 2, static_cast<uint16_t>(count >> 16));
}

std::vector<uint8_t> Machine::screenBytes() const {
    std::vector<uint8_t> out;
    if (mode_ == 0x13) {
        out.resize(64000);
        for (uint32_t o = 0; o < 64000; ++o) out[o] = planes_[o & 3][o >> 2];
    } else {
        out.resize(4000);
        for (uint32_t o = 0; o < 4000; ++o) out[o] = planes_[o & 1][o & 0xFFFE];
    }
    return out;
}

std::array<std::string, 25> Machine::textRows() const {
    std::array<std::string, 25> rows;
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) appendUtf8(rows[r], kCp437ToUnicode[planes_[0][(r * 80 + c) * 2]]);
    return rows;
}

}  // namespace retrace

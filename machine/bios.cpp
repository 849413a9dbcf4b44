// SPDX-License-Identifier: GPL-3.0-or-later
// The BIOS of the emulated PC: power-on state, INT 10h (mode sets, ROM fonts,
// teletype output), the timer tick (INT 08h around INT 1Ch) and INT 16h over
// the keyboard buffer.
//
// BIOS data area (segment 0040h):
//   1Ah head, 1Ch tail of the keyboard buffer (offsets into 0040h)
//   1Eh-3Dh  keyboard buffer: 16 words of character, scan code (15 usable)
//   49h video mode   4Ah columns (word)   50h cursor column, 51h row (page 0)
//   6Ch tick count (dword, since midnight)   70h day rollover flag
// Video BIOS ROM (segment C000h): 8x8 font (both halves) at 1000h, 8x14 at
// 1800h, 8x16 at 2600h. System BIOS ROM (F000h): IRET at FF53h, the default
// of every vector; host routines stand at E000h, E010h, E020h, E030h.
#include <algorithm>
#include <cassert>

#include "machine/machine.hpp"
#include "machine/rom_fonts.hpp"

namespace retrace {

namespace {

__extension__ typedef __int128 i128;

constexpr uint32_t kBda = 0x400;
constexpr uint16_t kBdaKeyHead = 0x1A;
constexpr uint16_t kBdaKeyTail = 0x1C;
constexpr uint16_t kBdaKeyBufferStart = 0x1E;
constexpr uint16_t kBdaKeyBufferEnd = 0x3E;
constexpr uint16_t kBdaVideoMode = 0x49;
constexpr uint16_t kBdaColumns = 0x4A;
constexpr uint16_t kBdaCursor = 0x50;
constexpr uint16_t kBdaTickCount = 0x6C;
constexpr uint16_t kBdaMidnight = 0x70;

constexpr uint16_t kRomFont8x8Offset = 0x1000;
constexpr uint16_t kRomFont8x14Offset = 0x1800;
constexpr uint16_t kRomFont8x16Offset = 0x2600;

constexpr FarPtr kIretStub{0xFF53, 0xF000};
constexpr uint16_t kNativeHandlerBase = 0xE000;
constexpr uint8_t kUserTickVector = 0x1C;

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

// The 64 EGA colours the BIOS loads for the text modes, into DAC entries 0-63.
std::array<uint8_t, 64 * 3> mode03Palette() {
    std::array<uint8_t, 64 * 3> p{};
    for (int i = 0; i < 64; ++i) {
        p[i * 3] = static_cast<uint8_t>(((i & 4) ? 0x2A : 0) + ((i & 32) ? 0x15 : 0));
        p[i * 3 + 1] = static_cast<uint8_t>(((i & 2) ? 0x2A : 0) + ((i & 16) ? 0x15 : 0));
        p[i * 3 + 2] = static_cast<uint8_t>(((i & 1) ? 0x2A : 0) + ((i & 8) ? 0x15 : 0));
    }
    return p;
}

FarPtr nativeHandlerAt(size_t slot) { return {static_cast<uint16_t>(kNativeHandlerBase + slot * 16), 0xF000}; }

}  // namespace

void Machine::powerOn() {
    nextTickDue_ = tickTime(1);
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
    render_.restartTimeline(now_, mode_);
    updateNextEvent();
}

// ---------------------------------------------------------------------------
// Timer tick

Picos Machine::tickTime(uint64_t n) const {
    // Tick n falls due after n * 65536 cycles of the timer's input clock.
    i128 numerator = static_cast<i128>(n) * 65536 * kPicosPerSecond;
    return static_cast<Picos>((numerator + kPitHz - 1) / kPitHz);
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
        setTickCount(count);
        impure();

        inInterrupt_ = true;
        bool enabled = interruptsEnabled_;
        interruptsEnabled_ = false;
        updateNextEvent();
        spend(profile_.tickInterrupt);
        const uint8_t* v = &lowMemory_[kUserTickVector * 4];
        FarPtr vector{static_cast<uint16_t>(v[0] | (v[1] << 8)), static_cast<uint16_t>(v[2] | (v[3] << 8))};
        for (size_t i = 0; i < handlers_.size(); ++i) {
            if (handlers_[i].handler != nullptr && vector == nativeHandlerAt(i)) handlers_[i].handler(handlers_[i].context);
        }
        interruptsEnabled_ = enabled;
        inInterrupt_ = false;
        updateNextEvent();
    }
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

void Machine::setTickCount(uint32_t count) {
    bdaWrite16(kBdaTickCount, static_cast<uint16_t>(count & 0xFFFF));
    bdaWrite16(kBdaTickCount + 2, static_cast<uint16_t>(count >> 16));
    impure();
}

FarPtr Machine::nativeHandlerAddress(NativeHandler handler, void* context) {
    for (size_t i = 0; i < handlers_.size(); ++i) {
        if (handlers_[i].handler == nullptr || (handlers_[i].handler == handler && handlers_[i].context == context)) {
            handlers_[i] = {handler, context};
            return nativeHandlerAt(i);
        }
    }
    assert(false && "at most four native handlers");
    return kIretStub;
}

// ---------------------------------------------------------------------------
// INT 10h

void Machine::setModeRegisters(uint8_t mode) {
    mode_ = mode == 0x13 ? 0x13 : 0x03;
    auto& planes = vga_.planes();
    for (auto& p : planes) p.fill(0);
    vga_.setMode(mode_);
    if (mode_ == 0x13) {
        const auto palette = mode13Palette();
        dac_.load(0, 256, palette.data());
    } else {
        for (uint32_t i = 0; i < 0x10000; i += 2) {
            planes[0][i] = 0x20;
            planes[1][i] = 0x07;
        }
        loadTextFont();
        // The text modes reload entries 0-63; 64-255 keep what they held.
        const auto palette = mode03Palette();
        dac_.load(0, 64, palette.data());
    }
    dac_.resetIndexes();
    lowMemory_[kBda + kBdaVideoMode] = mode_;
    bdaWrite16(kBdaColumns, mode_ == 0x13 ? 40 : 80);
    lowMemory_[kBda + kBdaCursor] = 0;
    lowMemory_[kBda + kBdaCursor + 1] = 0;
    render_.changed();
}

void Machine::loadTextFont() {
    auto& font = vga_.planes()[2];
    for (int c = 0; c < 256; ++c)
        for (int row = 0; row < 32; ++row) font[c * 32 + row] = row < 16 ? kRomFont8x16[c * 16 + row] : 0;
}

void Machine::biosSetMode(uint8_t mode) {
    beginAccess();
    impure();
    // The card loses sync while it is reprogrammed: the refresh in progress
    // ends blank from the beam's line on, and a new one starts.
    render_.blankRest(now_);
    render_.changed();
    finishRefresh();
    setModeRegisters(mode);
    render_.restartTimeline(now_, mode_);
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

// INT 10h 0Eh as DOS uses it for standard output: text mode, page 0.
void Machine::teletype(uint8_t ch) {
    if (mode_ != 3) return;
    auto& planes = vga_.planes();
    int col = lowMemory_[kBda + kBdaCursor];
    int row = lowMemory_[kBda + kBdaCursor + 1];
    render_.catchUp(now_);
    if (ch == 0x0D) {
        col = 0;
    } else if (ch == 0x0A) {
        ++row;
    } else if (ch == 0x08) {
        if (col > 0) --col;
    } else if (ch != 0x07) {
        planes[0][(row * 80 + col) * 2] = ch;
        if (++col == 80) {
            col = 0;
            ++row;
        }
    }
    if (row == 25) {  // scroll the screen up one row
        for (int i = 0; i < 24 * 80; ++i) {
            planes[0][i * 2] = planes[0][(i + 80) * 2];
            planes[1][i * 2] = planes[1][(i + 80) * 2];
        }
        for (int i = 24 * 80; i < 25 * 80; ++i) {
            planes[0][i * 2] = 0x20;
            planes[1][i * 2] = 0x07;
        }
        row = 24;
    }
    lowMemory_[kBda + kBdaCursor] = static_cast<uint8_t>(col);
    lowMemory_[kBda + kBdaCursor + 1] = static_cast<uint8_t>(row);
    render_.changed();
}

void Machine::bootToDos(std::string_view command) {
    setModeRegisters(3);
    render_.restartTimeline(now_, mode_);
    for (char c : std::string_view("C:\\>")) teletype(static_cast<uint8_t>(c));
    for (char c : command) teletype(static_cast<uint8_t>(c));
    teletype(0x0D);
    teletype(0x0A);
}

// ---------------------------------------------------------------------------
// Keyboard

bool Machine::keyBufferPut(Keystroke key) {
    uint16_t tail = bdaRead16(kBdaKeyTail);
    uint16_t next = static_cast<uint16_t>(tail + 2);
    if (next >= kBdaKeyBufferEnd) next = kBdaKeyBufferStart;
    if (next == bdaRead16(kBdaKeyHead)) return false;  // full: the BIOS beeps and drops it
    lowMemory_[kBda + tail] = key.character;
    lowMemory_[kBda + tail + 1] = key.scanCode;
    bdaWrite16(kBdaKeyTail, next);
    impure();
    return true;
}

void Machine::deliverDueKeys() {
    while (nextScheduledKey_ < scheduledKeys_.size() && scheduledKeys_[nextScheduledKey_].time <= now_) {
        keyBufferPut(scheduledKeys_[nextScheduledKey_].key);
        ++nextScheduledKey_;
    }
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
    updateNextEvent();
}

void Machine::pushKey(Keystroke key) {
    keyBufferPut(key);
    impure();
}

bool Machine::biosKeyWaiting() {
    if (workTrace_ != nullptr) workTrace_->push_back({true, workDone_, workCounts_});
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
        if (nextScheduledKey_ >= scheduledKeys_.size() && observer_ == nullptr && haltTime_ == kEndOfTime)
            throw MachineHalted{};
        Picos until = std::min(nextEventTime(), render_.refreshEnd());
        advanceTo(std::max(until, now_ + profile_.biosCall));
    }
}

}  // namespace retrace

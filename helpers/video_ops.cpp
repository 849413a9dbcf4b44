// SPDX-License-Identifier: GPL-3.0-or-later
#include "helpers/video_ops.hpp"

namespace retrace {

namespace {
// Carries out each operation as port and memory calls on the Machine passed in, and keeps nothing
// between calls. Indexed registers are reached by writing the index port and then the data port,
// so the two writes must stay together and in that order. The delay turns centiseconds into a
// number of tick changes and polls the tick count until it has seen that many. The font plane
// copies run between two register tables, one that opens the plane and one that sets the text
// values again.
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;
constexpr uint16_t kSeqIndex = 0x3C4;
constexpr uint16_t kSeqData = 0x3C5;
constexpr uint16_t kGcIndex = 0x3CE;
constexpr uint16_t kGcData = 0x3CF;
constexpr uint16_t kPitChannel2 = 0x42;
constexpr uint16_t kPitControl = 0x43;
constexpr uint16_t kSpeakerPort = 0x61;
constexpr uint8_t kClockingMode = 0x01;
constexpr uint8_t kScreenOffBit = 0x20;
constexpr uint8_t kVerticalRetrace = 0x08;
constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint16_t kTickCountLow = 0x006C;
constexpr uint16_t kTickCountHigh = 0x006E;
constexpr uint16_t kVideoSegment = 0xA000;

// Reads the register back and changes one bit, so the other clocking mode bits keep their values.
void setClockingModeBit(Machine& pc, bool on) {
    pc.out(kSeqIndex, kClockingMode);
    uint8_t value = pc.in(kSeqData);
    value = on ? static_cast<uint8_t>(value | kScreenOffBit) : static_cast<uint8_t>(value & ~kScreenOffBit);
    pc.out(kSeqData, value);
}
}  // namespace

void writeDacColours(Machine& pc, uint8_t first, uint16_t count, const uint8_t* source) {
    if (count == 0) return;
    // The start index is written once; the DAC moves on by itself after each three bytes. A count
    // of 256 sends 768 bytes.
    pc.out(kDacWriteIndex, first);
    pc.outBytes(kDacData, source, uint32_t{count} * 3);
}

void waitRetrace(Machine& pc) { pc.pollStatusUntil(kVerticalRetrace, kVerticalRetrace); }

void screenOff(Machine& pc) { setClockingModeBit(pc, true); }
void screenOn(Machine& pc) { setClockingModeBit(pc, false); }

uint32_t readTickCount(Machine& pc) {
    // With interrupts off the timer cannot carry between the two reads; otherwise 0000FFFFh
    // turning into 00010000h could read as 0001FFFFh. Interrupts are on afterwards, whatever they
    // were before.
    pc.cli();
    uint16_t low = pc.readWord(kBiosDataSegment, kTickCountLow);
    uint16_t high = pc.readWord(kBiosDataSegment, kTickCountHigh);
    pc.sti();
    return (uint32_t{high} << 16) | low;
}

uint16_t delayTicksFor(uint16_t centiseconds) {
    // 182 / 1000 is 18.2 ticks a second, per centisecond. 100 gives 106 * 182 / 1000 = 19 ticks,
    // and 0 still gives 1.
    uint32_t t = uint32_t{centiseconds} + 6;
    if (t > 65535) t = 65535;
    return static_cast<uint16_t>(t * 182 / 1000);
}

void delayCentiseconds(Machine& pc, uint16_t centiseconds) {
    uint16_t ticks = delayTicksFor(centiseconds);
    uint32_t reference = readTickCount(pc);
    for (uint16_t i = 0; i < ticks; ++i) {
        uint32_t reading;
        do {
            reading = readTickCount(pc);
        } while (reading == reference);
        // A test for any difference, not for a larger value, also counts the count's return to 0
        // at midnight. The first change may come almost at once, so a wait can be up to a tick
        // short.
        reference = reading;
    }
}

void speakerOn(Machine& pc) { pc.out(kSpeakerPort, static_cast<uint8_t>(pc.in(kSpeakerPort) | 0x03)); }
void speakerOff(Machine& pc) { pc.out(kSpeakerPort, static_cast<uint8_t>(pc.in(kSpeakerPort) & ~0x03)); }

uint16_t speakerDivisorFor(uint16_t hertz) {
    // 1193180 / 19 is 62798 and fits 16 bits; 1193180 / 18 is 66287 and does not.
    if (hertz < 19) return 0;
    return static_cast<uint16_t>(1193180u / hertz);
}

void setSpeakerFrequency(Machine& pc, uint16_t hertz) {
    uint16_t divisor = speakerDivisorFor(hertz);
    // Selects channel 2, low byte then high byte, square wave; the two divisor writes must follow
    // in that order.
    pc.out(kPitControl, 0xB6);
    pc.out(kPitChannel2, static_cast<uint8_t>(divisor & 0xFF));
    pc.out(kPitChannel2, static_cast<uint8_t>(divisor >> 8));
}

void programRegisterPairs(Machine& pc, const RegisterTable& table) {
    for (int pair = 0; pair < 5; ++pair) {
        uint16_t indexPort = pair < 2 ? kSeqIndex : kGcIndex;
        uint16_t dataPort = pair < 2 ? kSeqData : kGcData;
        pc.out(indexPort, table[pair * 2]);
        pc.out(dataPort, table[pair * 2 + 1]);
    }
}

void readFontPlane(Machine& pc, uint8_t* destination) {
    // The plane is visible at A000h only between the two tables. The closing table writes fixed
    // text mode values, not ones saved beforehand.
    programRegisterPairs(pc, fontPlaneOpen);
    pc.readBytes(kVideoSegment, 0, destination, kFontPlaneBytes);
    programRegisterPairs(pc, fontPlaneClose);
}

void writeFontPlane(Machine& pc, const uint8_t* source) {
    programRegisterPairs(pc, fontPlaneOpen);
    pc.writeBytes(kVideoSegment, 0, source, kFontPlaneBytes);
    programRegisterPairs(pc, fontPlaneClose);
}

}  // namespace retrace

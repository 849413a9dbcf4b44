// SPDX-License-Identifier: GPL-3.0-or-later
// The small operations through which the show touches the machine: DAC block
// writes, the retrace wait, display blanking, the BIOS tick count and the
// centisecond delay, the speaker, and the text font plane. They keep no
// state and leave every register they do not name as they found it.
#pragma once

#include <array>
#include <cstdint>

#include "machine/machine.hpp"
#include "machine/show_machine.hpp"

namespace retrace {

// The Machine of this build, emulated or real mode, offers what the show calls.
static_assert(ShowMachine<Machine>);

using RegisterTable = std::array<uint8_t, 10>;  // five (index, value) pairs

// Pairs 1-2 sequencer (3C4h/3C5h), pairs 3-5 graphics controller (3CEh/3CFh).
inline constexpr RegisterTable fontPlaneOpen{0x02, 0x04, 0x04, 0x07, 0x05, 0x00, 0x06, 0x04, 0x04, 0x02};
inline constexpr RegisterTable fontPlaneClose{0x02, 0x03, 0x04, 0x03, 0x05, 0x10, 0x06, 0x0E, 0x04, 0x00};

inline constexpr int kFontPlaneBytes = 8192;

// count 1..256; a count of 0 writes nothing.
void writeDacColours(Machine& pc, uint8_t first, uint16_t count, const uint8_t* source);
void waitRetrace(Machine& pc);
void screenOff(Machine& pc);
void screenOn(Machine& pc);
uint32_t readTickCount(Machine& pc);
uint16_t delayTicksFor(uint16_t centiseconds);  // the number of tick changes delayCentiseconds waits for
void delayCentiseconds(Machine& pc, uint16_t centiseconds);
void speakerOn(Machine& pc);
void speakerOff(Machine& pc);
uint16_t speakerDivisorFor(uint16_t hertz);     // below 19 Hz: 0, the timer's 65536
void setSpeakerFrequency(Machine& pc, uint16_t hertz);
void programRegisterPairs(Machine& pc, const RegisterTable& table);
void readFontPlane(Machine& pc, uint8_t* destination);   // 8192 bytes
void writeFontPlane(Machine& pc, const uint8_t* source); // 8192 bytes

}  // namespace retrace

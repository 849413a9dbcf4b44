// SPDX-License-Identifier: GPL-3.0-or-later
// DOS services the show calls through INT 21h:
//   35h get vector (AL) -> ES:BX     25h set vector (AL) <- DS:DX
//   02h character (DL) to standard output, also shown through the BIOS teletype
//   4Ch exit with a code (AL)
// The interrupt vector table is the first 1024 bytes of memory, four bytes a
// vector: offset, then segment.
#include "machine/machine.hpp"

namespace retrace {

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

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// What the show may call of the machine it runs on, and the types those calls
// pass. Two machines provide it: the emulated PC (machine/machine.hpp) and the
// real PC in real mode (frontends/dos/runtime/machine/machine.hpp, found first
// on the DOS build's include path). helpers/video_ops.hpp asserts the concept
// for the Machine of whichever build includes it, so a member the show needs
// and one side lacks, or declares differently, stops that build.
//
// Freestanding: no heap, no exceptions, nothing the real-mode build lacks.
#pragma once

#include <concepts>
#include <cstdint>

#include "machine/far_bytes.hpp"
#include "machine/far_ptr.hpp"
#include "machine/work_counts.hpp"

namespace retrace {

// A keystroke as INT 16h function 00h gives it: AL, then AH.
struct Keystroke {
    uint8_t character = 0;
    uint8_t scanCode = 0;
    friend bool operator==(Keystroke, Keystroke) = default;
};

// A routine that stands at a far address as an interrupt handler.
using NativeHandler = void (*)(void* context);

template <class M>
concept ShowMachine = requires(M& pc, uint16_t port, uint16_t segment, uint16_t offset, uint8_t byte,
                               uint16_t word, const uint8_t* source, uint8_t* destination, FarSpan span,
                               uint32_t count, int32_t stride, FarPtr address, NativeHandler handler,
                               void* context) {
    // Ports and memory, one access each.
    { pc.in(port) } -> std::same_as<uint8_t>;
    { pc.out(port, byte) } -> std::same_as<void>;
    { pc.readByte(segment, offset) } -> std::same_as<uint8_t>;
    { pc.writeByte(segment, offset, byte) } -> std::same_as<void>;
    { pc.readWord(segment, offset) } -> std::same_as<uint16_t>;
    { pc.writeWord(segment, offset, word) } -> std::same_as<void>;
    { pc.cli() } -> std::same_as<void>;
    { pc.sti() } -> std::same_as<void>;
    // Block forms: byte i at offset + i * stride (16-bit wrap).
    { pc.writeBytes(segment, offset, source, count, stride) } -> std::same_as<void>;
    { pc.writeBytes(segment, offset, source, count) } -> std::same_as<void>;
    { pc.writeBytes(segment, offset, span, count, stride) } -> std::same_as<void>;
    { pc.writeBytes(segment, offset, span, count) } -> std::same_as<void>;
    { pc.readBytes(segment, offset, destination, count) } -> std::same_as<void>;
    { pc.outBytes(port, source, count) } -> std::same_as<void>;
    { pc.pollStatusUntil(byte, byte) } -> std::same_as<uint8_t>;
    // INT 10h functions 00h and 1130h.
    { pc.biosSetMode(byte) } -> std::same_as<void>;
    { pc.biosFontAddress(byte) } -> std::same_as<FarPtr>;
    // INT 16h functions 01h and 00h.
    { pc.biosKeyWaiting() } -> std::same_as<bool>;
    { pc.biosReadKey() } -> std::same_as<Keystroke>;
    // INT 21h functions 35h, 25h, 02h and 4Ch.
    { pc.dosGetVector(byte) } -> std::same_as<FarPtr>;
    { pc.dosSetVector(byte, address) } -> std::same_as<void>;
    { pc.dosPutChar(byte) } -> std::same_as<void>;
    { pc.dosExit(byte) } -> std::same_as<void>;
    // The far address at which handler(context) runs as an interrupt handler.
    { pc.nativeHandlerAddress(handler, context) } -> std::same_as<FarPtr>;
    // The driver marks each pass of its main loop.
    { pc.countPass() } -> std::same_as<void>;
    // The show's own work since the last access (machine/work_counts.hpp),
    // and whether the machine charges it (where not, the show counts nothing).
    { pc.work(Work::Pass, count) } -> std::same_as<void>;
    { M::kChargesWork } -> std::convertible_to<bool>;
};

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// The machine side of the show on a real PC in real mode: ShowMachine
// (machine/show_machine.hpp), the part of the emulated Machine that the show
// calls, with the same names, done with the processor's own IN/OUT, far memory and BIOS and DOS
// interrupts. The build picks this file by its include path; the show's code
// does not know which side it runs on.
//
// Register use: the compiler keeps DS = ES = SS and may hold anything in the
// 32-bit registers, so each BIOS or DOS call names every register it can
// change (BIOSes are known to change BP, SI and DI as well) and keeps EBP.
#pragma once

#include <cstdint>

#include "machine/block_bounds.hpp"
#include "machine/far_bytes.hpp"
#include "machine/far_ptr.hpp"
#include "machine/real_mode.hpp"
#include "machine/show_machine.hpp"
#include "machine/work_counts.hpp"

namespace retrace {

class Machine {
public:
    uint8_t in(uint16_t port) {
        uint8_t value;
        asm volatile("inb %%dx, %%al" : "=a"(value) : "d"(port) : "memory");
        return value;
    }
    void out(uint16_t port, uint8_t value) { asm volatile("outb %%al, %%dx" : : "a"(value), "d"(port) : "memory"); }

    uint8_t readByte(uint16_t segment, uint16_t offset) { return real::farRead(segment, offset); }
    void writeByte(uint16_t segment, uint16_t offset, uint8_t value) { real::farWrite(segment, offset, value); }
    uint16_t readWord(uint16_t segment, uint16_t offset) { return real::farReadWord(segment, offset); }
    void writeWord(uint16_t segment, uint16_t offset, uint16_t value) { real::farWriteWord(segment, offset, value); }
    void cli() { asm volatile("cli" : : : "memory"); }
    void sti() { asm volatile("sti" : : : "memory"); }

    // Byte i to segment:offset + i * stride (16-bit wrap), from data[i * stride].
    void writeBytes(uint16_t segment, uint16_t offset, const uint8_t* data, uint32_t count, int32_t stride = 1) {
        copy(segment, offset, real::dataSegment(), real::nearOffset(data), count, stride);
    }
    void writeBytes(uint16_t segment, uint16_t offset, FarSpan source, uint32_t count, int32_t stride = 1) {
        count = bytesWithin(source.size, source.start, count, stride);
        copy(segment, offset, source.segment, static_cast<uint16_t>(source.start), count, stride);
    }
    void readBytes(uint16_t segment, uint16_t offset, uint8_t* data, uint32_t count) {
        copy(real::dataSegment(), real::nearOffset(data), segment, offset, count, 1);
    }
    void outBytes(uint16_t port, const uint8_t* data, uint32_t count) {
        auto n = static_cast<uint16_t>(count);
        if (n == 0) return;
        uint16_t from = real::nearOffset(data);
        asm volatile(
            "1:\n\t"
            "lodsb (%%si), %%al\n\t"
            "outb %%al, %%dx\n\t"
            "decw %%cx\n\t"
            "jnz 1b"
            : "+S"(from), "+c"(n)
            : "d"(port)
            : "eax", "memory", "cc");
    }
    uint8_t pollStatusUntil(uint8_t mask, uint8_t want) {
        uint8_t value;
        do {
            value = in(0x3DA);
        } while ((value & mask) != want);
        return value;
    }

    // INT 10h
    void biosSetMode(uint8_t mode) {
        uint16_t ax = mode;
        asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                     : "+a"(ax)
                     :
                     : "ebx", "ecx", "edx", "esi", "edi", "memory", "cc");
    }
    FarPtr biosFontAddress(uint8_t selector) {
        uint16_t ax = 0x1130;
        uint16_t bx = static_cast<uint16_t>(selector << 8);
        asm volatile(
            "pushl %%ebp\n\tpushw %%es\n\t"
            "int $0x10\n\t"
            "movw %%es, %%ax\n\tmovw %%bp, %%bx\n\t"
            "popw %%es\n\tpopl %%ebp"
            : "+a"(ax), "+b"(bx)
            :
            : "ecx", "edx", "esi", "edi", "memory", "cc");
        return {bx, ax};
    }
    // INT 16h
    bool biosKeyWaiting() {
        uint16_t ax = 0x0100;
        asm volatile(
            "int $0x16\n\t"
            "movw $0, %%ax\n\t"
            "jz 1f\n\t"
            "incw %%ax\n"
            "1:"
            : "+a"(ax)
            :
            : "memory", "cc");
        return ax != 0;
    }
    Keystroke biosReadKey() {
        uint16_t ax = 0x0000;
        asm volatile("int $0x16" : "+a"(ax) : : "memory", "cc");
        return {static_cast<uint8_t>(ax), static_cast<uint8_t>(ax >> 8)};
    }
    // INT 21h
    FarPtr dosGetVector(uint8_t vector) {
        uint16_t ax = static_cast<uint16_t>(0x3500 | vector);
        uint16_t bx;
        asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %%ax\n\tpopw %%es"
                     : "+a"(ax), "=b"(bx)
                     :
                     : "memory", "cc");
        return {bx, ax};
    }
    void dosSetVector(uint8_t vector, FarPtr address) {
        uint16_t ax = static_cast<uint16_t>(0x2500 | vector);
        asm volatile("pushw %%ds\n\tmovw %%cx, %%ds\n\tint $0x21\n\tpopw %%ds"
                     : "+a"(ax)
                     : "d"(address.offset), "c"(address.segment)
                     : "memory", "cc");
    }
    void dosPutChar(uint8_t character) {
        uint16_t ax = 0x0200;
        asm volatile("int $0x21" : "+a"(ax) : "d"(uint16_t{character}) : "memory", "cc");
    }
    // Keys pressed after the one that ended the show would reach the DOS
    // prompt: the BIOS buffer is emptied first.
    [[noreturn]] void dosExit(uint8_t code) {
        while (biosKeyWaiting()) biosReadKey();
        asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | code)) : "memory");
        __builtin_unreachable();
    }

    // The far address of the tick stub (start.S), which calls handler(context)
    // on a stack of its own with DS = ES = SS set for compiled code.
    FarPtr nativeHandlerAddress(NativeHandler handler, void* context);

    void countPass() {}
    // The show's reports of its own work: the real PC does the work itself.
    static constexpr bool kChargesWork = false;
    void work(Work, uint32_t = 1) {}

private:
    // The copy every block form is made of: count bytes, stride apart on both
    // sides, offsets wrapping at 64 KiB as on the emulated machine.
    static void copy(uint16_t target, uint16_t to, uint16_t source, uint16_t from, uint32_t count, int32_t stride) {
        while (count != 0) {
            // 32768 at a time: a 16-bit count, and offsets that stay in step.
            const uint16_t n = static_cast<uint16_t>(count > 0x8000 ? 0x8000 : count);
            if (stride == 1) {
                real::farMove(target, to, source, from, n);
            } else if (stride == -1) {
                real::farCopyDown(target, to, source, from, n);
            } else {
                const auto step = static_cast<uint16_t>(stride);
                real::farCopyStrided(target, to, source, from, step, n);
            }
            const auto moved = static_cast<uint16_t>(static_cast<uint32_t>(n) * static_cast<uint32_t>(stride));
            to = static_cast<uint16_t>(to + moved);
            from = static_cast<uint16_t>(from + moved);
            count -= n;
        }
    }
};

}  // namespace retrace

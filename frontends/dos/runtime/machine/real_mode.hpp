// SPDX-License-Identifier: GPL-3.0-or-later
// The real-mode accesses the DOS side of the machine is made of. Far memory
// is reached through FS (or DS/ES inside one asm statement, put back before
// it ends) with 16-bit address registers only: an offset is 16 bits and wraps
// inside its segment, so no access can pass a segment's 64 KiB limit. Word
// accesses are never made at offset FFFFh (a word there would straddle it).
// The compiler's own code assumes DS = ES = SS; every statement here leaves
// them so.
#pragma once

#include <cstdint>

namespace retrace::real {

inline uint8_t farRead(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%%bx), %0" : "=q"(value) : "r"(segment), "b"(offset) : "memory");
    return value;
}

inline void farWrite(uint16_t segment, uint16_t offset, uint8_t value) {
    asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%%bx)" : : "r"(segment), "b"(offset), "q"(value) : "memory");
}

inline uint16_t farReadWord(uint16_t segment, uint16_t offset) {
    if (offset == 0xFFFF) {
        return static_cast<uint16_t>(farRead(segment, offset) | (farRead(segment, 0) << 8));
    }
    uint16_t value;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%%bx), %w0" : "=r"(value) : "r"(segment), "b"(offset) : "memory");
    return value;
}

inline void farWriteWord(uint16_t segment, uint16_t offset, uint16_t value) {
    if (offset == 0xFFFF) {
        farWrite(segment, offset, static_cast<uint8_t>(value));
        farWrite(segment, 0, static_cast<uint8_t>(value >> 8));
        return;
    }
    asm volatile("movw %w0, %%fs\n\tmovw %w2, %%fs:(%%bx)" : : "r"(segment), "b"(offset), "r"(value) : "memory");
}

// count bytes from source:from to target:to, one byte at a time upward
// (rep movsb: an overlapping copy repeats bytes as a byte loop does). Both
// offsets wrap at 64 KiB.
inline void farCopy(uint16_t target, uint16_t to, uint16_t source, uint16_t from, uint16_t count) {
    if (count == 0) return;
    asm volatile(
        "pushw %%ds\n\tpushw %%es\n\t"
        "movw %w3, %%ds\n\tmovw %w4, %%es\n\t"
        "rep movsb (%%si), %%es:(%%di)\n\t"
        "popw %%es\n\tpopw %%ds"
        : "+S"(from), "+D"(to), "+c"(count)
        : "r"(source), "r"(target)
        : "memory");
}

// count bytes from source:from to target:to upward, four at a time (rep
// movsd) and the last one to three alone (rep movsb), as a 386 program moves
// a block. For copies whose target does not lie ahead of the source within
// it (to <= from in one segment, or apart): each dword is read before any
// write reaches it. Where an offset would wrap at 64 KiB within the copy, a
// dword could straddle the segment's limit: then byte by byte, as farCopy.
inline void farMove(uint16_t target, uint16_t to, uint16_t source, uint16_t from, uint16_t count) {
    if (count == 0) return;
    if (uint32_t{to} + count > 0x10000 || uint32_t{from} + count > 0x10000) {
        farCopy(target, to, source, from, count);
        return;
    }
    uint16_t dwords = static_cast<uint16_t>(count >> 2);
    uint16_t rest = static_cast<uint16_t>(count & 3);
    asm volatile(
        "pushw %%ds\n\tpushw %%es\n\t"
        "movw %w4, %%ds\n\tmovw %w5, %%es\n\t"
        "rep movsl (%%si), %%es:(%%di)\n\t"
        "movw %w3, %%cx\n\t"
        "rep movsb (%%si), %%es:(%%di)\n\t"
        "popw %%es\n\tpopw %%ds"
        : "+S"(from), "+D"(to), "+c"(dwords), "+r"(rest)
        : "r"(source), "r"(target)
        : "memory");
}

// The same within the near segment (DS = ES), where no object reaches its
// end: no segment to load and no wrap to fear.
inline void nearMove(uint16_t to, uint16_t from, uint16_t count) {
    uint16_t dwords = static_cast<uint16_t>(count >> 2);
    uint16_t rest = static_cast<uint16_t>(count & 3);
    asm volatile(
        "rep movsl (%%si), %%es:(%%di)\n\t"
        "movw %w3, %%cx\n\t"
        "rep movsb (%%si), %%es:(%%di)"
        : "+S"(from), "+D"(to), "+c"(dwords), "+r"(rest)
        :
        : "memory");
}

// The same downward: byte i from from - i to to - i.
inline void farCopyDown(uint16_t target, uint16_t to, uint16_t source, uint16_t from, uint16_t count) {
    if (count == 0) return;
    asm volatile(
        "pushw %%ds\n\tpushw %%es\n\t"
        "movw %w3, %%ds\n\tmovw %w4, %%es\n\t"
        "std\n\trep movsb (%%si), %%es:(%%di)\n\tcld\n\t"
        "popw %%es\n\tpopw %%ds"
        : "+S"(from), "+D"(to), "+c"(count)
        : "r"(source), "r"(target)
        : "memory");
}

// Byte i from source:from + i * step to target:to + i * step (16-bit wrap).
inline void farCopyStrided(uint16_t target, uint16_t to, uint16_t source, uint16_t from, uint16_t step,
                           uint16_t count) {
    if (count == 0) return;
    asm volatile(
        "pushw %%es\n\t"
        "movw %%bx, %%fs\n\tmovw %%dx, %%es\n"
        "1:\n\t"
        "movb %%fs:(%%si), %%bl\n\t"
        "movb %%bl, %%es:(%%di)\n\t"
        "addw %%ax, %%si\n\t"
        "addw %%ax, %%di\n\t"
        "decw %%cx\n\t"
        "jnz 1b\n\t"
        "popw %%es"
        : "+S"(from), "+D"(to), "+c"(count), "+b"(source)
        : "d"(target), "a"(step)
        : "memory", "cc");
}

// count bytes of value from target:to upward: four at a time (rep stosd),
// the last one to three alone; byte by byte where the offset would wrap.
inline void farFill(uint16_t target, uint16_t to, uint8_t value, uint16_t count) {
    if (count == 0) return;
    uint32_t pattern = value * 0x01010101u;
    uint16_t dwords = 0;
    uint16_t rest = count;
    if (uint32_t{to} + count <= 0x10000) {
        dwords = static_cast<uint16_t>(count >> 2);
        rest = static_cast<uint16_t>(count & 3);
    }
    asm volatile(
        "pushw %%es\n\tmovw %w4, %%es\n\t"
        "rep stosl %%eax, %%es:(%%di)\n\t"
        "movw %w2, %%cx\n\t"
        "rep stosb %%al, %%es:(%%di)\n\t"
        "popw %%es"
        : "+D"(to), "+c"(dwords), "+r"(rest)
        : "a"(pattern), "r"(target)
        : "memory");
}

inline uint16_t dataSegment() {
    uint16_t ds;
    asm volatile("movw %%ds, %w0" : "=r"(ds));
    return ds;
}

inline uint16_t codeSegment() {
    uint16_t cs;
    asm volatile("movw %%cs, %w0" : "=r"(cs));
    return cs;
}

// A near address as the 16-bit offset it is (the near segment is one 64 KiB
// segment, so every near address fits).
inline uint16_t nearOffset(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace retrace::real

// SPDX-License-Identifier: GPL-3.0-or-later
// A decoder of one LZ4 block (the format of LZ4's lz4_Block_format.md), for
// the DOS program's image, which the host compresses with Debian's liblz4.
// It reads and writes through Memory, in segments of 64 KiB with 16-bit
// offsets: the real PC's memory in the program (dos_main.cpp), an array in
// the host's tests. The compressed bytes are at source:0..sourceBytes-1 and
// the output goes to target:to..to+capacity-1. A block that would write past
// its output, read past its input or copy from before its start stops there.
//
// Memory has read(segment, offset) and copy(target, to, source, from, count),
// the copy upward one byte at a time (so an overlapping match repeats).
#pragma once

#include <cstdint>

namespace retrace {

// Gives the number of bytes written: capacity when the block was whole.
template <class Memory>
uint32_t decodeLz4Block(Memory& memory, uint16_t source, uint16_t sourceBytes, uint16_t target, uint16_t to,
                        uint32_t capacity) {
    constexpr uint32_t kMinMatch = 4;
    uint32_t at = 0;
    const uint32_t end = sourceBytes;
    auto next = [&]() -> uint32_t { return at < end ? memory.read(source, static_cast<uint16_t>(at++)) : 0u; };
    // A length nibble of 15 goes on in bytes of 255 until a smaller one.
    auto length = [&](uint32_t nibble) {
        if (nibble != 15) return nibble;
        for (;;) {
            if (at >= end) return nibble;
            const uint32_t b = next();
            nibble += b;
            if (b != 255) return nibble;
        }
    };
    uint32_t out = 0;
    while (at < end) {
        const uint32_t token = next();
        uint32_t literals = length(token >> 4);
        if (literals > end - at) literals = end - at;
        if (literals > capacity - out) literals = capacity - out;
        memory.copy(target, static_cast<uint16_t>(to + out), source, static_cast<uint16_t>(at),
                    static_cast<uint16_t>(literals));
        at += literals;
        out += literals;
        if (at >= end || out == capacity) break;  // the last sequence has literals only
        const uint32_t low = next();
        const uint32_t distance = low | (next() << 8);
        uint32_t match = length(token & 15u) + kMinMatch;
        if (distance == 0 || distance > out) break;
        if (match > capacity - out) match = capacity - out;
        memory.copy(target, static_cast<uint16_t>(to + out), target, static_cast<uint16_t>(to + out - distance),
                    static_cast<uint16_t>(match));
        out += match;
    }
    return out;
}

}  // namespace retrace

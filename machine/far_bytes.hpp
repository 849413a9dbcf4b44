// SPDX-License-Identifier: GPL-3.0-or-later
// FarBytes<N>: a block of the image too large to share a 64 KiB segment with
// the rest of the record (the picture, the fonts, the text, the tune). The
// show reaches such a block only through the members below, so that one
// source builds for the emulated PC, where the block is a plain array, and for
// real mode, where it is a segment of its own (frontends/dos/runtime/machine/
// far_bytes.hpp has the same members).
//
// Bounds: an index is 16 bits and a block holds at most 65536 bytes, so no
// index can leave the block's segment; an index past the block's end reads 0
// and a copy stops at the block's end. Host code outside the show (authoring,
// tests) may use the std::array it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace retrace {

// Where a copy out of a FarBytes block starts: the block and the index of the
// first byte. A copy with a stride reads bytes start, start + stride, ...
struct FarSpan {
    const uint8_t* block = nullptr;
    uint32_t size = 0;
    uint32_t start = 0;
};

template <std::size_t N>
struct FarBytes : std::array<uint8_t, N> {
    static_assert(N > 0 && N <= 0x10000, "a block fits one real-mode segment");

    FarBytes& operator=(const std::array<uint8_t, N>& bytes) {
        std::array<uint8_t, N>::operator=(bytes);
        return *this;
    }

    // Byte i; 0 past the end.
    uint8_t get(uint16_t i) const { return i < N ? (*this)[i] : 0; }
    // Bytes from..from+count-1 into near memory, cut at the block's end.
    void copyOut(uint16_t from, uint8_t* to, uint16_t count) const {
        if (from >= N) return;
        if (count > N - from) count = static_cast<uint16_t>(N - from);
        std::memcpy(to, this->data() + from, count);
    }
    // The source of a Machine::writeBytes from this block.
    FarSpan span(uint16_t start) const { return {this->data(), static_cast<uint32_t>(N), start}; }
};

}  // namespace retrace

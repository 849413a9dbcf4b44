// SPDX-License-Identifier: GPL-3.0-or-later
// FarBytes<N> in real mode: the block is a segment of its own, allocated and
// filled by the program's start-up (dos_main.cpp); the object itself holds
// only that segment. The members are those of machine/far_bytes.hpp, with the
// same bounds: 16-bit indexes, 0 past the end, copies cut at the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "real_mode.hpp"

namespace retrace {

struct FarSpan {
    uint16_t segment = 0;
    uint32_t size = 0;
    uint32_t start = 0;
};

template <std::size_t N>
class FarBytes {
    static_assert(N > 0 && N <= 0x10000, "a block fits one real-mode segment");

public:
    uint8_t get(uint16_t i) const { return i < N ? real::farRead(segment_, i) : 0; }
    void copyOut(uint16_t from, uint8_t* to, uint16_t count) const {
        if (from >= N) return;
        if (count > N - from) count = static_cast<uint16_t>(N - from);
        real::farMove(real::dataSegment(), real::nearOffset(to), segment_, from, count);
    }
    FarSpan span(uint16_t start) const { return {segment_, static_cast<uint32_t>(N), start}; }
    void fill(uint8_t value) {
        // N may be 65536, one more than a 16-bit count holds.
        real::farFill(segment_, 0, value, static_cast<uint16_t>(N / 2));
        real::farFill(segment_, static_cast<uint16_t>(N / 2), value, static_cast<uint16_t>(N - N / 2));
    }
    static constexpr std::size_t size() { return N; }

    // The start-up's: the segment that holds the block.
    void place(uint16_t segment) { segment_ = segment; }
    uint16_t segment() const { return segment_; }

private:
    uint16_t segment_ = 0;
};

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// The bounds rule of a copy out of an image block, shared by both machine
// sides (the emulated PC and real mode) so that both cut a copy alike.
#pragma once

#include <cstdint>

namespace retrace {

// How many of count bytes at start, start + stride, start + 2 * stride, ...
// lie inside a block of size bytes, counted from the first until one does
// not. 32-bit arithmetic only (real mode has no 64-bit division).
constexpr uint32_t bytesWithin(uint32_t size, uint32_t start, uint32_t count, int32_t stride) {
    if (start >= size) return 0;
    uint32_t steps = 0;  // whole steps after the first byte that stay inside
    if (stride > 0) {
        steps = (size - 1 - start) / static_cast<uint32_t>(stride);
    } else if (stride < 0) {
        steps = start / (0u - static_cast<uint32_t>(stride));
    } else {
        return count;
    }
    return steps < count ? steps + 1 : count;
}

}  // namespace retrace

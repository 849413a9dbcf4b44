// SPDX-License-Identifier: GPL-3.0-or-later
// A real-mode far address: 16-bit offset, then 16-bit segment.
#pragma once

#include <cstdint>

namespace retrace {

struct FarPtr {
    uint16_t offset = 0;
    uint16_t segment = 0;

    constexpr uint32_t linear() const { return (uint32_t{segment} << 4) + offset; }
    friend constexpr bool operator==(FarPtr, FarPtr) = default;
};

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlib.h"

#include <array>
#include <cstdint>

namespace {

// Reflected polynomial 0xEDB88320, one table entry per byte value.
constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // Entry 128 shifts down to 1 in seven steps, and the eighth gives 0xEDB88320 itself.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

uLong crc32(uLong crc, const Bytef* data, uInt length) {
    // Null data gives 0, the start value of a running checksum.
    if (data == nullptr) return 0;
    // Undoes the inversion of the return below, so a result passed back as crc continues the sum
    // over the next block.
    uint32_t c = static_cast<uint32_t>(crc) ^ 0xFFFFFFFFu;
    for (uInt i = 0; i < length; ++i) c = kTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

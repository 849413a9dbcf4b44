// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/vga_dac.hpp"

#include <algorithm>

namespace retrace {

namespace {
// The top two bits refill the low two, so full scale is reached: 0x3F gives 0xFC | 0x03 = 0xFF,
// and 0 stays 0.
constexpr uint32_t expand6(uint8_t c) { return static_cast<uint32_t>((c << 2) | (c >> 4)); }
}  // namespace

void VgaDac::setColour(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
    dac_[index * 3u] = r & 0x3F;
    dac_[index * 3u + 1] = g & 0x3F;
    dac_[index * 3u + 2] = b & 0x3F;
    ++serial_;
}

void VgaDac::load(int first, int count, const uint8_t* components) {
    // Components are not masked here: one above 0x3F would spill past its eight bits in
    // rebuildRgb().
    std::copy(components, components + count * 3, dac_.begin() + first * 3);
    ++serial_;
}

void VgaDac::resetIndexes() {
    writeIndex_ = readIndex_ = 0;
    writePhase_ = readPhase_ = 0;
}

void VgaDac::rebuildRgb() const {
    for (int i = 0; i < 256; ++i) {
        const uint8_t* c = &dac_[i * 3u];
        rgb_[i] = (expand6(c[0]) << 16) | (expand6(c[1]) << 8) | expand6(c[2]);
    }
    // Marks the table current; until the serials match, rgb() rebuilds on each call.
    rgbSerial_ = serial_;
}

}  // namespace retrace

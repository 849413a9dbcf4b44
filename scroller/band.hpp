// SPDX-License-Identifier: GPL-3.0-or-later
// Band motion and composition: every frame 34 rows of the picture are cut
// out at bandY, the strip is laid over them and the band goes to the screen.
#pragma once

#include <cstdint>

#include "image/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

inline constexpr uint8_t kBandDown = 0;   // row numbers rising
inline constexpr uint8_t kBandUp = 1;     // stored when the band turns at bandBottom
inline constexpr uint8_t kBandStill = 4;
// The lowest first row: 165 x 320 + 11152 = 63952 bytes, inside the picture and the screen.
inline constexpr uint16_t kLowestBandRow = 165;

void moveBand(IntroImage& image);
bool isMaskColour(const IntroImage& image, uint8_t colour);
void composeBand(IntroImage& image, Machine& pc);

}  // namespace retrace

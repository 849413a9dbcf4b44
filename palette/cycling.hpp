// SPDX-License-Identifier: GPL-3.0-or-later
// Palette cycling over the sixteen slots. Works on the DAC itself: every
// colour it moves is read back from the DAC, so it composes with fades and
// palette commands.
#pragma once

#include <cstdint>

#include "image/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

inline constexpr uint8_t kCycleTowardLower = 1;
inline constexpr uint8_t kCycleOff = 2;

// Waits for the vertical retrace, then steps every slot that is due, slot 0
// first.
void cyclePalette(IntroImage& image, Machine& pc);
// One rotation step of the slot's range; a slot number outside 0..15 does nothing.
void rotateTowardLower(IntroImage& image, Machine& pc, int slot);
void rotateTowardHigher(IntroImage& image, Machine& pc, int slot);

}  // namespace retrace

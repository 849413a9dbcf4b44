// Palette cycling over the sixteen slots.
#pragma once

#include <cstdint>

#include "core/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

void cyclePalette(IntroImage& image, Machine& pc);
void rotateTowardLower(IntroImage& image, Machine& pc, int slot);
void rotateTowardHigher(IntroImage& image, Machine& pc, int slot);

}  // namespace retrace

// Band motion and composition.
#pragma once

#include <cstdint>

#include "core/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

void moveBand(IntroImage& image);
bool isMaskColour(const IntroImage& image, uint8_t colour);
void composeBand(IntroImage& image, Machine& pc);

}  // namespace retrace

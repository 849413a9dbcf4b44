// Palette fades.
#pragma once

#include "core/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

void fadeOutStep(IntroImage& image, Machine& pc);
void fadeInStep(IntroImage& image, Machine& pc);
void textFadeOut(IntroImage& image, Machine& pc);
void fadeInPicture(IntroImage& image, Machine& pc);
void fadeOutAnimated(IntroImage& image, Machine& pc);

}  // namespace retrace

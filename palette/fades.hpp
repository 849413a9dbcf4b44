// SPDX-License-Identifier: GPL-3.0-or-later
// Palette fades: every step reads the colours back from the DAC, moves each
// component one unit and writes all 256 colours back, so a fade continues from
// whatever the DAC holds.
#pragma once

#include "image/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

inline constexpr int kFadeSteps = 64;

// out 3C7h 0, then 768 reads of 3C9h into paletteWork; interrupts stay enabled.
void readDacIntoWork(IntroImage& image, Machine& pc);

// One step toward black, one retrace wait.
void fadeOutStep(IntroImage& image, Machine& pc);
// One step toward picturePalette, two retrace waits back to back.
void fadeInStep(IntroImage& image, Machine& pc);
// 64 fade-out steps on the text screen.
void textFadeOut(IntroImage& image, Machine& pc);
// Blackens the DAC, copies the picture to the screen, 64 fade-in steps.
void fadeInPicture(IntroImage& image, Machine& pc);
// 64 fade-out steps with one animation frame after each but the last.
void fadeOutAnimated(IntroImage& image, Machine& pc);

}  // namespace retrace

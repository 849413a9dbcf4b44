// SPDX-License-Identifier: GPL-3.0-or-later
// The program driver: from the DOS text screen through the show and back.
#pragma once

#include <cstdint>

#include "image/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

// Runs the whole show on the machine; gives the exit code passed to DOS.
uint8_t runIntro(IntroImage& image, Machine& pc);

void unscrambleCredit(IntroImage& image);
void showCreditLine(IntroImage& image, Machine& pc);
void loadPicturePalette(IntroImage& image, Machine& pc);
void loadNoteCount(IntroImage& image);

}  // namespace retrace

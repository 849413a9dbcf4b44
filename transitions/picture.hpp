// SPDX-License-Identifier: GPL-3.0-or-later
// Picture transitions, used on entry and exit: an instant copy, row and
// column wipes in eight orders, the fade from black and the animated fade to
// black. Each entry copies every pixel of picturePixels to the same offset of
// the 256-colour screen.
#pragma once

#include <array>
#include <cstdint>

#include "image/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

using ShowOperation = void (*)(IntroImage&, Machine&);

inline constexpr int kPictureTransitionCount = 11;
inline constexpr int8_t kFadeInEntry = 9;
inline constexpr int8_t kAnimatedFadeOutEntry = 10;
extern const std::array<ShowOperation, kPictureTransitionCount> pictureTransitions;

void revealInstant(IntroImage& image, Machine& pc);
void revealRowsBottomUp(IntroImage& image, Machine& pc);
void revealRowsTopDown(IntroImage& image, Machine& pc);
void revealColumnsRightToLeft(IntroImage& image, Machine& pc);
void revealColumnsLeftToRight(IntroImage& image, Machine& pc);
void revealRowPairsInward(IntroImage& image, Machine& pc);
void revealRowPairsOutward(IntroImage& image, Machine& pc);
void revealColumnPairsInward(IntroImage& image, Machine& pc);
void revealColumnPairsOutward(IntroImage& image, Machine& pc);

// Unless the exit index is 10, picturePixels is cleared to colour 0 so that
// the reveal orders wipe the screen to colour 0. The palette is not touched.
// Gives whether it cleared.
bool clearExitPicture(IntroImage& image, int8_t exitIndex);

// The entry a setting runs. Intro: 0..9 as stored; 10 (the animated fade-out,
// which needs the font set up and never copies the picture) runs the fade-in,
// entry 9; anything else runs entry 0. Exit: 0..10 as stored, anything else
// runs entry 0 (clearExitPicture has cleared the picture for it).
int introTransitionEntry(int8_t setting);
int exitTransitionEntry(int8_t setting);

// Run the entry that introTransition / exitTransition picks.
void runIntroTransition(IntroImage& image, Machine& pc);
void runExitTransition(IntroImage& image, Machine& pc);

}  // namespace retrace

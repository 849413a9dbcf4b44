// Picture transitions, used on entry and exit.
#pragma once

#include <array>
#include <cstdint>

#include "core/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

using ShowOperation = void (*)(IntroImage&, Machine&);

inline constexpr int kPictureTransitionCount = 11;
extern const std::array<ShowOperation, kPictureTransitionCount> pictureTransitions;

void clearExitPicture(IntroImage& image, int8_t exitIndex);
// Runs the entry for a transition setting; a setting outside the table runs entry 0.
void runIntroTransition(IntroImage& image, Machine& pc);
void runExitTransition(IntroImage& image, Machine& pc);

}  // namespace retrace

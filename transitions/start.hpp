// Start transitions on the text screen.
#pragma once

#include <array>

#include "core/intro_image.hpp"
#include "machine/machine.hpp"
#include "transitions/picture.hpp"

namespace retrace {

inline constexpr int kStartTransitionCount = 4;
extern const std::array<ShowOperation, kStartTransitionCount> startTransitions;

void fontShiftRight(IntroImage& image, Machine& pc);
void fontShiftLeft(IntroImage& image, Machine& pc);
// Runs the entry startTransition names; a setting outside the table runs entry 0.
void runStartTransition(IntroImage& image, Machine& pc);

}  // namespace retrace

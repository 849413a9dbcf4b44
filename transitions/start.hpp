// SPDX-License-Identifier: GPL-3.0-or-later
// Start transitions on the text screen that is showing when the intro starts.
#pragma once

#include <array>
#include <cstdint>

#include "image/intro_image.hpp"
#include "machine/machine.hpp"
#include "transitions/picture.hpp"

namespace retrace {

inline constexpr int kStartTransitionCount = 4;
inline constexpr int kFontShiftPasses = 8;
inline constexpr uint16_t kFontShiftDelayCentiseconds = 10;
extern const std::array<ShowOperation, kStartTransitionCount> startTransitions;

void noStartTransition(IntroImage& image, Machine& pc);
// Every character slides one pixel per pass out of its cell, 8 passes; the
// font patterns are worked on in bandBuffer's first 8192 bytes.
void fontShiftRight(IntroImage& image, Machine& pc);
void fontShiftLeft(IntroImage& image, Machine& pc);

// The entry a setting runs: 0..3 as stored, anything else entry 0 (nothing).
int startTransitionEntry(int8_t setting);
// Runs the entry startTransition picks.
void runStartTransition(IntroImage& image, Machine& pc);

}  // namespace retrace

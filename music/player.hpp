// SPDX-License-Identifier: GPL-3.0-or-later
// The speaker tune, driven by the timer tick.
#pragma once

#include <array>
#include <cstdint>

#include "image/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

inline constexpr std::array<uint16_t, 12> semitoneFactors{10000, 10594, 11224, 11892, 12599, 13348,
                                                          14142, 14983, 15874, 16817, 17817, 18877};
inline constexpr std::array<uint16_t, 9> octaveBaseHz{33, 65, 131, 262, 523, 1047, 2093, 4186, 8372};
inline constexpr std::array<uint16_t, 11> articulationTenths{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

void musicTick(IntroImage& image, Machine& pc);
// False when the tune can never sound: with no notes no note ever starts, so
// the speaker stays off whatever the script turns on.
bool tuneCanSound(const IntroImage& image);
void nextNote(IntroImage& image, Machine& pc);

}  // namespace retrace

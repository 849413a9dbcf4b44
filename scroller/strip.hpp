// The scroll strip.
#pragma once

#include <array>
#include <cstdint>

#include "core/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

// 16-bit words moved per strip row, for steps 0, 2, 4, 6 and 8.
inline constexpr std::array<uint16_t, 5> stepRowWords{0, 163, 162, 0, 160};

void scrollerStep(IntroImage& image, Machine& pc);

}  // namespace retrace

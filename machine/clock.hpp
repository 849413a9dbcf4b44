// SPDX-License-Identifier: GPL-3.0-or-later
// Emulated time: one monotonic counter in picoseconds.
#pragma once

#include <cstdint>

namespace retrace {

using Picos = int64_t;
inline constexpr Picos kPicosPerSecond = 1'000'000'000'000;
inline constexpr Picos kEndOfTime = INT64_MAX;

// The timer input clock: 14.31818 MHz / 12.
inline constexpr int64_t kPitHz = 1193182;

}  // namespace retrace

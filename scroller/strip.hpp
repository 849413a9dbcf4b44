// SPDX-License-Identifier: GPL-3.0-or-later
// The scroll strip: 34 rows of 328 bytes, columns 0 to 319 visible and 320
// to 327 the hidden column where each new glyph column enters. A byte is a
// palette index; 0 lets the picture show through.
#pragma once

#include <array>
#include <cstdint>

#include "image/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

// 16-bit words moved per strip row, for steps 0, 2, 4, 6 and 8.
inline constexpr std::array<uint16_t, 5> stepRowWords{0, 163, 162, 0, 160};

inline constexpr int kVisibleColumns = 320;
inline constexpr int kHiddenColumn = 320;  // first column of the hidden glyph column
inline constexpr int kGlyphWidth = 8;
inline constexpr int16_t kGlyphDue = 7;    // glyphPixelCount at which a new column is placed
inline constexpr uint8_t kSpace = 32;      // drawn in the place of the end marker

// stepRowWords for the steps 0 to 8 it holds; (328 - step) / 2 for any other
// step below 328, and 0 from 328 up.
uint16_t rowWordsForStep(uint16_t step);

// Renders the glyph of a character code into glyphColumn.
void buildGlyphColumn(IntroImage& image, Machine& pc, uint8_t code);

// One frame: place a new glyph column when one is due, then scroll left by
// scrollStep pixels.
void scrollerStep(IntroImage& image, Machine& pc);

}  // namespace retrace

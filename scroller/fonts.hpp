// SPDX-License-Identifier: GPL-3.0-or-later
// Fonts and glyph colours.
//
// Fonts 0, 1 and 2 are the VGA BIOS fonts 8x8, 8x14 and 8x16; 3 to 7 use the
// BIOS 8x16 font too unless their ROM selector is 0, which picks the font's
// own table in builtInFonts. Glyphs are one byte per pixel row from the top,
// bit 7 the leftmost pixel.
#pragma once

#include <array>
#include <cstdint>

#include "image/intro_image.hpp"
#include "machine/machine.hpp"
#include "scroller/commands.hpp"  // kColourPatterns, patternSizes

namespace retrace {

inline constexpr int kGradientEntries = 39;  // first bytes of paletteWork
inline constexpr int kCellRows = 32;         // rows of the glyph cell coloured by glyphColours
inline constexpr int kCellColumns = 8;
inline constexpr int kFirstBuiltInFont = 3;  // font numbers 3 to 7 own the five built-in fonts

using ColourPattern = std::array<uint8_t, kGlyphCells>;

// Gradient entry for cell row r, column c of pattern p (entry 8r + c).
constexpr uint8_t patternEntry(int p, int r, int c) {
    switch (p) {
        case 0: return static_cast<uint8_t>(31 - r);
        case 1: return static_cast<uint8_t>(r);
        case 2: return static_cast<uint8_t>(c);
        case 3: return static_cast<uint8_t>(7 - c);
        case 4: return static_cast<uint8_t>(r + c);
        case 5: return static_cast<uint8_t>(r + 7 - c);
        case 6: return static_cast<uint8_t>(31 - r + c);
        case 7: return static_cast<uint8_t>(38 - r - c);
        default: {
            // 0 on the four centre cells, one more per row and column outward.
            const int d = r <= 15 ? 15 - r : r - 16;
            const int e = c <= 3 ? 3 - c : c - 4;
            return static_cast<uint8_t>(d + e);
        }
    }
}

constexpr std::array<ColourPattern, kColourPatterns> makeColourPatterns() {
    std::array<ColourPattern, kColourPatterns> patterns{};
    for (int p = 0; p < kColourPatterns; ++p) {
        for (int r = 0; r < kCellRows; ++r) {
            for (int c = 0; c < kCellColumns; ++c) patterns[p][r * kCellColumns + c] = patternEntry(p, r, c);
        }
    }
    return patterns;
}

extern const std::array<ColourPattern, kColourPatterns> colourPatterns;

// Sets glyphHeight, fontAddress, glyphTopOffset and stripRowWords from
// fontNumber, doubleHeight and scrollStep.
void setupFont(IntroImage& image, Machine& pc);
// glyphColours from the gradient list through colour pattern 0..8; a pattern
// above 8 changes nothing.
void buildGlyphColours(IntroImage& image, uint8_t pattern);
// One byte of the font at fontAddress + offset: ROM through the machine, a
// built-in font from the image itself (0 past the end of builtInFonts).
uint8_t fontByte(const IntroImage& image, Machine& pc, uint32_t offset);

}  // namespace retrace

// Fonts and glyph colours.
#pragma once

#include <array>
#include <cstdint>

#include "core/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

inline constexpr int kColourPatterns = 9;
extern const std::array<std::array<uint8_t, kGlyphCells>, kColourPatterns> colourPatterns;
inline constexpr std::array<uint8_t, kColourPatterns> patternSizes{32, 32, 8, 8, 38, 38, 38, 38, 18};
inline constexpr int kGradientEntries = 39;  // first bytes of paletteWork

void setupFont(IntroImage& image, Machine& pc);
void buildGlyphColours(IntroImage& image, uint8_t pattern);
// One byte of the font at fontAddress + offset: ROM through the machine, a
// built-in font from the image itself.
uint8_t fontByte(const IntroImage& image, Machine& pc, uint32_t offset);

}  // namespace retrace

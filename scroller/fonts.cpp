#include "scroller/fonts.hpp"

namespace retrace {
// placeholder until the font set-up lands
const std::array<std::array<uint8_t, kGlyphCells>, kColourPatterns> colourPatterns{};
void setupFont(IntroImage&, Machine&) {}
void buildGlyphColours(IntroImage&, uint8_t) {}
uint8_t fontByte(const IntroImage&, Machine&, uint32_t) { return 0; }
}  // namespace retrace

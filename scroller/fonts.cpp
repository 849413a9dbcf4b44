// SPDX-License-Identifier: GPL-3.0-or-later
#include "scroller/fonts.hpp"

#include <algorithm>

#include "scroller/strip.hpp"

namespace retrace {

constexpr std::array<ColourPattern, kColourPatterns> kPatterns = makeColourPatterns();
const std::array<ColourPattern, kColourPatterns> colourPatterns = kPatterns;

// Every pattern points only into the gradient list, and uses exactly the
// entries its size says (one more for patterns 4 to 8).
static_assert([] {
    for (int p = 0; p < kColourPatterns; ++p) {
        const int used = *std::max_element(kPatterns[p].begin(), kPatterns[p].end()) + 1;
        if (used != patternSizes[p] + (p >= 4 ? 1 : 0) || used > kGradientEntries) return false;
    }
    return true;
}());

namespace {
constexpr int kMaxGlyphRows = kCellRows;
}  // namespace

void setupFont(IntroImage& image, Machine& pc) {
    // Font numbers past 7 take font 7's entries.
    const int font = std::min<int>(image.fontNumber, kFontNumbers - 1);
    uint32_t height = image.fontHeights[font];

    const auto selector = static_cast<uint8_t>(image.fontRomSelectors[font] & 0xFF);
    if (selector != 0) {
        image.fontAddress = pc.biosFontAddress(selector);
    } else {
        // Fonts 0 to 2 have no built-in table of their own: they take the first.
        const int builtIn = std::max(font, kFirstBuiltInFont) - kFirstBuiltInFont;
        image.fontAddress = {static_cast<uint16_t>(builtIn * kBuiltInFontBytes), kImageDataSegment};
    }

    if (image.doubleHeight != 0) height *= 2;
    // The glyph cell has 32 rows; a taller font is cut to them.
    image.glyphHeight = static_cast<uint16_t>(std::min<uint32_t>(height, kMaxGlyphRows));
    image.glyphTopOffset = static_cast<uint16_t>((kMaxGlyphRows - image.glyphHeight) / 2);
    image.stripRowWords = rowWordsForStep(image.scrollStep);
}

void buildGlyphColours(IntroImage& image, uint8_t pattern) {
    if (pattern >= kColourPatterns) return;
    for (int i = 0; i < kGlyphCells; ++i) image.glyphColours[i] = image.paletteWork[colourPatterns[pattern][i]];
}

uint8_t fontByte(const IntroImage& image, Machine& pc, uint32_t offset) {
    if (image.fontAddress.segment == kImageDataSegment) {
        constexpr uint32_t kBlockBytes = kBuiltInFontCount * kBuiltInFontBytes;
        if (offset >= kBlockBytes) return 0;
        const uint32_t at = uint32_t{image.fontAddress.offset} + offset;  // no wrap: both below 2^17
        return at < kBlockBytes ? image.builtInFonts.get(static_cast<uint16_t>(at)) : 0;
    }
    // Offsets wrap inside the segment, as a 16-bit address register does.
    return pc.readByte(image.fontAddress.segment, static_cast<uint16_t>(image.fontAddress.offset + offset));
}

}  // namespace retrace

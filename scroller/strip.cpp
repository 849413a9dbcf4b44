// SPDX-License-Identifier: GPL-3.0-or-later
#include "scroller/strip.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "scroller/fonts.hpp"
#include "scroller/script.hpp"

namespace retrace {

uint16_t rowWordsForStep(uint16_t step) {
    if (step % 2 == 0 && step / 2 < stepRowWords.size()) return stepRowWords[step / 2];
    if (step < kStripStride) return static_cast<uint16_t>((kStripStride - step) / 2);
    return 0;
}

// Strip rows 0 to T are blank, glyph row j lies on strip row T + 1 + j and is
// coloured by cell row T + j; in double height each font row gives two glyph
// rows. Rows that would fall past cell row 31 are left blank.
void buildGlyphColumn(IntroImage& image, Machine& pc, uint8_t code) {
    const int top = image.glyphTopOffset;
    const int height = image.glyphHeight;
    const bool twice = image.doubleHeight != 0;
    const uint32_t bytesPerGlyph = twice ? height / 2u : static_cast<uint32_t>(height);
    const uint32_t glyphStart = code * bytesPerGlyph;

    image.glyphColumn.fill(0);
    for (int j = 0; j < height && top + j < kCellRows; ++j) {
        const uint32_t fontRow = twice ? static_cast<uint32_t>(j / 2) : static_cast<uint32_t>(j);
        const uint8_t bits = fontByte(image, pc, glyphStart + fontRow);
        pc.work(Work::GlyphRow);
        pc.work(Work::GlyphPixel, static_cast<uint32_t>(std::popcount(bits)));
        const int cellRow = top + j;
        uint8_t* row = &image.glyphColumn[(cellRow + 1) * kGlyphWidth];
        for (int c = 0; c < kGlyphWidth; ++c) {
            if (bits & (0x80 >> c)) row[c] = image.glyphColours[cellRow * kCellColumns + c];
        }
    }
}

void scrollerStep(IntroImage& image, Machine& pc) {
    if (image.glyphPixelCount >= kGlyphDue) {
        const int ch = interpretCommands(image, pc, nextScriptChar(image));
        uint8_t code;
        if (ch == kEndMarker) {
            code = kSpace;
            image.textIndex = 0xFFFF;  // the next read starts the text again
        } else {
            code = static_cast<uint8_t>(ch);
        }
        pc.work(Work::Glyph);
        buildGlyphColumn(image, pc, code);
        image.glyphPixelCount = 0;
        for (int r = 0; r < kStripRows; ++r) {
            // The builtin is two word moves on every target; a freestanding
            // build would call memcpy for std::memcpy.
            __builtin_memcpy(&image.scrollStrip[r * kStripStride + kHiddenColumn], &image.glyphColumn[r * kGlyphWidth],
                             kGlyphWidth);
        }
    }

    // Columns step..327 move to 0..327-step; the source lies to the right, so
    // a forward copy is safe. The words moved never reach past the row's end.
    const int step = std::min<int>(image.scrollStep, kStripStride);
    const int bytes = std::min<int>(image.stripRowWords * 2, kStripStride - step);
    for (int r = 0; r < kStripRows; ++r) {
        uint8_t* row = &image.scrollStrip[r * kStripStride];
        std::memmove(row, row + step, static_cast<size_t>(bytes));
    }
    image.glyphPixelCount = static_cast<int16_t>(image.glyphPixelCount + image.scrollStep);
    pc.work(Work::StripByte, static_cast<uint32_t>(kStripRows * bytes));
}

}  // namespace retrace

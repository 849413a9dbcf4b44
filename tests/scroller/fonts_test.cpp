// SPDX-License-Identifier: GPL-3.0-or-later
#include "scroller/fonts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "scroller_bench.hpp"

namespace retrace {
namespace {

using test::ScrollerBench;

// Checks how the font settings in the image turn into a glyph height, a top offset and a font
// address, how font bytes are read through that address, and how colour patterns fill the 8-by-32
// cells. The tests share one image and one emulated machine per test: they write fields, call the
// set-up, read or build function, and look at the image again. Set-up works from the current
// fields, so font number, heights and doubling must be in place before it runs. The gradient tests
// go through script text instead, where setText must come before fetch.
struct FontsTest : ::testing::Test, ScrollerBench {};

TEST_F(FontsTest, SetUpPlacesEveryFontInSingleAndDoubleHeight) {
    struct Case {
        uint8_t font;
        uint8_t doubleHeight;
        uint16_t height;
        uint16_t top;
        uint8_t selector;
    };
    // The top offset centres the glyph in a cell of 32 rows: (32 - height) / 2. Font 1 has 14 rows
    // and gets 9; doubled to 28 rows it gets 2. The last entry shows that a doubling value other
    // than 1 also doubles.
    const Case cases[] = {
        {0, 0, 8, 12, 3},  {0, 1, 16, 8, 3}, {1, 0, 14, 9, 2},  {1, 1, 28, 2, 2},
        {2, 0, 16, 8, 6},  {2, 1, 32, 0, 6}, {3, 0, 16, 8, 6},  {5, 1, 32, 0, 6},
        {7, 0, 16, 8, 6},  {7, 255, 32, 0, 6},
    };
    for (const auto& c : cases) {
        image.fontNumber = c.font;
        image.doubleHeight = c.doubleHeight;
        setupFont(image, pc);
        const std::string what = "font " + std::to_string(c.font) + " double " + std::to_string(c.doubleHeight);
        EXPECT_EQ(image.glyphHeight, c.height) << what;
        EXPECT_EQ(image.glyphTopOffset, c.top) << what;
        EXPECT_EQ(image.fontAddress, pc.biosFontAddress(c.selector)) << what;
        EXPECT_EQ(image.stripRowWords, 162) << what;  // step 4
    }
}

TEST_F(FontsTest, SelectorZeroTakesTheFontsOwnBuiltInTable) {
    for (uint8_t font = 3; font <= 7; ++font) {
        image.fontRomSelectors[font] = 0x0100;  // only the low 8 bits count
        image.fontNumber = font;
        setupFont(image, pc);
        // Built-in fonts begin with font 3 and lie 4096 bytes apart, 256 glyphs of 16 rows, so
        // font 5 starts at 2 * 4096 = 8192.
        EXPECT_EQ(image.fontAddress, (FarPtr{static_cast<uint16_t>((font - 3) * 4096), kImageDataSegment}));
    }
    image.builtInFonts[2 * 4096 + 65 * 16 + 3] = 0x5A;  // font 5, glyph 'A', row 3
    image.fontNumber = 5;
    setupFont(image, pc);
    // fontByte counts from the start of the chosen font, so the 8192 used in the write above is
    // not part of this offset.
    EXPECT_EQ(fontByte(image, pc, 65 * 16 + 3), 0x5A);
}

TEST_F(FontsTest, RomFontBytesComeFromTheBiosTable) {
    for (uint8_t selector : {uint8_t{3}, uint8_t{2}, uint8_t{6}}) {
        image.fontAddress = pc.biosFontAddress(selector);
        // The offsets are the first byte, the first row of 'A' in a 16-row font, and 2047, the
        // last byte of 256 glyphs of 8 rows.
        for (uint32_t offset : {0u, 65u * 16, 255u * 8 + 7}) {
            const FarPtr at = image.fontAddress;
            const uint8_t expected = pc.peek(at.linear() + offset);
            EXPECT_EQ(fontByte(image, pc, offset), expected);
        }
    }
}

// ---- colour patterns, through T i and T g as the show uses them ----------------

uint8_t cell(const IntroImage& image, int row, int column) { return image.glyphColours[row * 8 + column]; }

TEST_F(FontsTest, IncrementingGradientsFollowThePatternRules) {
    // Each fetch runs the commands in front of the next letter and then stops, so the cells
    // checked after a letter show the pattern set just before it.
    setText("[Ti 1,100]a[Ti 1,250]b[Ti 2,16]c[Ti 8,0]d[Ti 7,10]e");
    EXPECT_EQ(fetch(), 'a');
    for (int r = 0; r < 32; ++r) EXPECT_EQ(cell(image, r, r % 8), 100 + r);
    EXPECT_EQ(fetch(), 'b');
    for (int r = 0; r < 32; ++r) EXPECT_EQ(cell(image, r, 3), (250 + r) % 256);  // row 6 on wraps to 0, 1, ...
    EXPECT_EQ(cell(image, 6, 0), 0);
    EXPECT_EQ(fetch(), 'c');
    for (int r = 0; r < 32; ++r) {
        for (int c = 0; c < 8; ++c) ASSERT_EQ(cell(image, r, c), 16 + c);
    }
    EXPECT_EQ(fetch(), 'd');
    // Pattern 8 counts the rows and columns away from the four centre cells. A corner is 15 rows
    // and 3 columns away, which gives 18.
    for (int r : {15, 16}) {
        for (int c : {3, 4}) EXPECT_EQ(cell(image, r, c), 0);
    }
    for (int r : {0, 31}) {
        for (int c : {0, 7}) EXPECT_EQ(cell(image, r, c), 18);
    }
    EXPECT_EQ(cell(image, 14, 3), 1);
    EXPECT_EQ(cell(image, 16, 5), 1);
    EXPECT_EQ(fetch(), 'e');
    EXPECT_EQ(cell(image, 0, 0), 48);   // 10 + 38
    EXPECT_EQ(cell(image, 31, 7), 10);  // 10 + 0
    EXPECT_EQ(cell(image, 2, 5), 41);   // 10 + 38 - 2 - 5
}

TEST_F(FontsTest, IncrementingPatternsZeroToSixAtTheirCorners) {
    // Pattern value at (row 0, col 0), (0, 7), (31, 0), (31, 7).
    struct Case {
        int pattern;
        int corners[4];
    };
    const Case cases[] = {
        {0, {31, 31, 0, 0}},  {1, {0, 0, 31, 31}},  {2, {0, 7, 0, 7}},    {3, {7, 0, 7, 0}},
        {4, {0, 7, 31, 38}},  {5, {7, 0, 38, 31}},  {6, {31, 38, 0, 7}},
    };
    for (const auto& c : cases) {
        // The largest pattern value is 38 and 200 + 38 = 238, so no corner wraps past 255 here.
        setText("[Ti " + std::to_string(c.pattern) + ",200]z");
        EXPECT_EQ(fetch(), 'z');
        const int got[4] = {cell(image, 0, 0), cell(image, 0, 7), cell(image, 31, 0), cell(image, 31, 7)};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], (200 + c.corners[k]) % 256) << "pattern " << c.pattern;
    }
}

TEST_F(FontsTest, GivenGradientsLeaveTheCornerEntryAsItWas) {
    struct Case {
        int pattern;
        // T g reads one colour fewer than patterns 4 to 8 have entries: pattern 4 takes 38 colours
        // for entries 0 to 37, yet its far corner uses entry 38.
        int untouchedEntry;
        std::vector<std::pair<int, int>> cornerCells;  // (row, column)
    };
    const Case cases[] = {
        {4, 38, {{31, 7}}},
        {5, 38, {{31, 0}}},
        {6, 38, {{0, 7}}},
        {7, 38, {{0, 0}}},
        {8, 18, {{0, 0}, {0, 7}, {31, 0}, {31, 7}}},
    };
    for (const auto& c : cases) {
        image.paletteWork.fill(0);
        image.paletteWork[c.untouchedEntry] = 77;  // as an earlier command or fade left it
        std::string text = "[Tg " + std::to_string(c.pattern);
        // Colours start at 1 while the work palette was cleared to 0, so an entry the command
        // failed to write would show up.
        for (int k = 0; k < patternSizes[c.pattern]; ++k) (text += ',') += std::to_string(k + 1);
        text += "]z";
        setText(text);
        EXPECT_EQ(fetch(), 'z') << "pattern " << c.pattern;
        int cornerCount = 0;
        for (int r = 0; r < 32; ++r) {
            for (int col = 0; col < 8; ++col) {
                const bool corner = std::find(c.cornerCells.begin(), c.cornerCells.end(), std::pair{r, col}) !=
                                    c.cornerCells.end();
                if (corner) {
                    ++cornerCount;
                    EXPECT_EQ(cell(image, r, col), 77) << "pattern " << c.pattern << " at " << r << "," << col;
                } else {
                    // Colour k + 1 sits in gradient entry k.
                    ASSERT_EQ(cell(image, r, col), colourPatterns[c.pattern][r * 8 + col] + 1)
                        << "pattern " << c.pattern << " at " << r << "," << col;
                }
            }
        }
        EXPECT_EQ(cornerCount, static_cast<int>(c.cornerCells.size()));
    }
}

TEST_F(FontsTest, GivenGradientsOfPatternsZeroToThreeSetEveryUsedEntry) {
    image.paletteWork.fill(99);
    setText("[Tg 3,1,2,3,4,5,6,7,8]z");
    EXPECT_EQ(fetch(), 'z');
    // Pattern 3 falls from entry 7 at the left to entry 0 at the right. Column 2 uses entry 5,
    // which holds colour 6, the same in every row.
    for (int c = 0; c < 8; ++c) EXPECT_EQ(cell(image, 12, c), 8 - c);
    EXPECT_EQ(image.paletteWork[8], 99);
}

TEST_F(FontsTest, ColourBuildIgnoresPatternsAboveEight) {
    image.glyphColours.fill(5);
    buildGlyphColours(image, 9);
    buildGlyphColours(image, 255);
    for (uint8_t colour : image.glyphColours) ASSERT_EQ(colour, 5);
}

// ---- beyond the limits ----------------------------------------------------------

TEST_F(FontsTest, OutOfRangeFontSettingsStayInsideTheCell) {
    image.fontNumber = 200;  // takes font 7's entries
    setupFont(image, pc);
    EXPECT_EQ(image.glyphHeight, 16);
    EXPECT_EQ(image.fontAddress, pc.biosFontAddress(6));

    image.fontNumber = 2;
    image.fontHeights[2] = 40;  // taller than the cell: cut to 32 rows
    setupFont(image, pc);
    EXPECT_EQ(image.glyphHeight, 32);
    EXPECT_EQ(image.glyphTopOffset, 0);

    // Doubling comes before the cut: 20 rows become 40 and are then held to 32.
    image.fontHeights[2] = 20;
    image.doubleHeight = 1;
    setupFont(image, pc);
    EXPECT_EQ(image.glyphHeight, 32);
    EXPECT_EQ(image.glyphTopOffset, 0);

    image.fontHeights[2] = 0;  // draws nothing
    setupFont(image, pc);
    EXPECT_EQ(image.glyphHeight, 0);
    EXPECT_EQ(image.glyphTopOffset, 16);
}

TEST_F(FontsTest, SelectorZeroForTheRomFontNumbersTakesTheFirstBuiltInFont) {
    // Counting from font 3 would put font 1 below the start of the block, so the offset is held at
    // 0. The height still comes from font 1's own entry.
    image.fontRomSelectors[1] = 0;
    image.fontNumber = 1;
    setupFont(image, pc);
    EXPECT_EQ(image.fontAddress, (FarPtr{0, kImageDataSegment}));
    EXPECT_EQ(image.glyphHeight, 14);
}

TEST_F(FontsTest, BuiltInBytesPastTheBlockReadAsZero) {
    image.builtInFonts.fill(0xFF);
    // This is the base of font 7, the last of the five built-in fonts, so offset 4095 is the final
    // byte of the block.
    image.fontAddress = {4 * 4096, kImageDataSegment};
    EXPECT_EQ(fontByte(image, pc, 4095), 0xFF);
    EXPECT_EQ(fontByte(image, pc, 4096), 0);
    // Added to the base 16384 in 32 bits, this offset would wrap to 16383, a byte holding 0xFF.
    // Reading 0 shows that the range check is not fooled by the overflow.
    EXPECT_EQ(fontByte(image, pc, 0xFFFFFFFFu), 0);
}

}  // namespace
}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "scroller/strip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scroller/fonts.hpp"
#include "scroller_bench.hpp"

namespace retrace {
namespace {

using test::ScrollerBench;

// A strip row inside the glyph of font 3 in single height (rows 9 to 24).
constexpr int kGlyphRow = 12;

struct StripTest : ::testing::Test, ScrollerBench {
    // Every glyph is a line down its leftmost pixel column.
    void useEdgeFont() {
        useBuiltInFont([](int, int) { return 0x80; });
    }

    // Runs one frame's step; true when it placed a glyph column.
    bool step() {
        const uint16_t before = image.textIndex;
        scrollerStep(image, pc);
        return image.textIndex != before;
    }

    // Columns of a strip row that hold a pixel, among 0..319.
    std::vector<int> litColumns(int row, int from = 0, int to = kVisibleColumns) const {
        std::vector<int> lit;
        for (int x = from; x < to; ++x) {
            if (strip(row, x) != 0) lit.push_back(x);
        }
        return lit;
    }

    // The last glyph column stands at 312..319 and all earlier ones abut it
    // every 8 pixels, as far as the strip has been filled.
    // Checked when the next column is due, so first steps up to that point.
    void expectColumnsEveryEightPixels(int filledFrom) {
        while (image.glyphPixelCount < kGlyphDue) scrollerStep(image, pc);
        for (int x = filledFrom; x < kVisibleColumns; ++x) {
            ASSERT_EQ(strip(kGlyphRow, x) != 0, x % 8 == 0) << "column " << x;
        }
    }
};

TEST_F(StripTest, DefaultsDrawOnTheFirstFrameAndEverySecondAfter) {
    setText(std::string(100, 'a') + "[END]");
    std::vector<int> drawFrames;
    for (int frame = 1; frame <= 9; ++frame) {
        if (step()) drawFrames.push_back(frame);
    }
    EXPECT_EQ(drawFrames, (std::vector<int>{1, 3, 5, 7, 9}));
}

TEST_F(StripTest, CadenceAtEachStepKeepsColumnsAbutting) {
    struct Case {
        uint16_t step;
        int framesPerColumn;
    };
    for (const Case c : {Case{2, 4}, Case{4, 2}, Case{8, 1}}) {
        setAsBuiltSettings(image);
        useEdgeFont();
        image.scrollStep = c.step;
        setupFont(image, pc);
        setText(std::string(2000, 'a') + "[END]");
        int lastDraw = 0;
        for (int frame = 1; frame <= 200; ++frame) {
            const bool due = image.glyphPixelCount >= 7;
            if (due && frame > 1) {
                // Before the next column enters, the last one is fully visible.
                EXPECT_EQ(litColumns(kGlyphRow, 305), (std::vector<int>{312})) << "step " << c.step;
            }
            if (step()) {
                if (lastDraw != 0) {
                    ASSERT_EQ(frame - lastDraw, c.framesPerColumn) << "step " << c.step;
                }
                lastDraw = frame;
            }
        }
        expectColumnsEveryEightPixels(0);
    }
}

TEST_F(StripTest, SpeedChangeAppliesToTheSameFrameAndKeepsTheCadence) {
    useEdgeFont();
    // Step 4, then 8 from the fifth character, then 2 from the tenth.
    setText("aaaa[Ts 2]aaaaa[Ts 0]" + std::string(300, 'a') + "[END]");
    std::vector<int> drawFrames;
    for (int frame = 1; frame <= 200; ++frame) {
        if (image.glyphPixelCount >= 7 && frame > 1) {
            EXPECT_EQ(litColumns(kGlyphRow, 305), (std::vector<int>{312})) << "frame " << frame;
        }
        if (step()) {
            drawFrames.push_back(frame);
            // The column placed in this frame already moved by the new step.
            EXPECT_EQ(image.glyphPixelCount, image.scrollStep) << "frame " << frame;
        }
    }
    const std::vector<int> expectedStart{1, 3, 5, 7, 9, 10, 11, 12, 13, 14, 18, 22};
    ASSERT_GE(drawFrames.size(), expectedStart.size());
    EXPECT_EQ(std::vector<int>(drawFrames.begin(), drawFrames.begin() + 12), expectedStart);
    expectColumnsEveryEightPixels(0);
}

TEST_F(StripTest, SingleHeightGlyphSitsOnRowsNineToTwentyFour) {
    useBuiltInFont([](int, int) { return 0xFF; });
    for (int i = 0; i < kGlyphCells; ++i) image.glyphColours[i] = static_cast<uint8_t>(100 + i / 8);
    buildGlyphColumn(image, pc, 'a');
    for (int row = 0; row < kStripRows; ++row) {
        for (int c = 0; c < 8; ++c) {
            const int expected = (row >= 9 && row <= 24) ? 100 + row - 1 : 0;  // cell row = strip row - 1
            ASSERT_EQ(image.glyphColumn[row * 8 + c], expected) << "row " << row;
        }
    }
}

TEST_F(StripTest, DoubleHeightDrawsEachFontRowTwiceWithTwoColourRows) {
    // Row k of every glyph holds a different bit pattern.
    const auto rowByte = [](int, int row) { return (row * 37 + 11) & 0xFF; };
    useBuiltInFont(rowByte);
    image.doubleHeight = 1;
    setupFont(image, pc);
    ASSERT_EQ(image.glyphHeight, 32);
    for (int i = 0; i < kGlyphCells; ++i) image.glyphColours[i] = static_cast<uint8_t>(100 + i / 8);
    buildGlyphColumn(image, pc, 'q');
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(image.glyphColumn[0 * 8 + c], 0);
        EXPECT_EQ(image.glyphColumn[33 * 8 + c], 0);
    }
    for (int row = 1; row <= 32; ++row) {
        const int fontRow = (row - 1) / 2;
        for (int c = 0; c < 8; ++c) {
            const bool set = (rowByte(0, fontRow) & (0x80 >> c)) != 0;
            ASSERT_EQ(image.glyphColumn[row * 8 + c], set ? 100 + row - 1 : 0) << "row " << row << " pixel " << c;
        }
    }
}

TEST_F(StripTest, RomGlyphsAreAddressedByTheirHeight) {
    struct Case {
        uint8_t font;
        uint8_t doubleHeight;
        uint8_t code;
    };
    const Case cases[] = {{0, 0, 'A'}, {0, 0, 200}, {0, 1, 'g'}, {1, 0, 'A'}, {1, 1, 'W'}, {2, 0, 'A'}, {2, 1, 255}};
    for (const auto& c : cases) {
        image.fontNumber = c.font;
        image.doubleHeight = c.doubleHeight;
        setupFont(image, pc);
        image.glyphColours.fill(208);
        buildGlyphColumn(image, pc, c.code);
        const int fontRows = image.fontHeights[c.font];
        const int top = image.glyphTopOffset;
        for (int row = 0; row < kStripRows; ++row) {
            const int j = row - 1 - top;
            uint8_t bits = 0;
            if (j >= 0 && j < image.glyphHeight) {
                const int fontRow = c.doubleHeight ? j / 2 : j;
                bits = pc.peek(image.fontAddress.linear() + c.code * fontRows + fontRow);
            }
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(image.glyphColumn[row * 8 + x], (bits & (0x80 >> x)) ? 208 : 0)
                    << "font " << int{c.font} << " code " << int{c.code} << " row " << row;
            }
        }
    }
}

TEST_F(StripTest, ColourZeroLeavesThePixelEmpty) {
    useBuiltInFont([](int, int) { return 0xFF; });
    image.glyphColours.fill(208);
    for (int c = 0; c < 8; ++c) image.glyphColours[10 * 8 + c] = 0;  // cell row 10: strip row 11
    image.glyphColours[12 * 8 + 3] = 0;
    buildGlyphColumn(image, pc, 'x');
    for (int c = 0; c < 8; ++c) EXPECT_EQ(image.glyphColumn[11 * 8 + c], 0);
    EXPECT_EQ(image.glyphColumn[13 * 8 + 3], 0);
    EXPECT_EQ(image.glyphColumn[13 * 8 + 4], 208);
}

TEST_F(StripTest, EndMarkerDrawsASpaceAndTheTextStartsAgain) {
    // 'a' lights the left pixel, 'b' the right one, the space both.
    useBuiltInFont([](int code, int) { return code == ' ' ? 0x81 : code == 'a' ? 0x80 : 0x01; });
    setText("ab[END]");
    std::vector<std::string> drawn;
    std::vector<uint16_t> indexes;
    for (int frame = 1; frame <= 9; ++frame) {
        if (!step()) continue;
        const bool left = image.glyphColumn[kGlyphRow * 8] != 0;
        const bool right = image.glyphColumn[kGlyphRow * 8 + 7] != 0;
        drawn.push_back(std::string(left ? "L" : "") + (right ? "R" : ""));
        indexes.push_back(image.textIndex);
    }
    EXPECT_EQ(drawn, (std::vector<std::string>{"L", "R", "LR", "L", "R"}));
    EXPECT_EQ(indexes, (std::vector<uint16_t>{0, 1, 0xFFFF, 0, 1}));
}

TEST_F(StripTest, StripMovesLeftByTheStepAndKeepsTheHiddenTail) {
    setText(std::string(10, ' ') + "[END]");  // ROM spaces: nothing drawn
    for (int i = 0; i < kStripBytes; ++i) image.scrollStrip[i] = static_cast<uint8_t>(i % 251 + 1);
    const auto before = image.scrollStrip;
    image.glyphPixelCount = 0;  // no column due
    scrollerStep(image, pc);
    for (int r = 0; r < kStripRows; ++r) {
        for (int x = 0; x < kStripStride; ++x) {
            const int from = x < kStripStride - 4 ? x + 4 : x;  // the last 4 bytes keep their contents
            ASSERT_EQ(strip(r, x), before[r * kStripStride + from]) << r << "," << x;
        }
    }
}

// ---- beyond the limits ----------------------------------------------------------

TEST_F(StripTest, StepsOutsideTwoFourEightStayInsideTheStrip) {
    struct Case {
        uint16_t step;
        uint16_t words;
    };
    const Case cases[] = {{0, 0},  {1, 163},   {3, 162}, {6, 0},     {9, 159},
                          {100, 114}, {327, 0}, {328, 0}, {1000, 0}, {65535, 0}};
    for (const auto& c : cases) {
        setAsBuiltSettings(image);
        image.scrollStep = c.step;
        setupFont(image, pc);
        EXPECT_EQ(image.stripRowWords, c.words) << "step " << c.step;
        setText(std::string(100, 'a') + "[END]");
        for (int frame = 0; frame < 50; ++frame) scrollerStep(image, pc);
    }
    // A row-word count left over from another step never moves bytes past a row.
    image.scrollStep = 300;
    image.stripRowWords = 163;
    image.scrollStrip.fill(0);
    image.scrollStrip[kStripStride] = 9;  // first byte of row 1
    image.glyphPixelCount = 0;
    scrollerStep(image, pc);
    EXPECT_EQ(strip(0, 28), 0);
}

TEST_F(StripTest, GlyphRowsPastTheCellAreLeftBlank) {
    useBuiltInFont([](int, int) { return 0xFF; });
    image.glyphTopOffset = 30;  // as an image might carry it: the glyph would end below row 33
    buildGlyphColumn(image, pc, 'x');
    for (int row = 0; row < kStripRows; ++row) {
        const bool drawn = row == 31 || row == 32;
        EXPECT_EQ(image.glyphColumn[row * 8] != 0, drawn) << "row " << row;
    }
    image.glyphTopOffset = 60000;
    buildGlyphColumn(image, pc, 'x');
    for (uint8_t pixel : image.glyphColumn) ASSERT_EQ(pixel, 0);
}

}  // namespace
}  // namespace retrace

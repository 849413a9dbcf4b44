// SPDX-License-Identifier: GPL-3.0-or-later
#include "scroller/band.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "scroller_bench.hpp"

namespace retrace {
namespace {

using test::ScrollerBench;

// ---- motion ----------------------------------------------------------------------

struct Motion {
    // Both limits are exclusive: the band moves on rows top + 1 to bottom - 1, so 157 and 165 give
    // 158 to 164.
    uint16_t top;
    uint16_t bottom;
    uint16_t y;
    // 0 moves down and 1 moves up, and a turn swaps these two. 4 stands still.
    uint8_t motion;
};

// Sets the band's state anew on every call, then records the row after each moveBand(). The
// motions are appended and not cleared, so a test that reuses its vector has to empty it first.
std::vector<int> rowsOfFrames(IntroImage& image, const Motion& m, int frames, std::vector<int>* motions = nullptr) {
    image.bandTop = m.top;
    image.bandBottom = m.bottom;
    image.bandY = m.y;
    image.bandMotion = m.motion;
    std::vector<int> rows;
    for (int i = 0; i < frames; ++i) {
        moveBand(image);
        rows.push_back(image.bandY);
        if (motions) motions->push_back(image.bandMotion);
    }
    return rows;
}

// The bench supplies the image and pc that the tests work on. GoogleTest builds a new fixture for
// each test, so changes made in one do not reach the next.
struct BandTest : ::testing::Test, ScrollerBench {};

// A turn takes a frame of its own in which the row stays put, which is why 164 and 158 appear
// twice. Seven rows shown twice make a cycle of 14 frames, so the fifteenth row is 159 again.
TEST_F(BandTest, BounceShowsEachEndRowForTwoFrames) {
    std::vector<int> motions;
    EXPECT_EQ(rowsOfFrames(image, {157, 165, 158, 0}, 15, &motions),
              (std::vector<int>{159, 160, 161, 162, 163, 164, 164, 163, 162, 161, 160, 159, 158, 158, 159}));
    EXPECT_EQ(motions[5], 0);
    EXPECT_EQ(motions[6], 1);   // turned at the lower limit
    EXPECT_EQ(motions[12], 1);
    EXPECT_EQ(motions[13], 0);  // turned at the upper limit
}

// Starts right at a limit, so the very first frame has to turn the band without moving it.
TEST_F(BandTest, TurningRowsAtBothLimits) {
    std::vector<int> motions;
    EXPECT_EQ(rowsOfFrames(image, {157, 165, 164, 0}, 1, &motions), (std::vector<int>{164}));
    EXPECT_EQ(motions, (std::vector<int>{1}));
    motions.clear();
    EXPECT_EQ(rowsOfFrames(image, {157, 165, 158, 1}, 1, &motions), (std::vector<int>{158}));
    EXPECT_EQ(motions, (std::vector<int>{0}));
    // Two rows apart: the band keeps its one row and flips every frame.
    motions.clear();
    EXPECT_EQ(rowsOfFrames(image, {100, 102, 101, 0}, 4, &motions), (std::vector<int>{101, 101, 101, 101}));
    EXPECT_EQ(motions, (std::vector<int>{1, 0, 1, 0}));
}

TEST_F(BandTest, EveryOtherMotionMovesUpAndFourStandsStill) {
    for (int motion : {1, 2, 3, 5, 255}) {
        EXPECT_EQ(rowsOfFrames(image, {150, 165, 155, static_cast<uint8_t>(motion)}, 3), (std::vector<int>{154, 153, 152}))
            << motion;
    }
    // The limits here are the wrong way round and the row lies outside them, yet motion 4 leaves
    // it alone.
    EXPECT_EQ(rowsOfFrames(image, {200, 0, 120, 4}, 3), (std::vector<int>{120, 120, 120}));
}

// The picture's own edges apply on top of the limits. The band is 34 rows high and one more row is
// copied below it, so row 165 is the lowest start that fits 200 rows: 165 + 34 = 199.
TEST_F(BandTest, PictureEdgesTurnTheBandBeyondItsLimits) {
    std::vector<int> motions;
    // A lower limit past 166: the band turns on row 165.
    EXPECT_EQ(rowsOfFrames(image, {150, 200, 163, 0}, 5, &motions), (std::vector<int>{164, 165, 165, 164, 163}));
    EXPECT_EQ(motions[2], 1);
    // Moving up from row 0: it turns there instead of wrapping to 65535.
    motions.clear();
    EXPECT_EQ(rowsOfFrames(image, {0, 10, 0, 1}, 3, &motions), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(motions[0], 0);
    // A start below row 165 moving down turns at once and climbs back.
    EXPECT_EQ(rowsOfFrames(image, {150, 200, 190, 0}, 3), (std::vector<int>{190, 189, 188}));
}

TEST_F(BandTest, MaskEntriesMatchAsSixteenBitValues) {
    // Cut to 8 bits, 277 would be 21, 261 would be 5 and 65535 would be 255. Colours 21 and 255
    // must therefore not match, while 5 matches through its own entry.
    image.maskColours = {277, 256 + 5, 65535, 5, 277, 277, 277, 0};
    EXPECT_TRUE(isMaskColour(image, 5));
    EXPECT_TRUE(isMaskColour(image, 0));
    EXPECT_FALSE(isMaskColour(image, 21));  // 277 & 0xFF
    EXPECT_FALSE(isMaskColour(image, 255));
    // No 8-bit colour can equal 277, so it serves as an unused entry, and a list full of it masks
    // nothing.
    image.maskColours.fill(277);
    for (int c = 0; c < 256; ++c) ASSERT_FALSE(isMaskColour(image, static_cast<uint8_t>(c)));
}

// ---- composition ----------------------------------------------------------------------

struct ComposeTest : BandTest {
    // Differs from the picture colours 5 and 6 and from the strip colour 9, so a screen pixel that
    // was not written can be told from those.
    static constexpr uint8_t kUntouched = 0xEE;

    void SetUp() override {
        // Picture colour 5 left of column 160, 6 from there on, never 0.
        for (int y = 0; y < kScreenHeight; ++y) {
            for (int x = 0; x < kScreenWidth; ++x) image.picturePixels[y * 320 + x] = x < 160 ? 5 : 6;
        }
        image.scrollStrip.fill(0);
        // Segment 0xA000 is linear address 0xA0000, the one screen() reads from.
        for (int i = 0; i < kPictureBytes; ++i) pc.writeByte(0xA000, static_cast<uint16_t>(i), kUntouched);
    }

    void fillStrip(uint8_t colour) {
        for (int r = 0; r < kStripRows; ++r) {
            for (int x = 0; x < kStripStride; ++x) image.scrollStrip[r * kStripStride + x] = colour;
        }
    }

    uint8_t screen(int y, int x) const { return pc.peek(0xA0000 + static_cast<uint32_t>(y * 320 + x)); }
};

TEST_F(ComposeTest, StripOverPictureWithMaskAndTransparency) {
    fillStrip(9);
    for (int r = 0; r < kStripRows; ++r) {
        image.scrollStrip[r * kStripStride + 10] = 0;   // transparent
        image.scrollStrip[r * kStripStride + 200] = 5;  // a mask colour over another colour
    }
    // The one real mask colour is in the last entry, so a search that stops early would miss it.
    image.maskColours = {277, 277, 277, 277, 277, 277, 277, 5};
    image.clipRight = 320;
    composeBand(image, pc);
    for (int r = 0; r < kStripRows; ++r) {
        // No row is set in this test, so it depends on the bench's image starting with its band at
        // row 158.
        const int y = 158 + r;
        EXPECT_EQ(screen(y, 10), 5);   // picture shows through a 0
        EXPECT_EQ(screen(y, 11), 5);   // colour 5 stays in front of the text
        EXPECT_EQ(screen(y, 159), 5);
        EXPECT_EQ(screen(y, 160), 9);  // colour 6 does not
        EXPECT_EQ(screen(y, 319), 9);
        // The mask looks at the picture's colour and not at the strip's: the picture has 6 here,
        // so the strip pixel is drawn although its own colour is in the list.
        EXPECT_EQ(screen(y, 200), 5);  // a strip pixel of colour 5 over colour 6 is drawn
    }
}

TEST_F(ComposeTest, ClipColumns) {
    fillStrip(9);
    struct Case {
        uint16_t left;
        uint16_t right;
        int firstDrawn;  // -1: none
        int lastDrawn;
    };
    // The clip covers left up to but not including right, cut off at column 320. So 17 and 18 draw
    // one column, 10 and 5 draw none, and 65535 counts as a large right edge and not as a negative
    // one.
    const Case cases[] = {
        {0, 319, 0, 318},   {0, 320, 0, 319},     {17, 18, 17, 17},    {100, 200, 100, 199},
        {0, 1000, 0, 319},  {10, 5, -1, -1},      {400, 500, -1, -1},  {319, 65535, 319, 319},
    };
    for (const auto& c : cases) {
        image.clipLeft = c.left;
        image.clipRight = c.right;
        composeBand(image, pc);
        for (int x = 0; x < kScreenWidth; ++x) {
            const bool drawn = c.firstDrawn >= 0 && x >= c.firstDrawn && x <= c.lastDrawn;
            const uint8_t picture = x < 160 ? 5 : 6;
            // Columns outside the clip are expected to show the picture and not the previous
            // case's strip, so each call has to rewrite the full width of the band.
            ASSERT_EQ(screen(170, x), drawn ? 9 : picture) << c.left << ".." << c.right << " column " << x;
        }
    }
}

// Mixed pictures and strips under several mask lists and clips: every pixel as
// the rule says, strip pixel unless it is 0 or the picture's colour is a mask colour.
TEST_F(ComposeTest, EveryPixelFollowsTheMaskRule) {
    uint32_t seed = 12345;
    auto next = [&seed] {
        // A fixed seed gives the same pictures on each run. The upper bits are used because the
        // low bits of such a generator repeat quickly, and the range 0 to 11 makes transparent
        // pixels and mask hits frequent.
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>((seed >> 16) % 12);
    };
    for (auto& p : image.picturePixels) p = next();
    for (auto& p : image.scrollStrip) p = next();
    struct Case {
        std::array<uint16_t, kMaskColours> mask;
        uint16_t left;
        uint16_t right;
    };
    // The lists cover no mask at all, repeated entries, 0 as a mask colour, and 257 and 65535,
    // which must not match colours 1 and 255.
    const Case cases[] = {
        {{277, 277, 277, 277, 277, 277, 277, 277}, 0, 320},
        {{3, 277, 277, 277, 277, 277, 277, 277}, 1, 318},
        {{0, 0, 7, 256 + 1, 65535, 7, 11, 277}, 5, 299},
        {{0, 1, 2, 3, 4, 5, 6, 7}, 0, 319},
        {{8, 9, 10, 11, 8, 9, 10, 11}, 33, 47},
    };
    for (const auto& c : cases) {
        image.maskColours = c.mask;
        image.clipLeft = c.left;
        image.clipRight = c.right;
        image.bandY = 40;
        composeBand(image, pc);
        for (int r = 0; r < kStripRows; ++r) {
            for (int x = 0; x < kScreenWidth; ++x) {
                const uint8_t picture = image.picturePixels[(40 + r) * kScreenWidth + x];
                const uint8_t strip = image.scrollStrip[r * kStripStride + x];
                // isMaskColour() serves as the reference here, so this test relies on the separate
                // check of that function.
                const bool drawn = x >= c.left && x < c.right && strip != 0 && !isMaskColour(image, picture);
                // The buffer holds the composed band packed at screen width, while the strip is
                // read with its own stride.
                ASSERT_EQ(image.bandBuffer[r * kScreenWidth + x], drawn ? strip : picture)
                    << "mask " << c.mask[0] << " clip " << c.left << ".." << c.right << " row " << r << " column " << x;
            }
        }
    }
}

TEST_F(ComposeTest, RowBelowTheBandGetsItsFirst272PicturePixels) {
    fillStrip(9);
    image.bandY = 100;
    composeBand(image, pc);
    for (int x = 0; x < kScreenWidth; ++x) {
        EXPECT_EQ(screen(99, x), kUntouched) << x;
        // Row 134 is the band's start, 100, plus its 34 rows. The copy runs 272 pixels into it and
        // always takes them from the picture, not from the strip.
        EXPECT_EQ(screen(134, x), x < 272 ? (x < 160 ? 5 : 6) : kUntouched) << x;
        EXPECT_EQ(screen(135, x), kUntouched) << x;
    }
    EXPECT_EQ(screen(100, 0), 9);
    EXPECT_EQ(screen(133, 318), 9);
}

TEST_F(ComposeTest, TheBandWaitsForTheRetraceBeforeTheCopy) {
    image.bandY = 0;
    const double before = pc.seconds();
    composeBand(image, pc);
    // The first call may begin at any point of a refresh, so its wait can be short. Only the
    // second is sure to begin just after a retrace, and the limit of 0.012 lies a little under one
    // refresh to allow for that.
    composeBand(image, pc);
    // The second copy had to wait for the next retrace: about one refresh of 14.27 ms.
    EXPECT_GT(pc.seconds() - before, 0.012);
}

TEST_F(ComposeTest, ABandPastRow165IsDrawnAtRow165) {
    fillStrip(9);
    image.bandY = 190;
    image.clipRight = 320;
    composeBand(image, pc);
    for (int y = 0; y < kScreenHeight; ++y) {
        // Column 300 lies beyond the 272 pixels copied below the band, so row 199 still has its
        // fill there, while column 100 of that row gets the picture.
        ASSERT_EQ(screen(y, 300), (y >= 165 && y <= 198) ? 9 : kUntouched) << "row " << y;
    }
    EXPECT_EQ(screen(199, 100), 5);  // the row below, first 272 pixels
    // As an unsigned row, 65535 is past 165 too, so the band is expected at the same place and not
    // at the top.
    image.bandY = 65535;
    composeBand(image, pc);
    EXPECT_EQ(screen(165, 0), 9);
}

}  // namespace
}  // namespace retrace

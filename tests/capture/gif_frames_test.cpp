// SPDX-License-Identifier: GPL-3.0-or-later
// The images of an animated GIF, from tables of small pictures: where each
// image goes on the canvas, its palette, its transparent index and its pixels.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "frontends/capture/gif_frames.hpp"

using namespace retrace;

namespace {

// Two tables of cases drive two parameterised tests. The first passes a run's colours and the
// canvas size to gifPaletteFor, hands the result with a picture and the one shown before it to
// makeGifFrame, and compares the image's rectangle, palette, transparent index and pixels. The
// second checks gifPaletteFor alone, its colour lookup included. Rows share nothing but constants,
// so a case can be added without touching the others.
constexpr uint32_t R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, W = 0xFFFFFF, K = 0x000000;

// 4 x 3 pictures, row by row.
const std::vector<uint32_t> kPicture{R, R, G, G,  //
                                     R, R, G, G,  //
                                     B, B, B, B};

// Rows fill these fields by position, so a field added or moved here shifts the values of the rows
// below. Fields up to size are inputs; the rest is the expected image.
struct FrameCase {
    const char* name;
    std::vector<uint32_t> picture;  // 4 x 3
    // nullopt reaches makeGifFrame as a null pointer: no picture came before.
    std::optional<std::vector<uint32_t>> shown;
    int shownWidth = 4;             // the shown picture's size, when not the picture's
    int shownHeight = 3;
    std::vector<uint32_t> global;   // the run's colours for a global palette; empty: none
    CaptureSize size;
    int x, y, width, height;
    std::vector<uint32_t> palette;  // the image's own; empty: the global one
    int transparent;
    // Row by row within the image's own rectangle, not the canvas: width * height entries.
    std::vector<uint8_t> indices;
};

// Traced for ChangeScaledTwice: only pixel (1,1) changes, from R to W. The canvas is twice 4 x 3,
// so the image is 2 x 2 at (2,2). The palette lists colours as they first appear, R, G, W, B, then
// K as the transparent entry 4; W is therefore index 2, four times.
const FrameCase kFrames[] = {
    {"FirstImageOwnPaletteBlackAdded", kPicture, std::nullopt, 4, 3, {}, {4, 3},
     0, 0, 4, 3, {R, G, B, K}, -1,
     {0, 0, 1, 1,  //
      0, 0, 1, 1,  //
      2, 2, 2, 2}},
    {"BarsAreBlack", kPicture, std::nullopt, 4, 3, {}, {4, 4},
     0, 0, 4, 4, {R, G, B, K}, -1,
     {0, 0, 1, 1,  //
      0, 0, 1, 1,  //
      2, 2, 2, 2,  //
      3, 3, 3, 3}},
    {"OnePixelChanged", {R, R, G, G, R, W, G, G, B, B, B, B}, kPicture, 4, 3, {}, {4, 3},
     1, 1, 1, 1, {R, G, W, B, K}, 4, {2}},
    {"UnchangedPixelsTransparent", {W, R, G, G, R, R, G, G, B, B, B, W}, kPicture, 4, 3, {}, {4, 3},
     0, 0, 4, 3, {W, R, G, B, K}, 4,
     {0, 4, 4, 4,  //
      4, 4, 4, 4,  //
      4, 4, 4, 0}},
    {"PaletteChangeAloneKeepsOnePixel", kPicture, kPicture, 4, 3, {}, {4, 3},
     0, 0, 1, 1, {R, G, B, K}, 3, {3}},
    {"ChangeScaledTwice", {R, R, G, G, R, W, G, G, B, B, B, B}, kPicture, 4, 3, {}, {8, 6},
     2, 2, 2, 2, {R, G, W, B, K}, 4, {2, 2, 2, 2}},
    {"NewSizeIsWhole", kPicture, std::vector<uint32_t>{R, R, R, R}, 2, 2, {}, {4, 3},
     0, 0, 4, 3, {R, G, B, K}, -1,
     {0, 0, 1, 1,  //
      0, 0, 1, 1,  //
      2, 2, 2, 2}},
    {"GlobalPalette", kPicture, std::nullopt, 4, 3, {R, G, B}, {4, 3},
     0, 0, 4, 3, {}, -1,
     {0, 0, 1, 1,  //
      0, 0, 1, 1,  //
      2, 2, 2, 2}},
    {"GlobalPaletteTransparentEntry", {R, R, G, G, R, G, G, G, B, B, B, B}, kPicture, 4, 3, {R, G, B}, {4, 3},
     1, 1, 1, 1, {}, 3, {1}},
    {"ColourOutsideGlobalGetsOwnPalette", {R, R, G, G, R, W, G, G, B, B, B, B}, kPicture, 4, 3, {R, G, B}, {4, 3},
     1, 1, 1, 1, {R, G, W, B, K}, 4, {2}},
};

class GifFrameTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P(GifFrameTable, MakesTheImage) {
    const FrameCase& c = GetParam();
    const GifPalette palette = gifPaletteFor(c.global, c.size);
    // The call below states 4 x 3 outright, so a row with another count must stop here.
    ASSERT_EQ(c.picture.size(), 12u);
    if (c.shown) {
        ASSERT_EQ(c.shown->size(), static_cast<size_t>(c.shownWidth * c.shownHeight));
    }
    // Only the shown picture's pixels are passed, not its width and height; those two fields serve
    // the count check above.
    const GifFrame frame = makeGifFrame(c.picture, 4, 3, c.shown ? &*c.shown : nullptr, palette, c.size);
    EXPECT_EQ(frame.image.x, c.x);
    EXPECT_EQ(frame.image.y, c.y);
    EXPECT_EQ(frame.image.width, c.width);
    EXPECT_EQ(frame.image.height, c.height);
    EXPECT_EQ(frame.image.palette, c.palette);
    EXPECT_EQ(frame.image.transparent, c.transparent);
    EXPECT_EQ(frame.indices, c.indices);
}

// GoogleTest puts this into the test's name, so names must be unique in the table and made of
// letters and digits.
std::string frameName(const ::testing::TestParamInfo<FrameCase>& test) { return test.param.name; }
INSTANTIATE_TEST_SUITE_P(Pictures, GifFrameTable, ::testing::ValuesIn(kFrames), frameName);

struct PaletteCase {
    const char* name;
    std::vector<uint32_t> colours;
    CaptureSize size;
    std::vector<uint32_t> expected;
    int transparent;
};

// Counts from 1, so black, which is 0, is not among the colours and all n differ.
std::vector<uint32_t> manyColours(uint32_t n) {
    std::vector<uint32_t> out;
    for (uint32_t i = 1; i <= n; ++i) out.push_back(i);
    return out;
}

// Added black and the transparency entry are separate even though both hold K: in BlackForTheBars
// index 3 is the bars' black and 4 is transparent.
const PaletteCase kPalettes[] = {
    {"TransparencyEntryAdded", {R, G, B}, {4, 3}, {R, G, B, K}, 3},
    {"BlackForTheBars", {R, G, B}, {4, 4}, {R, G, B, K, K}, 4},
    {"BlackAlreadyThere", {R, K, B}, {4, 4}, {R, K, B, K}, 3},
    {"NoneForMoreThan256", manyColours(257), {4, 3}, {}, -1},
    {"FullHasNoTransparency", manyColours(256), {4, 4}, manyColours(256), -1},
    {"NoColoursNoPalette", {}, {4, 3}, {}, -1},
};

class GifPaletteTable : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(GifPaletteTable, MakesThePalette) {
    const PaletteCase& c = GetParam();
    const GifPalette palette = gifPaletteFor(c.colours, c.size);
    EXPECT_EQ(palette.colours, c.expected);
    EXPECT_EQ(palette.transparent, c.transparent);
    // The index knows the run's colours, not the transparency entry.
    for (size_t i = 0; i < c.expected.size(); ++i) {
        // The transparency entry repeats black. In {R, K, B, K} a lookup of K must give 1, so
        // expecting 3 for the last entry would fail.
        if (static_cast<int>(i) == c.transparent) continue;
        EXPECT_EQ(palette.index.find(c.expected[i]), static_cast<int>(i)) << "entry " << i;
    }
}

std::string paletteName(const ::testing::TestParamInfo<PaletteCase>& test) { return test.param.name; }
INSTANTIATE_TEST_SUITE_P(Runs, GifPaletteTable, ::testing::ValuesIn(kPalettes), paletteName);

}  // namespace

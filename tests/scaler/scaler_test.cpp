// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/scaler/scaler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace retrace;

namespace {

// Checks a picture scaler by feeding it synthetic pictures whose pixels name the source line they
// came from, then reading the output back to see which lines arrived whole, blended or not at all.
// The stripe tests pass a stripes() image through run(), cut one line of pixels from the result,
// turn it into source indices with classify() and hand those to checkEvenThickness(). Where the
// scale is below 2, that reading no longer works, so the scaler's taps are examined directly
// instead. Later tests compare ways to the same pixels: partial against full scaling, planes
// against packed pictures, streamed against ordinary stores. The remaining ones cover aspect
// fitting and how a frame becomes a scaler source.
struct Size {
    int w, h;
};

// A source whose rows (or columns) alternate black and white in red, with the
// row's number in green and blue: a pixel is one source row's alone exactly
// when its red is 0 or 255, and then green/blue name the row.
std::vector<uint32_t> stripes(int w, int h, bool byRow) {
    // Both factors are widened before the product, so the size is computed in size_t and not in
    // int.
    std::vector<uint32_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int k = byRow ? y : x;
            px[static_cast<size_t>(y * w + x)] =
                (k % 2 ? 0xFF0000u : 0u) | static_cast<uint32_t>((k & 0xFF) << 8) | static_cast<uint32_t>(k >> 8);
        }
    return px;
}

// For a line of output pixels sampled from a stripes() image: the source index
// each pixel shows alone, or -1 where it is blended.
std::vector<int> classify(const std::vector<uint32_t>& line) {
    std::vector<int> out;
    for (uint32_t p : line) {
        // Neighbouring lines have red 0 and 255, so a mix of them cannot pass as pure: even the
        // smallest weight gives (255 * 1 + 128) >> 8 = 1, and the largest gives 254. The top byte
        // is deliberately left in the value, so a pixel still holding run()'s fill reads as 0xDEAD
        // and also counts as not pure.
        const uint32_t r = p >> 16;
        if (r != 0 && r != 0xFF) {
            out.push_back(-1);
            continue;
        }
        // Puts the number back together from its two bytes: green 44 and blue 1 give 44 + 256 =
        // 300.
        const int k = static_cast<int>(((p >> 8) & 0xFF) | ((p & 0xFF) << 8));
        // The parity of the decoded number must agree with the red it was found with. A pixel
        // whose channels came from different source lines would break that agreement.
        EXPECT_EQ(k % 2 ? 0xFFu : 0u, r) << "pure pixel of the wrong source line";
        out.push_back(k);
    }
    return out;
}

// Checks that every source line shows up in order, as whole lines of the same
// thickness give or take one, with at most one blended line between neighbours.
// For scales of 2 and more; below 2 a source line may be all blends.
void checkEvenThickness(const std::vector<int>& cls, int n, const std::string& what) {
    SCOPED_TRACE(what);
    // Counts only the pure output lines of each source line. Blended lines belong to a boundary
    // and are left out of the thickness.
    std::vector<int> count(static_cast<size_t>(n), 0);
    int last = -1, blendRun = 0;
    for (int k : cls) {
        if (k < 0) {
            ++blendRun;
            // ASSERT failures return from this helper alone. The calling test goes on to its next
            // case, and the trace set above tells which case failed.
            ASSERT_LE(blendRun, 1) << "two blended lines in a row";
            continue;
        }
        ASSERT_TRUE(k == last || k == last + 1) << "source line " << k << " after " << last;
        if (k == last) {
            // A blend is allowed only on the way from one source line to the next, so returning to
            // the same line after a blend is an error.
            ASSERT_EQ(blendRun, 0) << "a blended line inside a source line";
        }
        blendRun = 0;
        last = k;
        ++count[static_cast<size_t>(k)];
    }
    // Together with the step rule above, reaching n - 1 proves that no source line is missing.
    ASSERT_EQ(last, n - 1);
    const auto [lo, hi] = std::minmax_element(count.begin(), count.end());
    const int m = static_cast<int>(cls.size());
    EXPECT_LE(*hi - *lo, 1);
    // For 200 rows on 720 the bounds are 720 / 200 - 1 = 2 and (720 + 199) / 200 = 4 pure lines.
    // The lower bound gives one line away because blending at the boundaries uses up part of a
    // source line's share.
    EXPECT_GE(*lo, m / n - 1);
    EXPECT_LE(*hi, (m + n - 1) / n);
}

// Below a scale of 2: each pair of neighbouring source lines shares at most one
// blended output line, and every output line mixes neighbours only.
void checkOneBlendPerBoundary(const std::vector<Scaler::Tap>& taps, int n, const std::string& what) {
    SCOPED_TRACE(what);
    // Indexed by the upper or left line of a pair: blends[k] belongs to the boundary between lines
    // k and k + 1.
    std::vector<int> blends(static_cast<size_t>(n), 0);
    int prev = 0;
    for (const Scaler::Tap& t : taps) {
        ASSERT_GE(t.first, prev);
        // A weight of 256 takes line first alone, so it may be the last line. Any smaller weight
        // also reads first + 1, which must exist, so first has to stay below n - 1.
        ASSERT_LT(t.first, t.weight < 256 ? n - 1 : n);
        prev = t.first;
        if (t.weight < 256)
            ++blends[static_cast<size_t>(t.first)];
    }
    EXPECT_LE(*std::max_element(blends.begin(), blends.end()), 1);
}

std::vector<uint32_t> run(const std::vector<uint32_t>& src, Size s, Size d, ScaleFilter f) {
    // The fill has a nonzero top byte, which the test pictures never use, so an output pixel that
    // was not written stands out in the comparisons.
    std::vector<uint32_t> out(static_cast<size_t>(d.w) * static_cast<size_t>(d.h), 0xDEADBEEF);
    scalePicture({src.data(), s.w, s.h, s.w}, out.data(), d.w, d.h, d.w, f);
    return out;
}

struct Case {
    Size src, dst;
};

// Sizes a viewer meets: the 4:3 area of common windows and videos, and odd ones.
const Case kUpscales[] = {
    {{320, 200}, {960, 720}},   {{320, 200}, {1440, 1080}}, {{320, 200}, {640, 480}},
    {{320, 200}, {1280, 960}},  {{320, 200}, {800, 600}},   {{720, 400}, {1440, 1080}},
    {{720, 400}, {960, 720}},   {{320, 200}, {1021, 766}},  {{320, 200}, {333, 250}},
    {{320, 200}, {320, 240}},   {{720, 400}, {723, 541}},   {{320, 200}, {1920, 1440}},
};

}  // namespace

// The taps are checked for every size. The rendered picture is checked only on an axis scaled by 2
// or more: 320x200 to 1440x1080 has both axes rendered, 720x400 to 960x720 has neither.
TEST(Scaler, SharpRowsAndColumnsKeepOneThicknessWithinOneBlendedLine) {
    for (const Case& c : kUpscales) {
        const std::string what = std::to_string(c.src.w) + "x" + std::to_string(c.src.h) + " -> " +
                                 std::to_string(c.dst.w) + "x" + std::to_string(c.dst.h);
        const Scaler scaler(c.src.w, c.src.h, c.dst.w, c.dst.h, ScaleFilter::Sharp);
        checkOneBlendPerBoundary(scaler.rowTaps(), c.src.h, what + " row taps");
        checkOneBlendPerBoundary(scaler.columnTaps(), c.src.w, what + " column taps");

        if (c.dst.h >= 2 * c.src.h) {
            const auto rows = run(stripes(c.src.w, c.src.h, true), c.src, c.dst, ScaleFilter::Sharp);
            std::vector<uint32_t> column;
            for (int y = 0; y < c.dst.h; ++y)
                column.push_back(rows[static_cast<size_t>(y * c.dst.w + c.dst.w / 3)]);
            checkEvenThickness(classify(column), c.src.h, what + " rows");
        }
        if (c.dst.w >= 2 * c.src.w) {
            const auto cols = run(stripes(c.src.w, c.src.h, false), c.src, c.dst, ScaleFilter::Sharp);
            const std::vector<uint32_t> row(cols.begin() + (c.dst.h / 2) * c.dst.w,
                                            cols.begin() + (c.dst.h / 2 + 1) * c.dst.w);
            checkEvenThickness(classify(row), c.src.w, what + " columns");
        }
    }
}

// Unlike the sharp filter, this one can be held to the thickness rule at scales below 2 as well,
// because without blends each source line must show at least one whole output line. For 400 rows
// on 541 a line may be one or two rows thick.
TEST(Scaler, NearestGivesWholeSourcePixelsOfEvenThickness) {
    for (const Case& c : kUpscales) {
        const auto rows = run(stripes(c.src.w, c.src.h, true), c.src, c.dst, ScaleFilter::Nearest);
        std::vector<uint32_t> column;
        for (int y = 0; y < c.dst.h; ++y)
            column.push_back(rows[static_cast<size_t>(y * c.dst.w)]);
        const auto cls = classify(column);
        EXPECT_EQ(std::count(cls.begin(), cls.end(), -1), 0);
        checkEvenThickness(cls, c.src.h, "nearest " + std::to_string(c.dst.w));
    }
}

// The light of each source row is spread over exactly dst/src output rows:
// a wrong weight or a blended line at the wrong place brightens or darkens it.
TEST(Scaler, SharpKeepsEachSourceRowsLight) {
    for (const Case& c : kUpscales) {
        // The first and last rows have a neighbour on one side only, so they reach the edge
        // handling that the middle row does not.
        for (int lit : {0, 1, c.src.h / 2, c.src.h - 1}) {
            std::vector<uint32_t> src(static_cast<size_t>(c.src.w * c.src.h), 0);
            std::fill_n(src.begin() + lit * c.src.w, c.src.w, 0xFFFFFFu);
            const auto out = run(src, c.src, c.dst, ScaleFilter::Sharp);
            double light = 0;
            for (int y = 0; y < c.dst.h; ++y)
                light += (out[static_cast<size_t>(y * c.dst.w + c.dst.w / 2)] & 0xFF) / 255.0;
            // Summed down one column, a white row of a 200 to 720 scale has to give 3.6 rows of
            // full white, split between whole and blended rows. The tolerance of 0.01 is about two
            // and a half steps of 1/255, which leaves room for rounding to 8 bits.
            EXPECT_NEAR(light, double(c.dst.h) / c.src.h, 0.01)
                << c.dst.w << "x" << c.dst.h << " row " << lit;
        }
    }
}

TEST(Scaler, ShrinkingAnAxisKeepsFlatColoursAndStaysInBounds) {
    // 640x480 shrinks the width while the height still grows, so the two axes go different ways in
    // one picture. The other sizes shrink both.
    for (Size d : {Size{640, 480}, Size{400, 300}, Size{33, 25}}) {
        std::vector<uint32_t> src(720 * 400, 0x123456u);
        const auto sharp = run(src, {720, 400}, d, ScaleFilter::Sharp);
        // Weights that add up to 256 leave an equal pair unchanged: (c * 256 + 128) >> 8 is c for
        // any channel value. An exact match is therefore required, with no tolerance.
        EXPECT_EQ(std::count(sharp.begin(), sharp.end(), 0x123456u), ptrdiff_t(sharp.size()));
        const auto nearest = run(src, {720, 400}, d, ScaleFilter::Nearest);
        EXPECT_EQ(std::count(nearest.begin(), nearest.end(), 0x123456u), ptrdiff_t(nearest.size()));
    }
    // A black and white checkerboard shrunk stays a mix of the two, never a colour cast.
    std::vector<uint32_t> src(720 * 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 720; ++x)
            src[static_cast<size_t>(y * 720 + x)] = ((x + y) % 2) ? 0xFFFFFFu : 0u;
    for (uint32_t p : run(src, {720, 400}, {640, 480}, ScaleFilter::Sharp)) {
        ASSERT_EQ(p & 0xFF, (p >> 8) & 0xFF);
        // The shift keeps the top byte in the comparison, so this also requires that byte to be 0.
        ASSERT_EQ(p & 0xFF, p >> 16);
    }
}

TEST(Scaler, FitAspectKeepsFourToThreeWithinAPixelAndCentres) {
    const struct {
        int w, h;
    } outs[] = {{1440, 1080}, {1920, 1080}, {960, 720}, {1000, 1000}, {1001, 751},
                {641, 480},   {3, 2},       {1, 1},     {1366, 768},  {800, 601}};
    for (auto o : outs) {
        const Rect r = fitAspect(o.w, o.h);
        SCOPED_TRACE(std::to_string(o.w) + "x" + std::to_string(o.h));
        // The rectangle has to touch the window on at least one axis, otherwise a larger one would
        // fit.
        EXPECT_TRUE(r.width == o.w || r.height == o.h);
        EXPECT_LE(r.width, o.w);
        EXPECT_LE(r.height, o.h);
        // Being one pixel off in height changes this difference by 4 and one pixel off in width by
        // 3. For 1001x751, a rectangle of 1001x751 gives 3003 - 3004 = -1.
        EXPECT_LE(std::abs(r.width * 3 - r.height * 4), 4) << r.width << "x" << r.height;
        // Doubling x avoids halving an odd margin. A width of 640 in a window of 641 leaves one
        // spare column that can only go to one side, hence the difference of 1.
        EXPECT_LE(std::abs(2 * r.x + r.width - o.w), 1);
        EXPECT_LE(std::abs(2 * r.y + r.height - o.h), 1);
    }
    const Rect wide = fitAspect(1920, 1080, 16, 9);
    EXPECT_EQ(wide.width, 1920);
    EXPECT_EQ(wide.x, 0);
    // An empty window has to give an empty rectangle.
    EXPECT_EQ(fitAspect(0, 0).width, 0);
}

TEST(Scaler, FrameSourceShowsTheRowsTheFrameKeeps) {
    Frame f;
    f.mode = 0x13;
    f.width = 320;
    // Scan lines and stored rows differ here on purpose: the source's height must come from rows,
    // 200, and not from lines.
    f.lines = 400;
    f.rows = 200;
    std::vector<uint32_t> pixels(320 * 200, 0);
    // Only the first pixel of a row carries its number, which is enough to tell which row s.row()
    // points at.
    for (int row = 0; row < 200; ++row) pixels[static_cast<size_t>(row * 320)] = static_cast<uint32_t>(row);
    f.adopt(pixels);
    SourceImage s = frameSource(f);
    EXPECT_EQ(s.width, 320);
    EXPECT_EQ(s.height, 200);
    EXPECT_EQ(s.row(199)[0], 199u);

    // Rows anywhere in memory, as the machine's frames have them.
    Frame scattered = f;
    std::vector<uint32_t> elsewhere(320, 4242);
    scattered.setRow(7, elsewhere.data());
    s = frameSource(scattered);
    EXPECT_EQ(s.row(7)[0], 4242u);
    // Redirecting row 7 must leave its neighbours where they were.
    EXPECT_EQ(s.row(8)[0], 8u);

    // No size is set, so this relies on a fresh Frame describing 720x400. The last pixel of the
    // last row is read to check both dimensions.
    Frame text;
    text.adopt(std::vector<uint32_t>(720 * 400, 7));
    s = frameSource(text);
    EXPECT_EQ(s.width, 720);
    EXPECT_EQ(s.height, 400);
    EXPECT_EQ(s.row(399)[719], 7u);

    Frame torn;  // fewer pixels than its rows: nothing to show
    torn.width = 320;
    torn.rows = 200;
    torn.adopt(std::vector<uint32_t>(320 * 199, 1));
    // A height of 0 is how frameSource() reports a frame it cannot show, so callers have to allow
    // for an empty source.
    EXPECT_EQ(frameSource(torn).height, 0);
}

TEST(Scaler, ScaleRowsRewritesExactlyTheRowsTheSourceRowsReach) {
    const Size s{320, 200};
    for (Size d : {Size{960, 720}, Size{1440, 1080}, Size{333, 250}}) {
        for (ScaleFilter f : {ScaleFilter::Sharp, ScaleFilter::Nearest}) {
            const Scaler scaler(s.w, s.h, d.w, d.h, f);
            std::vector<uint32_t> src = stripes(s.w, s.h, true);
            const SourceImage img{src.data(), s.w, s.h, s.w};
            std::vector<uint32_t> before(static_cast<size_t>(d.w * d.h));
            scaler.scale(img, before.data(), d.w);

            // Change source rows 50..59, then rescale only those.
            for (int y = 50; y < 60; ++y)
                std::fill_n(src.begin() + y * s.w, s.w, 0x00ABCDEFu);
            // Starting from the old picture means that a row scaleRows() fails to refresh keeps
            // its old pixels and shows up against the full scaling.
            std::vector<uint32_t> partial = before;
            scaler.scaleRows(img, partial.data(), d.w, 50, 60);
            std::vector<uint32_t> full(before.size());
            scaler.scale(img, full.data(), d.w);
            EXPECT_EQ(partial, full) << d.w;

            const auto [first, last] = scaler.outputRows(50, 60);
            for (int y = 0; y < d.h; ++y) {
                const bool changed = !std::equal(full.begin() + y * d.w, full.begin() + (y + 1) * d.w,
                                                 before.begin() + y * d.w);
                // The range is half open and tested both ways: rows inside must have changed, so
                // it is not too wide, and rows outside must not have, so it is not too narrow.
                EXPECT_EQ(changed, y >= first && y < last) << "output row " << y;
            }
            EXPECT_EQ(scaler.outputRows(0, s.h), std::make_pair(0, d.h));
            // An empty source range gives (0, 0) wherever it lies, not an empty range at the
            // matching output position.
            EXPECT_EQ(scaler.outputRows(5, 5), std::make_pair(0, 0));
        }
    }
}

// An 8-bit plane (a video frame's Y, Cb or Cr) scales as that channel of a whole picture does.
TEST(Scaler, PlanesScaleLikeTheChannelsOfAPicture) {
    const Size s{320, 200};
    std::vector<uint32_t> src(static_cast<size_t>(s.w * s.h));
    // Multiplying by a large odd constant scatters the values, so neighbouring pixels differ in
    // all channels while each run gets the same picture.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFFu;
    for (Size d : {Size{1440, 1080}, Size{720, 540}, Size{333, 250}}) {
        for (ScaleFilter f : {ScaleFilter::Sharp, ScaleFilter::Nearest}) {
            const Scaler scaler(s.w, s.h, d.w, d.h, f);
            std::vector<uint32_t> rgb(static_cast<size_t>(d.w * d.h));
            scaler.scale({src.data(), s.w, s.h, s.w}, rgb.data(), d.w);
            for (int shift : {16, 8, 0}) {
                std::vector<uint8_t> plane(src.size()), out(rgb.size(), 0);
                for (size_t i = 0; i < src.size(); ++i) plane[i] = static_cast<uint8_t>(src[i] >> shift);
                scaler.scalePlane(plane.data(), s.w, out.data(), d.w);
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_EQ(out[i], static_cast<uint8_t>(rgb[i] >> shift)) << d.w << " pixel " << i;
                // Rows 20..29 alone touch only the output rows they reach.
                std::vector<uint8_t> partial(rgb.size(), 7);
                scaler.scalePlane(plane.data(), s.w, partial.data(), d.w, 20, 30);
                const auto [first, last] = scaler.outputRows(20, 30);
                for (int y = 0; y < d.h; ++y) {
                    const size_t i = static_cast<size_t>(y * d.w + d.w / 2);
                    ASSERT_EQ(partial[i], y >= first && y < last ? out[i] : 7) << "row " << y;
                }
            }
        }
    }
}

// Every output pixel is its taps' mix, whichever way the scaler takes to it
// (whole horizontal scales skip the column taps): the two agree to the bit.
TEST(Scaler, EveryPixelIsItsTapsMix) {
    // The reference for one blend: w parts of a and 256 - w parts of b, with 128 added to round to
    // nearest. For 255 and 0 at weight 64 that is (16320 + 128) >> 8 = 64.
    auto mix = [](uint32_t a, uint32_t b, int w) {
        uint32_t out = 0;
        for (int shift : {0, 8, 16}) {
            const int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
            out |= static_cast<uint32_t>((ca * w + cb * (256 - w) + 128) >> 8) << shift;
        }
        return out;
    };
    // 720 to 960 is the one width here that is not scaled by a whole number. The widths 321, 322
    // and 5 are not multiples of 4, so code that handles pixels in groups would also meet a
    // remainder.
    const Case cases[] = {{{320, 200}, {960, 720}}, {{320, 200}, {640, 480}},  {{320, 200}, {1280, 960}},
                          {{321, 200}, {963, 720}}, {{322, 200}, {1288, 966}}, {{720, 400}, {960, 720}},
                          {{320, 200}, {1920, 1440}}, {{5, 3}, {15, 9}}};
    for (const Case& c : cases) {
        for (ScaleFilter f : {ScaleFilter::Sharp, ScaleFilter::Nearest}) {
            std::vector<uint32_t> src(static_cast<size_t>(c.src.w * c.src.h));
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
            const Scaler scaler(c.src.w, c.src.h, c.dst.w, c.dst.h, f);
            const std::vector<uint32_t> out = run(src, c.src, c.dst, f);
            auto at = [&](int x, int y) { return src[static_cast<size_t>(y * c.src.w + x)]; };
            auto across = [&](int y, const Scaler::Tap& t) {
                // The test for 256 is needed for more than speed: at the last column first + 1
                // would be the next row's pixel, or lie past the end of src.
                return t.weight == 256 ? at(t.first, y) : mix(at(t.first, y), at(t.first + 1, y), t.weight);
            };
            int wrong = 0;
            for (int y = 0; y < c.dst.h; ++y) {
                const Scaler::Tap r = scaler.rowTaps()[static_cast<size_t>(y)];
                for (int x = 0; x < c.dst.w; ++x) {
                    const Scaler::Tap t = scaler.columnTaps()[static_cast<size_t>(x)];
                    const uint32_t a = across(r.first, t);
                    // Columns are mixed first and rows second, with rounding after each step.
                    // Swapping the order could change the lowest bit, and the comparison is exact.
                    const uint32_t want = r.weight == 256 ? a : mix(a, across(r.first + 1, t), r.weight);
                    // Mismatches are counted and reported once, since a 1920x1440 case has over
                    // 2.7 million pixels that could each print a failure.
                    wrong += out[static_cast<size_t>(y * c.dst.w + x)] != want;
                }
            }
            EXPECT_EQ(wrong, 0) << c.src.w << "x" << c.src.h << " to " << c.dst.w << "x" << c.dst.h << " filter "
                                << static_cast<int>(f);
            // Streamed stores, into an aligned and a misaligned window: the same pixels.
            Scaler streamed(c.src.w, c.src.h, c.dst.w, c.dst.h, f);
            streamed.setStreamingStores(true);
            const SourceImage image{src.data(), c.src.w, c.src.h, c.src.w};
            // Vector stores that bypass the cache need aligned addresses. A skew of one pixel
            // moves the start by four bytes, so the two windows cannot both have the same 16-byte
            // alignment.
            for (const size_t skew : {size_t{0}, size_t{1}}) {
                // The four spare pixels make room for the skew, so the shifted picture still ends
                // inside the buffer.
                std::vector<uint32_t> window(static_cast<size_t>(c.dst.w * c.dst.h) + 4, 0);
                streamed.scale(image, window.data() + skew, c.dst.w);
                EXPECT_TRUE(std::equal(out.begin(), out.end(), window.begin() + static_cast<ptrdiff_t>(skew)))
                    << "streamed, " << c.src.w << "x" << c.src.h << " to " << c.dst.w << "x" << c.dst.h << " skew "
                    << skew;
            }
        }
    }
}

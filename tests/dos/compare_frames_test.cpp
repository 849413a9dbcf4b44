// SPDX-License-Identifier: GPL-3.0-or-later
// The frame test's matching of DOSBox's frames to Retrace's refreshes, on
// made-up sequences: an offset may change only where a still picture is held
// for a different number of refreshes, by at most the allowed amount; and the
// one difference of a frame's colours DOSBox may show.
#include <gtest/gtest.h>

#include <array>

#include "dos/dosbox_harness.hpp"

namespace dostest {
namespace {

// The end is left out: range(4, 250) gives 246 values, each different from the one before, which
// stands for a moving picture.
std::vector<uint64_t> range(uint64_t from, uint64_t to) {
    std::vector<uint64_t> v;
    for (uint64_t i = from; i < to; ++i) v.push_back(i);
    return v;
}
std::vector<uint64_t> operator+(std::vector<uint64_t> a, const std::vector<uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<uint64_t> still(uint64_t frame, size_t n) { return std::vector<uint64_t>(n, frame); }

struct Case {
    const char* name;
    std::vector<uint64_t> retrace, dos;
    int alignment;
    std::vector<Shift> shifts;
    std::vector<size_t> mismatches;
};

TEST(CompareFrames, OffsetsChangeOnlyInsideStills) {
    const auto ret = range(0, 300);
    const auto paused = range(0, 100) + still(100, 10) + range(101, 300);
    // In paused, picture 100 fills refreshes 100 to 109. Held for twelve frames from DOSBox frame
    // 95, it still shows at frame 105, where alignment 5 points to refresh 110 and picture 101,
    // hence the shift {105, 0, -2}. Held for seven, it gives way to 101 at frame 102, which stands
    // against refresh 107, three short of 110, hence {102, 0, 3}.
    const Case cases[] = {
        {"the same from the fourth refresh", ret, range(4, 250), 4, {}, {}},
        {"a still held two refreshes longer", paused, range(5, 100) + still(100, 12) + range(101, 250), 5,
         {{105, 0, -2}}, {}},
        {"a still held three refreshes shorter", paused, range(5, 100) + still(100, 7) + range(101, 250), 5,
         {{102, 0, 3}}, {}},
        {"a refresh left out where the picture moves", ret, range(4, 150) + range(151, 250), 4, {},
         range(146, 245)},
        {"one frame differs", ret, range(4, 50) + std::vector<uint64_t>{9999} + range(51, 250), 4, {}, {46}},
        {"a still held six refreshes longer: beyond the tick phase", paused,
         range(5, 100) + still(100, 16) + range(101, 250), 5, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameComparison r = compareFrames(c.dos, c.retrace, c.dos.size(), 8, 4);
        EXPECT_EQ(r.alignment, c.alignment);
        EXPECT_EQ(r.compared, c.dos.size());
        EXPECT_EQ(r.matched + r.mismatches.size(), r.compared);
        // Here the offset goes to -2 at frame 105 and to -4 at frame 107, then has reached the
        // allowed four, so frames mismatch from 109 on. The empty lists of this case are not
        // expected results; it asks only for some mismatch.
        if (std::string(c.name).find("beyond") != std::string::npos) {
            EXPECT_FALSE(r.mismatches.empty());
            continue;
        }
        ASSERT_EQ(r.shifts.size(), c.shifts.size());
        for (size_t i = 0; i < c.shifts.size(); ++i) {
            EXPECT_EQ(r.shifts[i].frame, c.shifts[i].frame);
            EXPECT_EQ(r.shifts[i].from, c.shifts[i].from);
            EXPECT_EQ(r.shifts[i].to, c.shifts[i].to);
        }
        EXPECT_EQ(r.mismatches, c.mismatches);
    }
}

// Rows as hashes: the refresh's own rows are 1000 + y, the next refresh's
// differ from them in the first kChanged rows (the DAC writes' colours; all
// but row 2) and in the band's rows.
TEST(CompareFrames, OnlyTheFirstRowsMayShowTheColoursTheFrameEndedWith) {
    using Rows = std::array<uint64_t, kHeight>;
    constexpr int kChanged = 20, kBand = 157;
    Rows refresh{}, next{};
    for (int y = 0; y < kHeight; ++y) {
        refresh[size_t(y)] = 1000 + uint64_t(y);
        next[size_t(y)] = refresh[size_t(y)] + (y < kChanged || y >= kBand ? 5000 : 0);
    }
    next[2] = refresh[2];  // a row whose colours the writes left as they were
    auto dos = [&](int fromNext, std::initializer_list<std::pair<int, uint64_t>> other = {}) {
        Rows r = refresh;
        for (int y = 0; y < fromNext; ++y) r[size_t(y)] = next[size_t(y)];
        for (const auto& [y, v] : other) r[size_t(y)] = v;
        return r;
    };
    const struct {
        const char* name;
        Rows dos;
        int rows;
    } cases[] = {
        {"the first rows in the later colours", dos(5), 5},
        {"as far as the bound", dos(kMaxLaterColourRows), kMaxLaterColourRows},
        {"further", dos(kMaxLaterColourRows + 1), 0},
        {"down to a row the writes left as it was", dos(3), 2},
        {"the very frame", dos(0), 0},
        {"the later colours and a row below differing", dos(5, {{100, 7}}), 0},
        {"a row in the middle differing", dos(0, {{100, 7}}), 0},
        {"the first rows differing otherwise", dos(0, {{0, 7}, {1, 8}}), 0},
        {"the first rows in the later colours and one of them otherwise", dos(5, {{3, 7}}), 0},
        {"the next refresh in every row: a refresh early", next, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rowsInLaterColours(c.dos.data(), refresh.data(), next.data()), c.rows);
    }
}

}  // namespace
}  // namespace dostest

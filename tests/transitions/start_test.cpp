// SPDX-License-Identifier: GPL-3.0-or-later
#include "transitions/start.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "helpers/video_ops.hpp"
#include "palette/show_bench.hpp"

namespace retrace {
namespace {

using FontPlane = std::array<uint8_t, kFontPlaneBytes>;

// Members are built in declaration order, so holder must stay above image, which binds to the
// object it owns.
struct StartTransitionTest : ::testing::Test {
    std::unique_ptr<IntroImage> holder = std::make_unique<IntroImage>();
    IntroImage& image = *holder;
    Machine pc;
    void SetUp() override {
        setAsBuiltSettings(image);
        pc.bootToDos("RETRACE");
    }

    // Returns a copy of the font bytes at the start of plane 2, so a snapshot taken before a
    // transition can be compared with one taken after it.
    FontPlane fontPlane() {
        FontPlane plane{};
        std::copy_n(pc.plane(2).begin(), kFontPlaneBytes, plane.begin());
        return plane;
    }
};

// The expected font after a number of passes. Each byte shifts on its own: the bit pushed out is
// lost and a zero comes in, so eight passes blank any pattern.
FontPlane shifted(FontPlane plane, bool right, int passes) {
    for (auto& b : plane) {
        for (int i = 0; i < passes; ++i) b = static_cast<uint8_t>(right ? b >> 1 : b << 1);
    }
    return plane;
}

TEST_F(StartTransitionTest, FontSlidesMoveEveryPatternOnePixelAPassUntilBlank) {
    for (bool right : {true, false}) {
        SCOPED_TRACE(right ? "right" : "left");
        Machine machine;
        machine.bootToDos("RETRACE");
        // Row 0 of 'A' made 81h: both edge pixels lit.
        FontPlane start{};
        readFontPlane(machine, start.data());
        start[32 * 'A'] = 0x81;
        writeFontPlane(machine, start.data());
        // Taken after the font write, so the comparison below covers the slide alone.
        const auto screenBefore = machine.screenBytes();

        // Between two writes of the plane lie at least one tick, several refreshes:
        // every pass's result is seen whole.
        std::vector<int> passesSeen;
        test::RefreshWatcher watcher([&](const Frame&) {
            FontPlane now{};
            std::copy_n(machine.plane(2).begin(), kFontPlaneBytes, now.begin());
            // The lowest matching k wins, and repeats of the last one are dropped, so many
            // refreshes within a delay give one entry. A plane that matches no k, such as a
            // half-written one, adds nothing.
            for (int k = 0; k <= 8; ++k) {
                if (now == shifted(start, right, k)) {
                    if (passesSeen.empty() || passesSeen.back() != k) passesSeen.push_back(k);
                    break;
                }
            }
        });
        machine.setObserver(&watcher);
        const Picos t0 = machine.now();
        (right ? fontShiftRight : fontShiftLeft)(image, machine);
        machine.setObserver(nullptr);
        // The last pass's write ends the call, before the next refresh.
        FontPlane after{};
        std::copy_n(machine.plane(2).begin(), kFontPlaneBytes, after.begin());
        if (after == shifted(start, right, 8) && passesSeen.back() != 8) passesSeen.push_back(8);

        EXPECT_EQ(passesSeen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
        // Checks the helper itself: 81h shifted right gives 40h, and shifted left gives 102h, cut
        // to 02h in a byte.
        EXPECT_EQ(shifted(start, right, 1)[32 * 'A'], right ? 0x40 : 0x02);
        EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](uint8_t b) { return b == 0; }));
        // The characters and attributes stay; text addressing is back.
        EXPECT_EQ(machine.screenBytes(), screenBefore);
        EXPECT_EQ(machine.graphics(6), 0x0E);
        // Eight delays of two tick changes: more than one and at most two tick periods each.
        const double seconds = static_cast<double>(machine.now() - t0) / kPicosPerSecond;
        // A delay starts partway through a tick, so its first change comes early and its second a
        // full period later. Eight give 0.44 to 0.88 s; the extra 4 ms a pass raises the upper
        // limit to about 0.91 s.
        EXPECT_GT(seconds, 8 * 0.0549);
        EXPECT_LT(seconds, 8 * (2 * 0.0550 + 0.004));
    }
}

TEST_F(StartTransitionTest, EntryOneFadesTheTextPaletteToBlack) {
    image.startTransition = 1;
    const auto font = fontPlane();
    runStartTransition(image, pc);
    EXPECT_EQ(test::dacSum(pc.dac()), 0);
    EXPECT_EQ(fontPlane(), font);
}

TEST_F(StartTransitionTest, EntryZeroAndSettingsOutsideTheTableChangeNothing) {
    for (int8_t setting : {int8_t{0}, int8_t{4}, int8_t{-1}, int8_t{127}, int8_t{-128}}) {
        // A fresh machine for each setting keeps one setting's effects from reaching the next
        // check.
        Machine machine;
        machine.bootToDos("RETRACE");
        image.startTransition = setting;
        const auto dac = machine.dac();
        const auto screen = machine.screenBytes();
        const auto font = machine.plane(2);
        const Picos t0 = machine.now();
        runStartTransition(image, machine);
        EXPECT_EQ(machine.dac(), dac) << int{setting};
        EXPECT_EQ(machine.screenBytes(), screen);
        EXPECT_EQ(machine.plane(2), font);
        // Equal clocks show that the fallback spends no emulated time, not even a wait for a
        // retrace.
        EXPECT_EQ(machine.now(), t0);
        EXPECT_EQ(startTransitionEntry(setting), 0);
    }
    // 3 still maps to itself while 4 above falls back to 0, which pins the table's upper end.
    EXPECT_EQ(startTransitionEntry(3), 3);
}

}  // namespace
}  // namespace retrace

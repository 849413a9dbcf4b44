// SPDX-License-Identifier: GPL-3.0-or-later
#include "transitions/picture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "palette/show_bench.hpp"

namespace retrace {
namespace {

// The order in which an entry writes the 64000 pixels, and the pixels per step.
struct RevealOrder {
    std::vector<int> offsets;
    // Pixels written between two waits; the offsets are grouped in runs of this length, one run
    // for each step.
    int unit = 0;
};

// Builds the expected order independently of the transitions, so the tests compare two separate
// descriptions of the same wipe. Each order must list all 64000 offsets once, since shownPrefix
// walks the whole list.
RevealOrder orderOf(int entry) {
    RevealOrder order;
    auto pixel = [&](int x, int y) { order.offsets.push_back(y * 320 + x); };
    auto rowLeftToRight = [&](int y) { for (int x = 0; x < 320; ++x) pixel(x, y); };
    auto column = [&](int x) { for (int y = 0; y < 200; ++y) pixel(x, y); };
    // The two columns advance together, left pixel then right pixel on each row. The row pairs
    // below differ: they finish one row before starting the other.
    auto columnPair = [&](int left, int right) {
        for (int y = 0; y < 200; ++y) {
            pixel(left, y);
            pixel(right, y);
        }
    };
    switch (entry) {
        case 1:
            order.unit = 320;
            // Both loops run backwards, so this is the exact reverse of memory order, starting at
            // offset 199 * 320 + 319 = 63999.
            for (int y = 199; y >= 0; --y) for (int x = 319; x >= 0; --x) pixel(x, y);
            break;
        case 2:
            order.unit = 320;
            for (int y = 0; y < 200; ++y) rowLeftToRight(y);
            break;
        case 3:
            order.unit = 200;
            for (int x = 319; x >= 0; --x) column(x);
            break;
        case 4:
            order.unit = 200;
            for (int x = 0; x < 320; ++x) column(x);
            break;
        case 5:
            order.unit = 640;
            // The pairs close in from the edges: rows 0 and 199, then 1 and 198, and at k = 99 the
            // middle rows 99 and 100.
            for (int k = 0; k < 100; ++k) { rowLeftToRight(k); rowLeftToRight(199 - k); }
            break;
        case 6:
            order.unit = 640;
            for (int k = 0; k < 100; ++k) { rowLeftToRight(99 - k); rowLeftToRight(100 + k); }
            break;
        case 7:
            order.unit = 400;
            for (int k = 0; k < 160; ++k) columnPair(k, 319 - k);
            break;
        case 8:
            order.unit = 400;
            // Starts at the middle columns 159 and 160 and ends at the edges, 0 and 319.
            for (int k = 0; k < 160; ++k) columnPair(159 - k, 160 + k);
            break;
        default:
            // The instant reveal counts as a single step of the whole screen in memory order.
            order.unit = 64000;
            for (int i = 0; i < 64000; ++i) order.offsets.push_back(i);
    }
    return order;
}

// How many pixels of the order the screen shows, if what it shows is exactly a
// first part of the order (picture there, colour 0 everywhere else); -1 if not.
int shownPrefix(const std::vector<uint8_t>& screen, const IntroImage& image, const RevealOrder& order) {
    // A pixel counts as drawn when it is not colour 0, so the picture must hold no pixel of colour
    // 0 and the screen must start out empty. The second loop then checks the drawn part against
    // the picture and the rest against 0, so a pixel written out of turn gives -1.
    int n = 0;
    while (n < 64000 && screen[order.offsets[n]] != 0) ++n;
    for (int i = 0; i < 64000; ++i) {
        const int at = order.offsets[i];
        const uint8_t expected = i < n ? image.picturePixels[at] : 0;
        if (screen[at] != expected) return -1;
    }
    return n;
}

// The bench of the fixture serves tests that need one machine. Tests that loop over entries make a
// new bench each time, because a wipe can be followed only on a screen that is still colour 0.
struct PictureTransitionTest : ::testing::Test {
    test::ShowBench bench;
    IntroImage& image = *bench.image;
    Machine& pc = bench.pc;
    void SetUp() override {
        test::fillTestPicture(image);
        test::allSlotsOff(image);
    }
};

// Steps by entry, with the instant reveal at index 0. Steps times unit gives 64000 for each entry,
// for example 200 * 320 for rows and 160 * 400 for column pairs.
const int kSteps[] = {1, 200, 200, 320, 320, 100, 100, 160, 160};

TEST_F(PictureTransitionTest, EachWipeDrawsInItsOrderOneUnitAStep) {
    for (int entry = 1; entry <= 8; ++entry) {
        SCOPED_TRACE("entry " + std::to_string(entry));
        test::ShowBench run;
        test::fillTestPicture(*run.image);
        test::allSlotsOff(*run.image);
        // All 256 colours cycle: each step's cycling outlasts the retrace, so the
        // step's two waits end in different retraces and no refresh sees two steps.
        test::setSlot(*run.image, 0, 10, 9, 0, 0);
        const RevealOrder order = orderOf(entry);
        std::vector<int> shownAtRefresh;
        test::RefreshWatcher watcher([&](const Frame&) {
            shownAtRefresh.push_back(shownPrefix(run.pc.screenBytes(), *run.image, order));
        });
        run.pc.setObserver(&watcher);
        const uint64_t before = run.pc.refreshes();
        pictureTransitions[entry](*run.image, run.pc);
        // The watcher holds references to locals and is destroyed before the machine, so it is
        // detached as soon as the wipe returns; this also keeps later refreshes out of the list.
        run.pc.setObserver(nullptr);

        const int steps = kSteps[entry];
        EXPECT_EQ(shownPrefix(run.pc.screenBytes(), *run.image, order), 64000);
        const uint64_t refreshes = run.pc.refreshes() - before;
        EXPECT_GE(refreshes, static_cast<uint64_t>(steps));
        // Each step waits twice and so can span at most two refreshes, with one more for the
        // refresh under way at the start: 200 steps may take 200 to 401.
        EXPECT_LE(refreshes, static_cast<uint64_t>(2 * steps + 1));
        // One cycling call a step: the ring of 256 has turned `steps` places.
        EXPECT_EQ(test::dacIdentities(run.pc)[0], (256 - steps % 256) % 256);
        // Every refresh saw whole steps, never more than one more than before.
        int last = 0;
        for (int shown : shownAtRefresh) {
            ASSERT_GE(shown, 0);
            ASSERT_EQ(shown % order.unit, 0);
            // A refresh may repeat the previous count but not skip a step: with row pairs 0, 640,
            // 640, 1280 passes, while 0, 1280 fails. An order broken anywhere shows up as -1 in
            // the first check.
            ASSERT_TRUE(shown == last || shown == last + order.unit) << shown << " after " << last;
            last = shown;
        }
    }
}

TEST_F(PictureTransitionTest, WithinAStepPixelsGoInTheEntrysOrder) {
    const Picos byteCost = pc.profile().videoMemoryByte;
    for (int entry = 1; entry <= 8; ++entry) {
        const RevealOrder order = orderOf(entry);
        // 0.5125 of a column-pair step is 205 bytes: the halt falls between
        // the two pixels of a row.
        for (double fraction : {0.3, 0.5125, 0.75}) {
            SCOPED_TRACE("entry " + std::to_string(entry) + " at " + std::to_string(fraction));
            test::ShowBench run;
            test::fillTestPicture(*run.image);
            test::allSlotsOff(*run.image);
            const auto bytes = static_cast<Picos>(std::lround(fraction * order.unit));
            // The halt is timed from the call at the cost of one video byte each, so 0.3 of a
            // 320-pixel row is 96 bytes. It lands inside the first step only because the step
            // writes its pixels before it waits.
            run.pc.haltAt(run.pc.now() + bytes * byteCost);
            EXPECT_THROW(pictureTransitions[entry](*run.image, run.pc), MachineHalted);
            const int shown = shownPrefix(run.pc.screenBytes(), *run.image, order);
            // Strictly between 0 and a full unit proves that the halt cut the step in two; a
            // prefix of that length can match only if the pixels were written one by one in the
            // listed order.
            EXPECT_GT(shown, 0);
            EXPECT_LT(shown, order.unit);
        }
    }
}

TEST_F(PictureTransitionTest, RowsTopDownShowsOnlyTheRowsAboveStepK) {
    // Halt just after the copy of step k: rows 0 to k show, the rest is colour 0;
    // after step k, before step k + 1 copies, rows 0 to k - 1.
    test::setSlot(image, 0, 10, 9, 0, 0);
    std::vector<int> rowsAtRefresh;
    test::RefreshWatcher watcher([&](const Frame&) {
        const auto screen = pc.screenBytes();
        // Rows are counted by their last column, which is written last when a row goes left to
        // right, so a row half drawn is not counted and then fails the comparison below.
        int rows = 0;
        while (rows < 200 && screen[rows * 320 + 319] != 0) ++rows;
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 320; ++x) {
                // A failed ASSERT returns from the lambda alone; the wipe carries on, and the
                // refresh is missing from rowsAtRefresh.
                ASSERT_EQ(screen[y * 320 + x], y < rows ? image.picturePixels[y * 320 + x] : 0);
            }
        }
        rowsAtRefresh.push_back(rows);
    });
    pc.setObserver(&watcher);
    revealRowsTopDown(image, pc);
    pc.setObserver(nullptr);
    // Rows appear one per step and every count from 1 to 200 is seen.
    for (int k = 1; k <= 200; ++k) {
        // A search and not a comparison of lists, since the same count may be seen at more than
        // one refresh.
        EXPECT_NE(std::find(rowsAtRefresh.begin(), rowsAtRefresh.end(), k), rowsAtRefresh.end()) << k;
    }
}

TEST_F(PictureTransitionTest, InstantRevealCopiesWithTheDisplayBlankedAndNoWait) {
    // Time for half of the 64000 bytes, so the halt falls in the middle of the copy, while the
    // display must be off.
    pc.haltAt(pc.now() + 32000 * pc.profile().videoMemoryByte);
    EXPECT_THROW(revealInstant(image, pc), MachineHalted);
    EXPECT_TRUE(pc.displayBlanked());

    test::ShowBench run;
    test::fillTestPicture(*run.image);
    // With this slot a single cycling call would turn all 256 colours, so the unchanged DAC
    // checked below proves that none was made.
    test::setSlot(*run.image, 0, 10, 9, 0, 0);
    const uint64_t refreshesBefore = run.pc.refreshes();
    // Sequencer register 1 holds the screen-off bit; the reveal must put back the whole register,
    // not just turn the display on.
    const uint8_t clocking = run.pc.sequencer(1);
    revealInstant(*run.image, run.pc);
    EXPECT_FALSE(run.pc.displayBlanked());
    EXPECT_EQ(run.pc.sequencer(1), clocking);
    EXPECT_LE(run.pc.refreshes() - refreshesBefore, 1u);
    EXPECT_EQ(test::dacIdentities(run.pc), test::identityOrder());  // no cycling call
    const auto screen = run.pc.screenBytes();
    EXPECT_TRUE(std::equal(screen.begin(), screen.end(), run.image->picturePixels.begin()));
}

TEST_F(PictureTransitionTest, ACyclingSlotOfSpeed5StepsEveryFifthWipeStep) {
    // A ring of two colours, 100 and 101: after an even number of swaps both are back in place.
    test::setSlot(image, 0, 100, 101, 5, 0);
    revealRowPairsInward(image, pc);  // 100 steps: 20 swaps, back where it began
    EXPECT_EQ(test::dacIdentities(pc), test::identityOrder());
    // 100 steps are a whole number of periods of 5, so the counter ends at 0 and the next wipe
    // starts a fresh period.
    EXPECT_EQ(image.cycleCounter[0], 0);
    // Another 100 steps and 20 swaps, so the DAC is in its original order again when the larger
    // ring starts.
    revealRowPairsOutward(image, pc);
    test::setSlot(image, 0, 10, 9, 5, 0);
    revealColumnPairsInward(image, pc);  // 160 steps: 32 turns of the ring
    EXPECT_EQ(test::dacIdentities(pc)[0], 256 - 32);
}

TEST(ClearExitPicture, KeepsThePictureOnlyForTheAnimatedFade) {
    auto image = std::make_unique<IntroImage>();
    // Takes in both neighbours of 10, and values outside the table, negative ones included: they
    // must clear the picture like the wipes do.
    for (int8_t index : {int8_t{0}, int8_t{1}, int8_t{8}, int8_t{9}, int8_t{11}, int8_t{-1}, int8_t{127}}) {
        test::fillTestPicture(*image);
        const auto palette = image->picturePalette;
        clearExitPicture(*image, index);
        EXPECT_TRUE(std::all_of(image->picturePixels.begin(), image->picturePixels.end(),
                                [](uint8_t p) { return p == 0; }))
            << int{index};
        // Only the pixels are cleared; the palette must stay, as the fade at the exit still reads
        // colour 0 from it.
        EXPECT_EQ(image->picturePalette, palette);
    }
    test::fillTestPicture(*image);
    const auto pixels = image->picturePixels;
    clearExitPicture(*image, 10);
    EXPECT_EQ(image->picturePixels, pixels);
}

TEST_F(PictureTransitionTest, AtTheExitTheWipesDrawColour0) {
    for (int entry : {0, 1, 7}) {
        test::ShowBench run;
        test::fillTestPicture(*run.image);
        test::allSlotsOff(*run.image);
        // Without a picture on the screen the final check would pass even if the exit transition
        // drew nothing.
        pictureTransitions[0](*run.image, run.pc);  // the picture is on the screen
        run.image->exitTransition = static_cast<int8_t>(entry);
        // This must come before the transition: the wipes copy picturePixels to the screen, and
        // they erase it only because those pixels are now 0.
        clearExitPicture(*run.image, run.image->exitTransition);
        runExitTransition(*run.image, run.pc);
        const auto screen = run.pc.screenBytes();
        EXPECT_TRUE(std::all_of(screen.begin(), screen.end(), [](uint8_t p) { return p == 0; })) << entry;
    }
}

TEST_F(PictureTransitionTest, FadeInAtTheExitWithABlackColour0ShowsBlackThroughout) {
    pictureTransitions[0](image, pc);
    // After the clearing the whole screen is colour 0, so the fade shows just this one palette
    // entry; any other value here would light the screen as the fade brings it up.
    image.picturePalette[0] = image.picturePalette[1] = image.picturePalette[2] = 0;
    image.exitTransition = 9;
    clearExitPicture(image, image.exitTransition);
    int litRefreshes = 0;
    int refreshes = 0;
    test::RefreshWatcher watcher([&](const Frame& frame) {
        // The refresh under way at the call may still show the picture.
        if (++refreshes == 1) return;
        const std::vector<uint32_t> shown = frame.picture();
        if (std::any_of(shown.begin(), shown.end(), [](uint32_t p) { return p != 0; })) {
            ++litRefreshes;
        }
    });
    pc.setObserver(&watcher);
    runExitTransition(image, pc);
    pc.setObserver(nullptr);
    // Guards the next check, which would also hold if the fade ended at once and hardly any
    // refresh had been watched.
    EXPECT_GT(refreshes, 60);
    EXPECT_EQ(litRefreshes, 0);
}

TEST(TransitionSettings, OutOfRangeSettingsFallBack) {
    struct Case {
        int8_t setting;
        int intro;
        int exit;
    };
    // The two tables differ at 10 alone: the exit has its own entry there, while the intro falls
    // back to the fade-in at 9. Anything below 0 or above 10 gives entry 0, tried up to both ends
    // of int8_t.
    const Case cases[] = {{0, 0, 0},   {1, 1, 1},    {8, 8, 8},      {9, 9, 9},       {10, 9, 10},
                          {11, 0, 0},  {127, 0, 0},  {-1, 0, 0},     {-128, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(introTransitionEntry(c.setting), c.intro) << int{c.setting};
        EXPECT_EQ(exitTransitionEntry(c.setting), c.exit) << int{c.setting};
    }
}

TEST_F(PictureTransitionTest, AnIntroSettingOf10FadesThePictureIn) {
    image.introTransition = 10;
    runIntroTransition(image, pc);
    // The fade must finish on the exact palette, not near it, and the pixels must be in place too:
    // a fade that left out either would fail one of the two comparisons.
    const auto dac = pc.dac();
    EXPECT_TRUE(std::equal(dac.begin(), dac.end(), image.picturePalette.begin()));
    const auto screen = pc.screenBytes();
    EXPECT_TRUE(std::equal(screen.begin(), screen.end(), image.picturePixels.begin()));
}

TEST_F(PictureTransitionTest, AnIntroSettingOutsideTheTableRevealsAtOnce) {
    for (int8_t setting : {int8_t{11}, int8_t{-5}}) {
        test::ShowBench run;
        test::fillTestPicture(*run.image);
        run.image->introTransition = setting;
        const uint64_t before = run.pc.refreshes();
        runIntroTransition(*run.image, run.pc);
        // At most one refresh passes, which tells the instant reveal from a wipe: the shortest of
        // those takes 100 steps and at least as many refreshes.
        EXPECT_LE(run.pc.refreshes() - before, 1u);
        const auto screen = run.pc.screenBytes();
        EXPECT_TRUE(std::equal(screen.begin(), screen.end(), run.image->picturePixels.begin())) << int{setting};
    }
}

}  // namespace
}  // namespace retrace

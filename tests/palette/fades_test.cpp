// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/fades.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "palette/cycling.hpp"
#include "palette/show_bench.hpp"
#include "scroller/band.hpp"

namespace retrace {
namespace {

// As in the cycling tests, all slots start off, so a palette change comes from the fade unless a
// test sets a slot itself.
struct FadeTest : ::testing::Test {
    test::ShowBench bench;
    IntroImage& image = *bench.image;
    Machine& pc = bench.pc;
    void SetUp() override { test::allSlotsOff(image); }

    std::array<uint8_t, 3> colour(int i) const {
        const auto dac = pc.dac();
        return {dac[3 * i], dac[3 * i + 1], dac[3 * i + 2]};
    }
};

TEST_F(FadeTest, FadeOutTakesOneUnitAStepAndStopsAtZero) {
    pc.setDacColour(5, 40, 0, 63);
    // A component is at most 63, so 64 steps include one with everything already black. The zero
    // green component checks from the first step that nothing wraps below zero.
    for (int step = 1; step <= 64; ++step) {
        fadeOutStep(image, pc);
        const std::array<uint8_t, 3> expected{static_cast<uint8_t>(std::max(40 - step, 0)), 0,
                                              static_cast<uint8_t>(std::max(63 - step, 0))};
        ASSERT_EQ(colour(5), expected) << "step " << step;
    }
    EXPECT_EQ(test::dacSum(pc.dac()), 0);
}

TEST_F(FadeTest, FadeOutWorksOnTheDacAsItStandsAtEachStep) {
    fadeOutStep(image, pc);
    fadeOutStep(image, pc);
    pc.setDacColour(7, 50, 10, 0);
    fadeOutStep(image, pc);
    // 50 and 10 lose one unit, not three: the two steps made before the colour was written must
    // leave no trace in it.
    EXPECT_EQ(colour(7), (std::array<uint8_t, 3>{49, 9, 0}));

    // A rotation between two steps: the rotated colours go on darkening.
    pc.setDacColour(10, 40, 0, 0);
    pc.setDacColour(11, 20, 0, 0);
    test::setSlot(image, 0, 10, 11, 0, 0);
    fadeOutStep(image, pc);
    cyclePalette(image, pc);
    fadeOutStep(image, pc);
    // The first step gives 39 and 19, the rotation swaps them, and the second step takes one more
    // from each: 18 in colour 10 and 38 in colour 11.
    EXPECT_EQ(colour(10)[0], 18);
    EXPECT_EQ(colour(11)[0], 38);
}

TEST_F(FadeTest, AFadeStepLeavesTheReadBackPaletteInPaletteWork) {
    pc.setDacColour(3, 9, 8, 7);
    fadeOutStep(image, pc);
    const auto dac = pc.dac();
    EXPECT_TRUE(std::equal(dac.begin(), dac.end(), image.paletteWork.begin()));
    // Byte 9 is the red of colour 3, which was 9 before the step. So the buffer holds the darkened
    // values, not the ones read at the start.
    EXPECT_EQ(image.paletteWork[9], 8);
}

TEST_F(FadeTest, FadeInReachesEachComponentAtItsValueAndThenHolds) {
    image.picturePalette.fill(0);
    const uint8_t targets[] = {63, 40, 1, 0, 17};
    // Offsets 30 to 34 cover all of colour 10 and two components of colour 11, so components of
    // one colour must stop independently of each other.
    for (int i = 0; i < 5; ++i) image.picturePalette[30 + i] = targets[i];
    for (int i = 0; i < 256; ++i) pc.setDacColour(static_cast<uint8_t>(i), 0, 0, 0);
    for (int step = 1; step <= 63; ++step) {
        fadeInStep(image, pc);
        const auto dac = pc.dac();
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(dac[30 + i], std::min<int>(step, targets[i])) << "step " << step;
        }
    }
    const auto atStep63 = pc.dac();
    EXPECT_TRUE(std::equal(atStep63.begin(), atStep63.end(), image.picturePalette.begin()));
    // One step beyond the longest possible rise must change nothing, so an extra call cannot
    // overshoot the picture's palette.
    fadeInStep(image, pc);
    EXPECT_EQ(pc.dac(), atStep63);
}

TEST_F(FadeTest, FadeInToATargetAbove63SettlesOnWhatTheDacKeeps) {
    image.picturePalette.fill(0);
    image.picturePalette[0] = 70;  // outside the 6-bit range: the DAC would keep 6
    for (int i = 0; i < 256; ++i) pc.setDacColour(static_cast<uint8_t>(i), 0, 0, 0);
    for (int step = 0; step < 64; ++step) fadeInStep(image, pc);
    // The DAC keeps the low six bits, and 70 less 64 is 6. A fade that waited to read back 70
    // would have no end.
    EXPECT_EQ(colour(0)[0], 6);
}

TEST_F(FadeTest, TextFadeOutBlackensTheTextPaletteOneRefreshAStep) {
    Machine text;
    text.bootToDos("RETRACE");
    // A text palette that was black already would let the fade pass without doing anything.
    ASSERT_GT(test::dacSum(text.dac()), 0);
    const uint64_t before = text.refreshes();
    textFadeOut(image, text);
    EXPECT_EQ(test::dacSum(text.dac()), 0);
    // The tolerance of one refresh allows for where in a frame the fade begins.
    EXPECT_NEAR(static_cast<double>(text.refreshes() - before), 64.0, 1.0);
    EXPECT_EQ(text.mode(), 3);
}

TEST_F(FadeTest, FadeInPictureCopiesThePictureUnderABlackPaletteAndBringsItUp) {
    test::fillTestPicture(image);
    int brighterSteps = 0;
    // -1 marks that no frame has been seen yet; the first one only sets the starting sum and is
    // not compared.
    int lastSum = -1;
    test::RefreshWatcher watcher([&](const Frame&) {
        const int sum = test::dacSum(pc.dac());
        if (lastSum >= 0 && sum > lastSum) ++brighterSteps;
        if (lastSum >= 0) {
            EXPECT_GE(sum, lastSum);
        }
        lastSum = sum;
    });
    pc.setObserver(&watcher);
    const uint64_t before = pc.refreshes();
    fadeInPicture(image, pc);
    // The watcher holds references to locals of this test, so it is taken off the machine before
    // anything else runs.
    pc.setObserver(nullptr);

    // A frame counts when its sum has risen, so 63 needs a test palette whose brightest component
    // is 63 and exactly one step between frames.
    EXPECT_EQ(brighterSteps, 63);
    const auto dac = pc.dac();
    EXPECT_TRUE(std::equal(dac.begin(), dac.end(), image.picturePalette.begin()));
    const auto screen = pc.screenBytes();
    EXPECT_TRUE(std::equal(screen.begin(), screen.end(), image.picturePixels.begin()));
    EXPECT_TRUE(pc.interruptsEnabled());
    // One step a refresh, plus the refresh of the picture copy.
    EXPECT_NEAR(static_cast<double>(pc.refreshes() - before), 65.0, 2.0);
}

TEST_F(FadeTest, FadeInPictureHasThePictureOnTheScreenBeforeTheFirstStepWrites) {
    test::fillTestPicture(image);
    // Halt during the first step's read of the DAC: blackening (769 port
    // accesses) and the copy (64000 bytes) are done.
    const auto& cost = pc.profile();
    // 869 is the 769 accesses of the blackening plus 100 more, well short of the 769 a full
    // palette read takes. Using the machine's own costs keeps the moment right if the profile
    // changes.
    pc.haltAt(pc.now() + 869 * cost.portAccess + kPictureBytes * cost.videoMemoryByte);
    EXPECT_THROW(fadeInPicture(image, pc), MachineHalted);
    EXPECT_EQ(test::dacSum(pc.dac()), 0);
    const auto screen = pc.screenBytes();
    EXPECT_TRUE(std::equal(screen.begin(), screen.end(), image.picturePixels.begin()));
}

TEST_F(FadeTest, FadeOutAnimatedRunsSixtyThreeFramesAndEndsBlack) {
    test::fillTestPicture(image);
    for (int i = 0; i < kPictureBytes; ++i) pc.writeByte(0xA000, static_cast<uint16_t>(i), image.picturePixels[i]);
    // A slot that never steps counts the cyclePalette calls.
    test::setSlot(image, 0, 0, 1, 127, 0);
    // A band going down with room for all 63 frames: it moves one row each.
    image.bandTop = 60;
    image.bandY = 61;
    image.bandBottom = kLowestBandRow;
    image.bandMotion = kBandDown;
    fadeOutAnimated(image, pc);
    EXPECT_EQ(image.cycleCounter[0], 63);
    EXPECT_EQ(image.bandY, 61 + 63);
    // 63 steps are enough for black because no DAC component can start higher than 63.
    EXPECT_EQ(test::dacSum(pc.dac()), 0);
    const auto screen = pc.screenBytes();
    // Only the rows above the band are compared, 60 rows or 19200 bytes, since the moving band may
    // change what lies below.
    const int aboveBand = image.bandTop * kScreenWidth;
    EXPECT_TRUE(std::equal(screen.begin(), screen.begin() + aboveBand, image.picturePixels.begin()));
}

}  // namespace
}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/cycling.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/video_ops.hpp"
#include "palette/show_bench.hpp"

namespace retrace {
namespace {

using test::dacIdentities;
using test::identityOrder;

// The range as a ring of colours, taken from the description of the slot: a
// run from first up to last modulo 256; with first == last, the 255 other
// colours starting at first + 1, and colour first itself stays.
std::vector<int> ringOf(uint8_t first, uint8_t last) {
    // The result lists colours in ring order, which rotated() relies on: neighbours in the vector
    // are neighbours in the rotation, and the last entry wraps to the first.
    std::vector<int> ring;
    if (first == last) {
        for (int i = 1; i < 256; ++i) ring.push_back((first + i) % 256);
    } else {
        // The test for last comes after the push, so last itself is included. For 250 to 5 this
        // gives 250..255 and 0..5, 12 colours; for 10 to 9 it goes right round and gives 256.
        for (int c = first;; c = (c + 1) % 256) {
            ring.push_back(c);
            if (c == last) break;
        }
    }
    return ring;
}

// Models one step independently of the code under test. Colours outside the ring keep their old
// value because result starts as a copy; reading from old rather than result stops a moved colour
// from being moved again. For 30..32 going up, 31 takes 30, 32 takes 31 and 30 takes 32.
std::array<int, 256> rotated(const std::array<int, 256>& old, uint8_t first, uint8_t last, bool towardLower) {
    const auto ring = ringOf(first, last);
    const size_t n = ring.size();
    auto result = old;
    for (size_t j = 0; j < n; ++j) {
        // Adding n before subtracting 1 keeps the unsigned index from wrapping below zero when j
        // is 0.
        const size_t from = towardLower ? (j + 1) % n : (j + n - 1) % n;
        result[ring[j]] = old[ring[from]];
    }
    return result;
}

// GoogleTest builds a new fixture for each test, so the DAC starts with identity colours. bench
// must stay declared before image and pc, which refer into it. SetUp turns off the slots that
// ShowBench set as built, so a test sees just the slots it sets.
struct CyclingTest : ::testing::Test {
    test::ShowBench bench;
    IntroImage& image = *bench.image;
    Machine& pc = bench.pc;
    void SetUp() override { test::allSlotsOff(image); }
};

struct RangeCase {
    uint8_t first;
    uint8_t last;
    uint8_t mode;
};

TEST_F(CyclingTest, OneStepOfEveryRangeShapeInBothDirections) {
    const RangeCase cases[] = {
        {208, 216, 1}, {208, 216, 0}, {208, 216, 3}, {208, 216, 255},  // plain range; any mode but 1, 2 goes up
        {250, 5, 0},   {250, 5, 1},                                    // through 255 and on from 0
        {10, 9, 0},    {10, 9, 1},    {0, 255, 0},  {0, 255, 1},        // all 256
        {100, 101, 0}, {100, 101, 1}, {255, 0, 0},  {255, 0, 1},        // two colours swap
        {21, 21, 0},   {21, 21, 1},   {0, 0, 1},    {255, 255, 0},      // first == last: the ring of 255
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("first " + std::to_string(c.first) + " last " + std::to_string(c.last) + " mode " +
                     std::to_string(c.mode));
        // The previous case left the DAC rotated, while the expected order starts from identity.
        test::loadIdentityDac(pc);
        test::setSlot(image, 0, c.first, c.last, 0, c.mode);
        cyclePalette(image, pc);
        // Mode 1 alone moves colours toward lower numbers; 0, 3 and 255 must all match the upward
        // rotation.
        EXPECT_EQ(dacIdentities(pc), rotated(identityOrder(), c.first, c.last, c.mode == 1));
        EXPECT_TRUE(pc.interruptsEnabled());
    }
}

TEST_F(CyclingTest, EqualFirstAndLastKeepsThatColourAndRotatesTheOthers) {
    test::setSlot(image, 0, 21, 21, 0, 0);
    cyclePalette(image, pc);
    const auto ids = dacIdentities(pc);
    EXPECT_EQ(ids[21], 21);
    // The ring runs from 22 round to 20, so going up its first colour, 22, takes the one from its
    // end, 20, and skips over 21.
    EXPECT_EQ(ids[22], 20);
    EXPECT_EQ(ids[0], 255);
    EXPECT_EQ(ids[100], 99);

    test::loadIdentityDac(pc);
    image.cycleMode[0] = 1;
    cyclePalette(image, pc);
    const auto down = dacIdentities(pc);
    EXPECT_EQ(down[21], 21);
    EXPECT_EQ(down[20], 22);
    EXPECT_EQ(down[255], 0);
}

TEST_F(CyclingTest, AsBuiltSlotsRotateTheMessageColoursAndTheLowerColours) {
    setAsBuiltSettings(image);
    cyclePalette(image, pc);
    auto expected = rotated(identityOrder(), 208, 216, false);
    // The two ranges share no colour, so the order of these two rotations does not affect the
    // result.
    expected = rotated(expected, 0, 79, false);
    EXPECT_EQ(dacIdentities(pc), expected);
}

// Which of a run of calls stepped the slot, as a string of 'x' (stepped) and '.'.
std::string stepPattern(IntroImage& image, Machine& pc, int calls) {
    std::string pattern;
    for (int i = 0; i < calls; ++i) {
        // Each call is compared with the DAC just before it, so a step shows only if it changes a
        // colour. Callers use the range 100..101, whose two distinct colours swap on each step.
        const auto before = pc.dac();
        cyclePalette(image, pc);
        pattern += pc.dac() == before ? '.' : 'x';
    }
    return pattern;
}

TEST_F(CyclingTest, SpeedsCountCallsAsSigned8Bit) {
    struct SpeedCase {
        int8_t speed;
        const char* pattern;
    };
    // A slot steps once its count of calls reaches the speed, then counts afresh: speed 3 gives
    // two idle calls and a step. Speeds 0 and below step on each call; read as unsigned, -128
    // would be 128 and would not step within these nine calls.
    const SpeedCase cases[] = {
        {0, "xxxxxxxxx"},    {1, "xxxxxxxxx"},    {2, ".x.x.x.x."},    {3, "..x..x..x"},
        {5, "....x...."},    {-1, "xxxxxxxxx"},   {-128, "xxxxxxxxx"}, {127, "........."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("speed " + std::to_string(c.speed));
        // setSlot also zeroes the counter, so calls left over from the previous speed do not shift
        // the pattern.
        test::setSlot(image, 0, 100, 101, c.speed, 0);
        EXPECT_EQ(stepPattern(image, pc, 9), c.pattern);
    }
}

TEST_F(CyclingTest, Speed127StepsOnThe127thCall) {
    test::setSlot(image, 0, 100, 101, 127, 1);
    // 254 calls are two full periods of 127, so the run ends right on a step and the counter must
    // be back at 0.
    const std::string pattern = stepPattern(image, pc, 254);
    EXPECT_EQ(pattern, std::string(126, '.') + "x" + std::string(126, '.') + "x");
    EXPECT_EQ(image.cycleCounter[0], 0);
}

TEST_F(CyclingTest, LoweringTheSpeedBelowTheCounterStepsOnTheNextCall) {
    test::setSlot(image, 0, 100, 101, 10, 0);
    EXPECT_EQ(stepPattern(image, pc, 6), "......");
    image.cycleSpeed[0] = 4;  // the counter, 6, is already above it
    // The next call counts to 7, which is past 4, so it steps at once; from there the period is 4,
    // giving steps on calls 1, 5 and 9. A test for equality with the speed would miss the first
    // one.
    EXPECT_EQ(stepPattern(image, pc, 9), "x...x...x");
}

TEST_F(CyclingTest, ASlotSwitchedOffAndOnResumesItsCount) {
    test::setSlot(image, 0, 100, 101, 5, 0);
    EXPECT_EQ(stepPattern(image, pc, 3), "...");
    image.cycleMode[0] = 2;
    EXPECT_EQ(stepPattern(image, pc, 10), "..........");
    EXPECT_EQ(image.cycleCounter[0], 3);
    image.cycleMode[0] = 0;
    // The count goes on from 3: the second call reaches 5 and steps, and the next step comes five
    // calls later, on the seventh.
    EXPECT_EQ(stepPattern(image, pc, 7), ".x....x");
}

TEST_F(CyclingTest, OverlappingSlotsApplyInSlotOrder) {
    test::setSlot(image, 0, 10, 14, 0, 0);
    test::setSlot(image, 1, 12, 16, 0, 1);
    test::setSlot(image, 2, 14, 10, 0, 0);  // 14..255, 0..10
    cyclePalette(image, pc);
    auto expected = rotated(identityOrder(), 10, 14, false);
    expected = rotated(expected, 12, 16, true);
    expected = rotated(expected, 14, 10, false);
    auto otherOrder = rotated(identityOrder(), 14, 10, false);
    otherOrder = rotated(otherOrder, 12, 16, true);
    otherOrder = rotated(otherOrder, 10, 14, false);
    // Guards the test itself: if both orders gave the same colours, the comparison below could not
    // tell them apart.
    ASSERT_NE(expected, otherOrder);
    EXPECT_EQ(dacIdentities(pc), expected);
}

TEST_F(CyclingTest, WithEverySlotOffItWaitsForARetraceAndLeavesTheDacAlone) {
    // Get out of the retrace: each port access takes time.
    waitRetrace(pc);
    for (int i = 0; i < 400; ++i) pc.in(0x3C7);
    // Bit 3 of port 3DAh is set during vertical retrace. It has to be clear here, or finding it
    // set after the call would not show that the call waited.
    ASSERT_EQ(pc.in(0x3DA) & 0x08, 0);
    const auto before = pc.dac();
    cyclePalette(image, pc);
    EXPECT_NE(pc.in(0x3DA) & 0x08, 0);
    EXPECT_EQ(pc.dac(), before);
}

TEST_F(CyclingTest, ItRotatesTheDacAsOthersLeftIt) {
    test::setSlot(image, 0, 30, 32, 0, 0);
    cyclePalette(image, pc);
    // The new colour is written straight to the DAC between two calls. It must turn up at 32 after
    // the second step, which a rotation working from its own saved copy would not produce.
    pc.setDacColour(31, 1, 2, 3);
    cyclePalette(image, pc);
    const auto dac = pc.dac();
    EXPECT_EQ(dac[3 * 32], 1);
    EXPECT_EQ(dac[3 * 32 + 1], 2);
    EXPECT_EQ(dac[3 * 32 + 2], 3);
}

TEST_F(CyclingTest, ASlotNumberOutsideTheSixteenDoesNothing) {
    const auto before = pc.dac();
    // Valid slots are 0 to 15, so -1 and 16 are the nearest numbers outside on either side.
    for (int slot : {-1, 16, 255, 1000}) {
        rotateTowardLower(image, pc, slot);
        rotateTowardHigher(image, pc, slot);
    }
    EXPECT_EQ(pc.dac(), before);
}

// A tick handler that moves both DAC indexes: a tick inside an unmasked access
// group would send the group's transfers to the wrong colours.
struct IndexMover {
    Machine* pc;
    int ticks = 0;
};
void moveDacIndexes(void* context) {
    auto* mover = static_cast<IndexMover*>(context);
    ++mover->ticks;
    mover->pc->out(0x3C7, 0x77);
    mover->pc->out(0x3C8, 0x55);
}

TEST_F(CyclingTest, TicksCannotBreakIntoAColourAccess) {
    IndexMover mover{&pc};
    // Vector 1Ch is the hook the BIOS timer interrupt calls on each tick. The handler gets the
    // address of mover, which therefore has to outlive the calls below.
    pc.dosSetVector(0x1C, pc.nativeHandlerAddress(&moveDacIndexes, &mover));
    test::setSlot(image, 0, 10, 9, 0, 0);  // all 256, so nearly every moment is inside a group
    const int calls = 700;                 // about ten seconds of frames
    for (int i = 0; i < calls; ++i) cyclePalette(image, pc);
    // Without enough ticks during the run, correct colours would prove nothing about masking.
    ASSERT_GT(mover.ticks, 20);
    std::array<int, 256> expected{};
    // Each call moves the full ring up by one, so 256 calls bring it back to the start and 700
    // amount to 188. Colour 0 thus ends up holding 68. Adding 256 keeps the left side of % from
    // being negative.
    for (int i = 0; i < 256; ++i) expected[i] = (i - calls % 256 + 256) % 256;
    EXPECT_EQ(dacIdentities(pc), expected);
}

}  // namespace
}  // namespace retrace

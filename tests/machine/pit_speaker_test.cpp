// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "machine/machine.hpp"
#include "helpers/video_ops.hpp"

namespace retrace {
namespace {

// Checks the speaker path from a frequency to a divisor, then the two gate bits of port 61h that
// make it audible. Divisors are cut down, 1193182 / 440 = 2711.8 giving 2711, and frequency 0
// gives 0 instead of dividing.
TEST(Speaker, DivisorsOfTheToneFrequencyAndTheGateBits) {
    EXPECT_EQ(speakerDivisorFor(440), 2711);
    EXPECT_EQ(speakerDivisorFor(19), 62798);
    EXPECT_EQ(speakerDivisorFor(65535), 18);
    EXPECT_EQ(speakerDivisorFor(0), 0);

    Machine pc;
    pc.out(0x61, 0x30);  // other bits of port 61h are kept
    setSpeakerFrequency(pc, 440);
    ASSERT_FALSE(pc.speakerEvents().empty());
    EXPECT_EQ(pc.speakerEvents().back().divisor, 2711u);
    EXPECT_TRUE(pc.speakerChanges().empty());  // gate still closed: silent
    speakerOn(pc);
    // Opening the gate sets bits 0 and 1, so 30h becomes 33h.
    EXPECT_EQ(pc.in(0x61), 0x33);
    ASSERT_EQ(pc.speakerChanges().size(), 1u);
    EXPECT_NEAR(pc.speakerChanges()[0].hertz, 1193182.0 / 2711, 1e-9);
    speakerOff(pc);
    EXPECT_EQ(pc.in(0x61), 0x30);
    EXPECT_EQ(pc.speakerChanges().back().hertz, 0.0);
}

}  // namespace
}  // namespace retrace

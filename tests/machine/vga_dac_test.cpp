// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "machine/machine.hpp"
#include "helpers/video_ops.hpp"

namespace retrace {
namespace {

// Exercises the 256-entry DAC through block writes, the index ports and the palettes that mode
// sets load. Components are six bits wide and are checked as red, green, blue at entry * 3. Here
// ten colours from 250 fill 250 to 255 and then 0 to 3.
TEST(Dac, WriteIndexMovesOnEveryThirdByteAndWrapsPast255) {
    Machine pc;
    std::array<uint8_t, 30> colours{};
    // The values 1 to 30 are all different and fit in six bits, so a shifted or swapped component
    // shows.
    for (size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<uint8_t>(i + 1);
    writeDacColours(pc, 250, 10, colours.data());
    auto dac = pc.dac();
    for (int c = 0; c < 10; ++c) {
        int index = (250 + c) % 256;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(dac[index * 3 + k], colours[c * 3 + k]) << "colour " << index;
    }
    // colour 4 was not written: the mode 03h default (EGA colour 4, red 2Ah)
    EXPECT_EQ(dac[4 * 3], 0x2A);
}

TEST(Dac, ReadIndexStepsAfterThreeReadsAndKeepsOnlySixBits) {
    Machine pc;
    pc.setDacColour(7, 1, 2, 3);
    pc.setDacColour(8, 4, 5, 6);
    // Entry 9 is written through the ports, where FFh, 40h and 3Fh keep their low six bits: 3Fh,
    // 00h, 3Fh.
    pc.out(0x3C8, 9);
    pc.out(0x3C9, 0xFF);
    pc.out(0x3C9, 0x40);
    pc.out(0x3C9, 0x3F);
    // Nine reads from entry 7 must cross two entry boundaries to reach the bytes just written to
    // entry 9.
    pc.out(0x3C7, 7);
    std::vector<int> read;
    for (int i = 0; i < 9; ++i) read.push_back(pc.in(0x3C9));
    EXPECT_EQ(read, (std::vector<int>{1, 2, 3, 4, 5, 6, 0x3F, 0x00, 0x3F}));
}

TEST(Dac, DefaultPalettesOfTheModeSets) {
    Machine pc;
    pc.biosSetMode(0x13);
    auto dac = pc.dac();
    EXPECT_EQ((std::array<int, 3>{dac[18], dac[19], dac[20]}), (std::array<int, 3>{0x2A, 0x15, 0x00}));  // brown
    EXPECT_EQ(dac[31 * 3], 0x3F);                                            // last grey
    EXPECT_EQ((std::array<int, 3>{dac[32 * 3], dac[32 * 3 + 1], dac[32 * 3 + 2]}), (std::array<int, 3>{0, 0, 0x3F}));
    EXPECT_EQ((std::array<int, 3>{dac[247 * 3], dac[247 * 3 + 1], dac[247 * 3 + 2]}),
              (std::array<int, 3>{0x0B, 0x0C, 0x10}));
    EXPECT_EQ(dac[255 * 3 + 1], 0);
    pc.biosSetMode(0x03);
    dac = pc.dac();
    EXPECT_EQ((std::array<int, 3>{dac[7 * 3], dac[7 * 3 + 1], dac[7 * 3 + 2]}), (std::array<int, 3>{0x2A, 0x2A, 0x2A}));
    // In the 64-colour palette bit 2 is strong red and bit 4 weak green, so 14h gives 2Ah, 15h,
    // 00h, the brown of entry 6 in mode 13h.
    EXPECT_EQ((std::array<int, 3>{dac[0x14 * 3], dac[0x14 * 3 + 1], dac[0x14 * 3 + 2]}),
              (std::array<int, 3>{0x2A, 0x15, 0x00}));
    EXPECT_EQ((std::array<int, 3>{dac[63 * 3], dac[63 * 3 + 1], dac[63 * 3 + 2]}), (std::array<int, 3>{63, 63, 63}));
}

// Entries 64 and 255 are the two ends of the range that must survive; entry 10 lies in the
// reloaded part and gets its default back.
TEST(Dac, TextModeSetReloadsTheFirst64EntriesAndKeepsTheRest) {
    Machine pc;
    pc.biosSetMode(0x13);
    pc.setDacColour(10, 1, 2, 3);
    pc.setDacColour(64, 4, 5, 6);
    pc.setDacColour(255, 7, 8, 9);
    pc.biosSetMode(0x03);
    auto dac = pc.dac();
    EXPECT_EQ((std::array<int, 3>{dac[10 * 3], dac[10 * 3 + 1], dac[10 * 3 + 2]}), (std::array<int, 3>{0x00, 0x2A, 0x15}));
    EXPECT_EQ((std::array<int, 3>{dac[64 * 3], dac[64 * 3 + 1], dac[64 * 3 + 2]}), (std::array<int, 3>{4, 5, 6}));
    EXPECT_EQ((std::array<int, 3>{dac[255 * 3], dac[255 * 3 + 1], dac[255 * 3 + 2]}), (std::array<int, 3>{7, 8, 9}));
    // A program sees them through the read index too.
    pc.out(0x3C7, 64);
    EXPECT_EQ(pc.in(0x3C9), 4);
}

}  // namespace
}  // namespace retrace

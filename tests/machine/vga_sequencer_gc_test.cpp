// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <vector>

#include "machine/machine.hpp"
#include "helpers/video_ops.hpp"

namespace retrace {
namespace {

TEST(Sequencer, ScreenOffAndOnTouchOnlyTheBlankingBit) {
    Machine pc;
    pc.biosSetMode(0x13);
    pc.out(0x3C4, 1);
    pc.out(0x3C5, 0x09);
    screenOff(pc);
    EXPECT_EQ(pc.sequencer(1), 0x29);
    EXPECT_TRUE(pc.displayBlanked());
    screenOn(pc);
    EXPECT_EQ(pc.sequencer(1), 0x09);
    EXPECT_FALSE(pc.displayBlanked());
}

TEST(FontPlane, TablesOpenPlaneTwoAndCloseBackToTextAddressing) {
    Machine pc;  // mode 03h
    std::vector<uint8_t> font(kFontPlaneBytes);
    readFontPlane(pc, font.data());
    // The 8x16 font sits in plane 2, 32 bytes a character.
    for (int i = 0; i < kFontPlaneBytes; ++i) ASSERT_EQ(font[i], pc.plane(2)[i]) << i;

    std::vector<uint8_t> changed(font);
    for (auto& b : changed) b = static_cast<uint8_t>(b ^ 0x5A);
    writeFontPlane(pc, changed.data());
    std::vector<uint8_t> back(kFontPlaneBytes);
    readFontPlane(pc, back.data());
    EXPECT_EQ(back, changed);
    writeFontPlane(pc, font.data());
    readFontPlane(pc, back.data());
    EXPECT_EQ(back, font);

    // Text addressing is back: B800h shows characters and attributes, planes 0 and 1.
    pc.writeByte(0xB800, 0, 'A');
    pc.writeByte(0xB800, 1, 0x1E);
    EXPECT_EQ(pc.plane(0)[0], 'A');
    EXPECT_EQ(pc.plane(1)[0], 0x1E);
    EXPECT_EQ(pc.readByte(0xB800, 1), 0x1E);
    EXPECT_EQ(pc.plane(2)[0x41 * 32 + 3], font[0x41 * 32 + 3]);  // the font was not touched
}

TEST(VideoMemory, Mode13hIsOneBytePerPixelAtA000) {
    Machine pc;
    pc.biosSetMode(0x13);
    pc.writeByte(0xA000, 320 * 5 + 7, 42);
    EXPECT_EQ(pc.readByte(0xA000, 320 * 5 + 7), 42);
    EXPECT_EQ(pc.screenBytes()[320 * 5 + 7], 42);
    pc.writeByte(0xB800, 0, 9);  // outside the 64 KiB window of this mode
    EXPECT_EQ(pc.peek(0xB8000), 0);
}

}  // namespace
}  // namespace retrace

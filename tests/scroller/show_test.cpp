// SPDX-License-Identifier: GPL-3.0-or-later
// The whole show on the emulated PC: the message reaches the screen inside
// the band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "show/driver.hpp"
#include "image/intro_image.hpp"
#include "machine/machine.hpp"
#include "machine/rom_fonts.hpp"

namespace retrace {
namespace {

constexpr int kBandFirstRow = 158;
constexpr int kBandLastRow = 191;
constexpr uint8_t kTextColour = 208;

struct ShowRun {
    std::unique_ptr<IntroImage> holder = std::make_unique<IntroImage>();
    IntroImage& image = *holder;
    Machine pc;

    ShowRun() {
        setAsBuiltSettings(image);
        // Rows 0 to 156 in colours 1 to 40, the rest colour 0, as the picture as built.
        for (int y = 0; y < 157; ++y) {
            for (int x = 0; x < kScreenWidth; ++x) image.picturePixels[y * 320 + x] = static_cast<uint8_t>(1 + (x + y) % 40);
        }
        for (int i = 0; i < kPaletteBytes; ++i) image.picturePalette[i] = static_cast<uint8_t>(i % 64);
        std::string text;
        while (text.size() < 400) text += "THE MESSAGE SCROLLS THROUGH THE BAND ";
        text += "[END]";
        std::memcpy(image.scrollText.data(), text.data(), text.size());
    }

    void runFor(double seconds) {
        pc.bootToDos("RETRACE");
        pc.haltAt(static_cast<Picos>(seconds * static_cast<double>(kPicosPerSecond)));
        try {
            runIntro(image, pc);
        } catch (MachineHalted&) {
        }
    }

    // Rows of the screen that hold the text colour.
    std::vector<int> rowsWithText() const {
        const auto screen = pc.screenBytes();
        std::vector<int> rows;
        for (int y = 0; y < kScreenHeight; ++y) {
            if (std::any_of(&screen[y * 320], &screen[y * 320 + 320], [](uint8_t p) { return p == kTextColour; }))
                rows.push_back(y);
        }
        return rows;
    }
};

TEST(Show, MessageInABuiltInFontScrollsThroughTheBand) {
    ShowRun run;
    // Font 3 from its built-in table: every glyph but the space is a solid block.
    run.image.fontNumber = 3;
    run.image.fontRomSelectors[3] = 0;
    for (int code = 0; code < 256; ++code) {
        std::fill_n(&run.image.builtInFonts[code * 16], 16, code == ' ' ? 0x00 : 0xFF);
    }
    run.runFor(8.0);
    ASSERT_EQ(run.pc.mode(), 0x13);
    ASSERT_GT(run.pc.passes(), 20u);

    const auto rows = run.rowsWithText();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), kBandFirstRow + 9);  // strip rows 9 to 24
    EXPECT_EQ(rows.back(), kBandFirstRow + 24);

    // The band's columns 0 to 318: whole letters 8 pixels wide, the spaces between
    // them empty; column 319 is clipped.
    const auto screen = run.pc.screenBytes();
    const int y = kBandFirstRow + 12;
    int lit = 0;
    for (int x = 0; x < 319; ++x) lit += screen[y * 320 + x] == kTextColour;
    EXPECT_GT(lit, 160);
    EXPECT_EQ(screen[y * 320 + 319], 0);
}

TEST(Show, AsBuiltMessageIsDrawnInTheRom8x16Font) {
    const bool romBlank = std::all_of(kRomFont8x16.begin() + 'A' * 16, kRomFont8x16.begin() + 'Z' * 16 + 16,
                                      [](uint8_t b) { return b == 0; });
    if (romBlank) GTEST_SKIP() << "the ROM fonts hold no glyphs yet";
    ShowRun run;
    run.runFor(8.0);
    const auto rows = run.rowsWithText();
    ASSERT_FALSE(rows.empty());
    EXPECT_GE(rows.front(), kBandFirstRow + 9);
    EXPECT_LE(rows.back(), kBandFirstRow + 24);
    for (int y : rows) EXPECT_TRUE(y >= kBandFirstRow && y <= kBandLastRow) << y;
}

TEST(Show, CommandsInTheTextChangeTheRunningShow) {
    ShowRun run;
    const char* text = "[Tc 99][Ts 2][Tw 0][Tb 170]MOVING TEXT MOVING TEXT MOVING TEXT[END]";
    run.image.scrollText.fill(0);
    std::memcpy(run.image.scrollText.data(), text, std::strlen(text));
    run.image.fontNumber = 3;
    run.image.fontRomSelectors[3] = 0;
    std::fill(run.image.builtInFonts.begin(), run.image.builtInFonts.begin() + 4096, uint8_t{0xFF});
    run.runFor(8.0);
    EXPECT_EQ(run.image.scrollStep, 8);
    EXPECT_EQ(run.image.glyphColours[0], 99);
    EXPECT_NE(run.image.bandY, 158);  // moving, and turned by the picture's edge at 165 at the latest
    EXPECT_LE(run.image.bandY, 165);
    const auto screen = run.pc.screenBytes();
    const int y = run.image.bandY + 12;
    EXPECT_TRUE(std::any_of(&screen[y * 320], &screen[y * 320 + 319], [](uint8_t p) { return p == 99; }));
}

}  // namespace
}  // namespace retrace

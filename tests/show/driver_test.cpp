// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <memory>

#include "image/image_file.hpp"
#include "show/driver.hpp"
#include "frontends/headless/headless.hpp"
#include "helpers/video_ops.hpp"

namespace retrace {
namespace {

// The bound leaves room for kCreditBytes characters and the terminating zero, so a longer literal
// does not compile. The text is 64 characters long.
constexpr char kCredit[kCreditBytes + 1] = "Credit line of sixty-four characters, in light grey at the top.!";

// Stores the credit scrambled, so the driver has to unscramble it before the text on screen can
// equal kCredit.
std::unique_ptr<IntroImage> testShow() {
    auto image = builtInShow();
    scrambleCredit(*image, kCredit, 0xA5);
    return image;
}

// Picoseconds, truncated to a whole number: at(3.05) is 3,050,000,000,000.
Picos at(double seconds) { return static_cast<Picos>(seconds * 1e12); }

// The key at 3 s ends the show. The halt at 30 s is a backstop: if the key went unnoticed,
// MachineHalted would end the run instead of letting it loop for ever.
TEST(Driver, RunsToTheEndWithTheCreditLineACarriageReturnAndExitCode0) {
    auto image = testShow();
    Machine pc;
    pc.bootToDos("RETRACE");
    pc.scheduleKey(at(3), kEnterKey);
    pc.haltAt(at(30));
    EXPECT_EQ(runIntro(*image, pc), 0);

    EXPECT_TRUE(pc.exited());
    EXPECT_EQ(pc.exitCode(), 0);
    EXPECT_EQ(pc.standardOutput(), "\r");
    EXPECT_EQ(pc.mode(), 3);
    auto rows = pc.textRows();
    // 64 characters of credit and 16 blanks fill the 80 columns.
    EXPECT_EQ(rows[0], std::string(kCredit) + std::string(16, ' '));
    for (int r = 1; r < 25; ++r) EXPECT_EQ(rows[r], std::string(80, ' ')) << "row " << r;
    // In text mode the attribute bytes lie in plane 1 at even offsets, so column c is at c * 2;
    // 0x07 is light grey on black.
    for (int c = 0; c < 80; ++c) EXPECT_EQ(pc.plane(1)[c * 2], 0x07) << "column " << c;
    // The cursor did not move: the carriage return leaves it at row 0, column 0.
    EXPECT_EQ(pc.peek(0x450), 0);
    // The BIOS data area holds the cursor of page 0 here, the column at 0x450 and the row at
    // 0x451.
    EXPECT_EQ(pc.peek(0x451), 0);
    // The timer-tick vector is the one found at start again.
    EXPECT_EQ(image->savedTickVector, (FarPtr{0xFF53, 0xF000}));
    // Vector 1Ch lies at 0x1C * 4 = 0x70, offset word first and then segment, each low byte first.
    EXPECT_EQ(pc.peek(0x70) | pc.peek(0x71) << 8, 0xFF53);
    EXPECT_EQ(pc.peek(0x72) | pc.peek(0x73) << 8, 0xF000);
    // The credit line was unscrambled once, in place.
    for (int i = 0; i < kCreditBytes; ++i) EXPECT_EQ(image->creditLine[i], static_cast<uint8_t>(kCredit[i]));
}

TEST(Driver, TakesExactlyOneKeystrokeAndLeavesLaterOnesQueued) {
    auto image = testShow();
    Machine pc;
    pc.bootToDos("RETRACE");
    pc.scheduleKey(at(3.0), kEnterKey);
    pc.scheduleKey(at(3.05), {'a', 0x1E});  // during the exit transition
    pc.scheduleKey(at(3.1), {'b', 0x30});
    pc.haltAt(at(30));
    runIntro(*image, pc);
    ASSERT_TRUE(pc.exited());
    EXPECT_EQ(pc.keysWaiting(), 2u);
    // The queue is first in, first out, so getting 'a' here shows that the show removed Enter and
    // nothing after it.
    EXPECT_EQ(pc.biosReadKey(), (Keystroke{'a', 0x1E}));
}

TEST(Driver, KeyAlreadyWaitingEndsTheShowAfterOneFullPass) {
    auto image = testShow();
    Machine pc;
    pc.bootToDos("RETRACE");
    pc.pushKey(kEnterKey);  // typed before the program started
    pc.haltAt(at(30));
    runIntro(*image, pc);
    EXPECT_TRUE(pc.exited());
    // A count of one shows that the waiting key does not skip the main loop: one pass runs before
    // the key takes effect.
    EXPECT_EQ(pc.passes(), 1u);
    EXPECT_EQ(pc.keysWaiting(), 0u);
}

TEST(Driver, WithoutAKeyTheMainLoopRunsOnAndTheTickHandlerIsInstalled) {
    auto image = testShow();
    Machine pc;
    pc.bootToDos("RETRACE");
    pc.haltAt(at(5));
    // With no key to end it, runIntro is left by the exception from haltAt. No exit path has run,
    // so the graphics mode and the installed vector can still be seen below.
    EXPECT_THROW(runIntro(*image, pc), MachineHalted);
    EXPECT_FALSE(pc.exited());
    EXPECT_GT(pc.passes(), 100u);
    EXPECT_EQ(pc.mode(), 0x13);
    // INT 1Ch now points at the show's handler, not the BIOS's IRET.
    EXPECT_NE(pc.peek(0x70) | pc.peek(0x71) << 8, 0xFF53);
}

TEST(Driver, CreditUnscramblingIsItsOwnInverseAndNoteCountIsLittleEndian) {
    IntroImage image;
    scrambleCredit(image, kCredit, 0x3C);
    EXPECT_NE(image.creditLine[0], static_cast<uint8_t>(kCredit[0]));
    unscrambleCredit(image);
    EXPECT_EQ(image.creditLine[0], static_cast<uint8_t>(kCredit[0]));
    unscrambleCredit(image);
    // Unscrambling is an XOR with the stored key, so a second call scrambles again: 'C' is 0x43,
    // and 0x43 ^ 0x3C = 0x7F.
    EXPECT_EQ(image.creditLine[0], static_cast<uint8_t>(kCredit[0] ^ 0x3C));

    // The count is the word at bytes 20 and 21, low byte first: 0x34 + 0x02 * 256 = 564.
    image.musicBlock[20] = 0x34;
    image.musicBlock[21] = 0x02;
    loadNoteCount(image);
    EXPECT_EQ(image.noteCount, 0x0234);
}

TEST(Driver, LoadPicturePaletteFillsTheDac) {
    IntroImage image;
    // The remainder keeps each value within 0..63, the range of a 6-bit DAC component, so the
    // values can come back unchanged.
    for (int i = 0; i < kPaletteBytes; ++i) image.picturePalette[i] = static_cast<uint8_t>(i % 64);
    Machine pc;
    pc.biosSetMode(0x13);
    loadPicturePalette(image, pc);
    auto dac = pc.dac();
    EXPECT_TRUE(std::equal(dac.begin(), dac.end(), image.picturePalette.begin()));
}

}  // namespace
}  // namespace retrace

namespace retrace {
namespace {

// Changes content (picture, text, credit key) as well as settings and running state, then checks
// that the reset leaves the first group alone and restores the second.
TEST(IntroImage, SettingsAsBuiltComeBackAndTheContentStays) {
    auto image = std::make_unique<IntroImage>();
    image->picturePixels[100] = 7;
    image->scrollText[0] = 'R';
    image->creditKey = 0x11;
    image->bandY = 3;
    image->cycleMode[5] = 0;
    image->glyphColours[255] = 1;
    image->textIndex = 12;
    image->scrollStrip[9] = 4;
    setAsBuiltSettings(*image);
    EXPECT_EQ(image->picturePixels[100], 7);
    EXPECT_EQ(image->scrollText[0], 'R');
    EXPECT_EQ(image->creditKey, 0x11);
    EXPECT_EQ(image->bandY, 158);
    EXPECT_EQ(image->cycleMode[5], 2);
    EXPECT_EQ(image->glyphColours[255], 208);
    EXPECT_EQ(image->textIndex, 0xFFFF);
    EXPECT_EQ(image->scrollStrip[9], 0);
    // The two running slots and the band as built.
    EXPECT_EQ((std::array<int, 4>{image->cycleFirst[0], image->cycleLast[0], image->cycleFirst[1], image->cycleLast[1]}),
              (std::array<int, 4>{208, 216, 0, 79}));
    EXPECT_EQ((std::array<int, 4>{image->bandTop, image->bandBottom, image->clipRight, image->bandMotion}),
              (std::array<int, 4>{157, 165, 319, 4}));
    // 277 does not fit in a byte, so the mask entries must stay wider than uint8_t.
    EXPECT_EQ(image->maskColours[7], 277);
}

}  // namespace
}  // namespace retrace

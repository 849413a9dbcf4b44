// SPDX-License-Identifier: GPL-3.0-or-later
#include "scroller/script.hpp"

#include <gtest/gtest.h>

#include <string>

#include "helpers/video_ops.hpp"
#include "scroller/fonts.hpp"
#include "scroller_bench.hpp"

namespace retrace {
namespace {

using test::ScrollerBench;

// Each test starts with a fresh image and machine. setText puts the text index at 0xFFFF, so the
// next fetch reads byte 0. fetch runs whatever commands stand before the next drawn character, so
// once it returns the 'z' that closes a text, their effects can be checked. setText touches only
// the text area and its index: other settings carry over from one case to the next.
struct ScriptTest : ::testing::Test, ScrollerBench {};

// ---- readings of well-formed and malformed text ------------------------------

struct Reading {
    const char* text;
    // The end marker is not part of this. A text that never reaches it comes back with "<no end>"
    // added and so fails the comparison.
    const char* drawn;
};

// Bytes used up in recognising a command are not drawn later. In "[TF 5]z" the "[", "T" and "F"
// are gone by the time F proves unknown, which leaves " 5]z". In "[EN[END]x" the second "[" breaks
// the match and is drawn at once, so "END]" after it is plain text.
TEST_F(ScriptTest, TextReadsAsTheCharactersItDraws) {
    const Reading cases[] = {
        {"plain text[END]", "plain text"},
        {"[END]", ""},
        {"a[[b[END]", "a[b"},                   // "[[" draws one bracket...
        {"[[Tc 5]x[END]", "[Tc 5]x"},         // ...and what follows is plain text
        {"[ENx[END]", "x"},                     // partial "[END]": the breaking character is drawn
        {"[EN[END]x[END]", "[END]x"},           // ...even a "[", which is not examined again
        {"[E[Tc 9]z[END]", "[Tc 9]z"},
        {"[Ey[END]", "y"},
        {"[x[END]", "x"},                       // unknown family: the "[" is dropped
        {"[c s 0,1]q[END]", "c s 0,1]q"},       // family letters are upper case only
        {"[TF 5]z[END]", " 5]z"},               // unknown sub-letter: the rest is drawn
        {"[Cx 1,2]z[END]", " 1,2]z"},
        {"[Tc 5,6]z[END]", "]z"},              // surplus parameter: the closing read takes the 6
        {"[Tc 5][Ts 1]z[END]", "z"},          // back-to-back commands
        {"[M 1]z[END]", "z"},
        {"a[Tc 7][END]", "a"},                 // "[END]" right after a command
    };
    for (const auto& c : cases) {
        setText(c.text);
        // The limit of 40 is longer than every text here, so only a missed marker can reach it.
        EXPECT_EQ(drawnUntilEnd(40), c.drawn) << c.text;
    }
}

TEST_F(ScriptTest, ParametersTakeTheValueOfTheirLeadingDigits) {
    struct Case {
        const char* text;
        uint16_t clipLeft;
        const char* drawnAfter;
    };
    const Case cases[] = {
        {"[Tl 12ab]z[END]", 12, "z"},
        {"[Tl ab]z[END]", 0, "z"},
        {"[Tl  7]z[END]", 0, "z"},       // a leading blank gives 0
        {"[Tl 9999]z[END]", 9999, "z"},
        {"[Tl ]7]z[END]", 0, "z"},       // empty: the "]" is the first character, the parameter runs on
        {"[Tl12]z[END]", 2, "z"},         // no separator: the 1 is taken as one
        {"[Tl 0042]z[END]", 42, "z"},
    };
    for (const auto& c : cases) {
        // No case expects 555, so a command that stored nothing is caught even where the right
        // value is 0.
        image.clipLeft = 555;
        setText(c.text);
        EXPECT_EQ(drawnUntilEnd(10), c.drawnAfter) << c.text;
        EXPECT_EQ(image.clipLeft, c.clipLeft) << c.text;
    }
}

TEST_F(ScriptTest, ParameterTextAndTerminatorLandInParamBuffer) {
    // "12" and its "]"; the bytes after them keep what they held.
    image.paramBuffer.fill('#');
    setText("[Tl 12]z[END]");
    EXPECT_EQ(fetch(), 'z');
    // The buffer is five bytes long. The two '#' left at its end show that a short parameter does
    // not clear the rest.
    EXPECT_EQ(std::string(image.paramBuffer.begin(), image.paramBuffer.end()), "12]##");
}

// A command ends by reading one more byte, whatever that byte is. A parameter that stopped at "]"
// must therefore step back, or the closing read would swallow the 'z'. A comma is not given back,
// which is why a surplus parameter loses its first character.
TEST_F(ScriptTest, ClosingBracketOfAParameterIsGivenBackToTheText) {
    setText("[Tl 7]z");
    EXPECT_EQ(fetch(), 'z');
    // The index names the byte last read, not the next one: 'z' is byte 6 of "[Tl 7]z".
    EXPECT_EQ(image.textIndex, 6);
    setText("[Tm 1,2,3,4,5,6,7,8]z");
    EXPECT_EQ(fetch(), 'z');
    EXPECT_EQ(image.textIndex, 20);
}

// ---- the commands -------------------------------------------------------------

TEST_F(ScriptTest, CycleCommandsSetTheSlotAndLeaveItsCounter) {
    // A value to recognise later: setting up slot 3 must not restart its count.
    image.cycleCounter[3] = 5;
    setText("[Cc 3,10,20,1,250][Cs 4,7][Cd 5,2][Cf 6,300][Cl 7,44]z");
    // None of the five commands draws anything, so this one fetch runs them all.
    EXPECT_EQ(fetch(), 'z');
    EXPECT_EQ(image.cycleFirst[3], 10);
    EXPECT_EQ(image.cycleLast[3], 20);
    EXPECT_EQ(image.cycleMode[3], 1);
    // 250 - 256 = -6.
    EXPECT_EQ(image.cycleSpeed[3], -6);  // low 8 bits, signed
    EXPECT_EQ(image.cycleCounter[3], 5);
    EXPECT_EQ(image.cycleSpeed[4], 7);
    EXPECT_EQ(image.cycleMode[5], 2);
    EXPECT_EQ(image.cycleFirst[6], 44);  // 300 mod 256
    EXPECT_EQ(image.cycleLast[7], 44);
}

TEST_F(ScriptTest, MusicCommand) {
    struct Case {
        const char* text;
        uint8_t enabled;
        uint16_t noteIndex;
        bool speakerSilenced;
    };
    const Case cases[] = {
        {"[M 2]z", 1, 0xFFFF, true},
        {"[M 258]z", 1, 0xFFFF, true},   // low 8 bits are 2
        {"[M 0]z", 0, 40, false},
        {"[M 7]z", 7, 40, false},
        {"[M 513]z", 1, 40, false},
    };
    for (const auto& c : cases) {
        // The speaker has to be on beforehand, or the silenced and untouched cases would look
        // alike. Likewise 40 and 9 are values that a command has to change visibly.
        speakerOn(pc);
        image.noteIndex = 40;
        image.musicEnabled = 9;
        setText(c.text);
        EXPECT_EQ(fetch(), 'z') << c.text;
        // 2 is the special value: it stores 1, sets the note index to 0xFFFF and silences the
        // speaker. Other values are stored as their low 8 bits, 513 giving 1, and leave the note
        // and the speaker alone; even 0 does.
        EXPECT_EQ(image.musicEnabled, c.enabled) << c.text;
        EXPECT_EQ(image.noteIndex, c.noteIndex) << c.text;
        // Bits 0 and 1 of port 0x61 gate timer 2 and pass its output to the speaker.
        EXPECT_EQ((pc.in(0x61) & 3) == 0, c.speakerSilenced) << c.text;
    }
}

TEST_F(ScriptTest, PaletteColourWritesOneDacColour) {
    setText("[Pc 261,63,32,1]z");
    EXPECT_EQ(fetch(), 'z');
    const auto dac = pc.dac();
    // The colour number keeps its low 8 bits: 261 is colour 5, whose three DAC bytes start at 5 *
    // 3 = 15.
    EXPECT_EQ(dac[15], 63);
    EXPECT_EQ(dac[16], 32);
    EXPECT_EQ(dac[17], 1);
    EXPECT_EQ(image.colourScratch, (std::array<uint8_t, 3>{63, 32, 1}));
}

TEST_F(ScriptTest, PaletteRestoreRewritesColoursFromThePicturePalette) {
    // Values run from 1 to 60: within the DAC's six bits and never 0, so a restored byte cannot be
    // taken for a cleared one.
    for (int i = 0; i < kPaletteBytes; ++i) image.picturePalette[i] = static_cast<uint8_t>(1 + i % 60);
    struct Case {
        const char* text;
        int first;
        int last;  // inclusive; -1: none
    };
    const Case cases[] = {
        {"[Pr 10,3]z", 10, 12},
        {"[Pr 0,256]z", 0, 255},
        {"[Pr 250,10]z", 250, 255},  // stops at 255: colours 0 to 3 keep theirs
        {"[Pr 200,0]z", 200, 255},   // a count of 0 takes every colour from first up
        {"[Pr 300,1]z", 0, -1},      // first past 255: nothing
    };
    for (const auto& c : cases) {
        // Cleared for each case, or colours restored by the case before would still show.
        for (int i = 0; i < 256; ++i) pc.setDacColour(static_cast<uint8_t>(i), 0, 0, 0);
        setText(c.text);
        EXPECT_EQ(fetch(), 'z') << c.text;
        const auto dac = pc.dac();
        for (int i = 0; i < kPaletteBytes; ++i) {
            const int colour = i / 3;
            // With last at -1 no colour passes, so the whole DAC must still be 0.
            const bool restored = colour >= c.first && colour <= c.last;
            ASSERT_EQ(dac[i], restored ? image.picturePalette[i] : 0) << c.text << " byte " << i;
        }
    }
}

TEST_F(ScriptTest, ScreenBlankAndWait) {
    setText("[Sb 256]z");  // low 8 bits 0
    EXPECT_EQ(fetch(), 'z');
    EXPECT_TRUE(pc.displayBlanked());
    setText("[Sb 1]z");
    EXPECT_EQ(fetch(), 'z');
    EXPECT_FALSE(pc.displayBlanked());

    // 100 centiseconds wait for 19 changes of the tick count.
    const double tick = 65536.0 / 1193182.0;
    const double before = pc.seconds();
    setText("[Sw 100]z");
    EXPECT_EQ(fetch(), 'z');
    const double waited = pc.seconds() - before;
    // The first change comes part way through a tick, so 19 changes take between 18 and 19 whole
    // ticks, about 0.99 to 1.04 seconds. The 0.005 allows for the work around the wait.
    EXPECT_GT(waited, 18 * tick);
    EXPECT_LT(waited, 19 * tick + 0.005);
}

TEST_F(ScriptTest, FontCommandsRunTheFontSetUp) {
    setText("[Tf 1]z");
    EXPECT_EQ(fetch(), 'z');
    EXPECT_EQ(image.fontNumber, 1);
    EXPECT_EQ(image.glyphHeight, 14);
    EXPECT_EQ(image.fontAddress, pc.biosFontAddress(2));

    setText("[Td 1]z");
    EXPECT_EQ(fetch(), 'z');
    EXPECT_EQ(image.doubleHeight, 1);
    EXPECT_EQ(image.glyphHeight, 28);
    // The glyph is centred in a cell of 32 rows: (32 - 28) / 2 = 2.
    EXPECT_EQ(image.glyphTopOffset, 2);

    setText("[Tf 9]z[Tf 264]y");  // above 7 (low 8 bits 9 and 8): ignored
    EXPECT_EQ(fetch(), 'z');
    EXPECT_EQ(fetch(), 'y');
    // Font 1 and double height are still those set by the two texts above.
    EXPECT_EQ(image.fontNumber, 1);
    EXPECT_EQ(image.glyphHeight, 28);
}

TEST_F(ScriptTest, SpeedCommandSetsTheStepAndTheRowWords) {
    struct Case {
        const char* text;
        uint16_t step;
        uint16_t words;
    };
    const Case cases[] = {
        {"[Ts 0]z", 2, 163}, {"[Ts 1]z", 4, 162}, {"[Ts 2]z", 8, 160},
        {"[Ts 3]z", 8, 160}, {"[Ts 4]z", 8, 160}, {"[Ts 9999]z", 8, 160},  // past 3: 8 pixels
    };
    for (const auto& c : cases) {
        // Zeroed so that the count checked below must come from this command.
        image.stripRowWords = 0;
        setText(c.text);
        EXPECT_EQ(fetch(), 'z') << c.text;
        EXPECT_EQ(image.scrollStep, c.step) << c.text;
        // The three pairs follow 164 - step / 2: a step of 2 gives 163, 4 gives 162 and 8 gives
        // 160.
        EXPECT_EQ(image.stripRowWords, c.words) << c.text;
    }
}

TEST_F(ScriptTest, VerticalOffsetLastsUntilTheNextFontSetUp) {
    setText("[Tv 3][Tc 9]a[Tv 5][Tf 2]b[Tv 5][Td 0]c[Tv 5][Ts 1]d");
    EXPECT_EQ(fetch(), 'a');
    EXPECT_EQ(image.glyphTopOffset, 3);
    EXPECT_EQ(image.glyphColours[0], 9);
    // Each of these letters follows its own [Tv 5], so 8 can only come from the font set-up that
    // Tf, Td and Ts run again: (32 - 16) / 2 centres a glyph of 16 rows.
    for (char expected : {'b', 'c', 'd'}) {
        EXPECT_EQ(fetch(), expected);
        EXPECT_EQ(image.glyphTopOffset, 8);
    }
}

TEST_F(ScriptTest, VerticalOffsetKeepsTheGlyphInsideTheCell) {
    // The limit is 32 less the glyph height. Going past it would put glyph rows below the cell.
    setText("[Tv 16]a[Tv 17]b[Tv 60000]c");  // 16 rows high: at most 16
    EXPECT_EQ(fetch(), 'a');
    EXPECT_EQ(image.glyphTopOffset, 16);
    EXPECT_EQ(fetch(), 'b');
    EXPECT_EQ(image.glyphTopOffset, 16);
    EXPECT_EQ(fetch(), 'c');
    EXPECT_EQ(image.glyphTopOffset, 16);
}

TEST_F(ScriptTest, BandCommands) {
    setText("[Tl 300][Tr 65535][Tt 3][Tb 170][Tm 1,2,3,4,5,6,7,277]z");
    EXPECT_EQ(fetch(), 'z');
    EXPECT_EQ(image.clipLeft, 300);
    EXPECT_EQ(image.clipRight, 65535);
    EXPECT_EQ(image.bandTop, 3);
    EXPECT_EQ(image.bandBottom, 170);
    // The parameters are stored last first, and as full 16-bit words: 277 is not cut to 8 bits.
    EXPECT_EQ(image.maskColours, (std::array<uint16_t, 8>{277, 7, 6, 5, 4, 3, 2, 1}));
}

TEST_F(ScriptTest, MotionThreeTogglesBetweenUpAndDown) {
    image.bandMotion = 4;
    setText("[Tw 3]a[Tw 3]b[Tw 3]c[Tw 7]d[Tw 259]e[Tw 4]f");
    // For 3, the result is the old value's lowest bit inverted, with the other bits dropped: 4
    // gives 1, 1 gives 0, 0 gives 1 and 7 gives 0. Other values are stored as they are.
    const uint8_t expected[] = {1, 0, 1, 7, 0, 4};  // 259 is 3 in its low 8 bits: 7 becomes 0
    for (uint8_t motion : expected) {
        fetch();
        EXPECT_EQ(image.bandMotion, motion);
    }
}

TEST_F(ScriptTest, ColourCommands) {
    setText("[Tc 300]z");
    EXPECT_EQ(fetch(), 'z');
    for (uint8_t colour : image.glyphColours) ASSERT_EQ(colour, 44);

    setText("[Ti 4,100]z");
    // Filling after setText is in time, since the command runs only at the fetch. 0xEE is 238,
    // outside the 100 to 138 expected.
    image.paletteWork.fill(0xEE);
    EXPECT_EQ(fetch(), 'z');
    for (int k = 0; k < 39; ++k) EXPECT_EQ(image.paletteWork[k], 100 + k);  // entries 0 to 38
    EXPECT_EQ(image.paletteWork[39], 0xEE);

    image.paletteWork.fill(0xEE);
    std::string text = "[Tg 4";
    // Builds "[Tg 4,1,2,...,38]": the pattern number and 38 colours. Tg thus fills one entry fewer
    // than Ti, and entry 38 keeps its filler.
    for (int k = 0; k < 38; ++k) (text += ',') += std::to_string(k + 1);
    text += "]z";
    setText(text);
    EXPECT_EQ(fetch(), 'z');  // all 39 parameters read, the command closed
    for (int k = 0; k < 38; ++k) EXPECT_EQ(image.paletteWork[k], k + 1);
    EXPECT_EQ(image.paletteWork[38], 0xEE);
}

// ---- beyond the limits ----------------------------------------------------------

TEST_F(ScriptTest, SlotsOfSixteenAndMoreAreIgnored) {
    const auto first = image.cycleFirst;
    const auto speed = image.cycleSpeed;
    // The parameters of an ignored command are still read, otherwise they would be drawn before
    // the letter.
    setText("[Cc 16,1,2,3,4]a[Cs 300,5]b[Cf 65535,9]c");
    EXPECT_EQ(fetch(), 'a');
    EXPECT_EQ(fetch(), 'b');
    EXPECT_EQ(fetch(), 'c');
    EXPECT_EQ(image.cycleFirst, first);
    EXPECT_EQ(image.cycleSpeed, speed);
}

TEST_F(ScriptTest, PatternsAboveEightAreIgnored) {
    image.glyphColours.fill(77);
    image.paletteWork.fill(0xEE);
    // Ti reads its second parameter even for a pattern it ignores, while Tg stops after the
    // pattern number.
    setText("[Ti 9,5]a[Tg 9]b[Tg 12,1,2]c");  // T g 9 reads no colours
    EXPECT_EQ(fetch(), 'a');
    EXPECT_EQ(fetch(), 'b');
    EXPECT_EQ(fetch(), ',');  // the closing read took the 1; the other colours are text
    EXPECT_EQ(image.glyphColours[0], 77);
    EXPECT_EQ(image.paletteWork[0], 0xEE);
}

TEST_F(ScriptTest, LongParametersKeepFourCharactersAndCountAllTheirDigits) {
    struct Case {
        const char* text;
        uint16_t value;
        const char* buffer;
    };
    const Case cases[] = {
        {"[Tl 12345]z", 12345, "1234]"},
        {"[Tl 99999999]z", 65535, "9999]"},  // held at 65535
        {"[Tl 1234x5]z", 1234, "1234]"},
        {"[Tl 12x45678]z", 12, "12x4]"},
        {"[Tl 000000007]z", 7, "0000]"},
    };
    for (const auto& c : cases) {
        setText(c.text);
        EXPECT_EQ(fetch(), 'z') << c.text;
        // Digits past the fourth still count although the buffer has no room for them, and the
        // first character that is not a digit ends the value. The sum stops at 65535 instead of
        // wrapping, which would turn 99999999 into 57599.
        EXPECT_EQ(image.clipLeft, c.value) << c.text;
        EXPECT_EQ(std::string(image.paramBuffer.begin(), image.paramBuffer.end()), c.buffer) << c.text;
    }
}

TEST_F(ScriptTest, EndOfTheAreaCountsAsTheEndMarker) {
    // No "[END]" at all: every byte is read once, then the marker comes.
    image.scrollText.fill('x');
    image.textIndex = 0xFFFF;
    // The default limit of drawnUntilEnd has to be larger than the area for this to hold.
    EXPECT_EQ(drawnUntilEnd(), std::string(kScrollTextBytes, 'x'));
    // One past the last byte. The index stays there, so further fetches give the marker again.
    EXPECT_EQ(image.textIndex, kScrollTextBytes);
    EXPECT_EQ(fetch(), kEndMarker);

    // A text index left outside the area starts at its end.
    image.textIndex = 9000;
    EXPECT_EQ(fetch(), kEndMarker);
}

TEST_F(ScriptTest, ACommandCutByTheEndOfTheAreaIsDropped) {
    struct Case {
        const char* tail;  // placed at the end of the area
    };
    const Case cases[] = {{"[Tc 5"}, {"[Tc"}, {"[T"}, {"["}, {"[EN"}, {"[Cc 1,2,3"}, {"[Tc 5 and no end"}};
    for (const auto& c : cases) {
        image.scrollText.fill('x');
        const std::string tail = c.tail;
        std::memcpy(&image.scrollText[kScrollTextBytes - tail.size()], tail.data(), tail.size());
        // The next byte read is the 'x' just before the tail. The first fetch returns it, and the
        // second has to work through the cut command.
        image.textIndex = static_cast<uint16_t>(kScrollTextBytes - tail.size() - 2);
        // Shows whether a cut "[Tc 5" was carried out after all: the colour would then be 5.
        image.glyphColours.fill(1);
        EXPECT_EQ(fetch(), 'x') << c.tail;
        EXPECT_EQ(fetch(), kEndMarker) << c.tail;
        EXPECT_EQ(image.glyphColours[0], 1) << c.tail;
    }
}

TEST_F(ScriptTest, AParameterRunningOnToTheEndOfTheAreaDoesNotWait) {
    setText("[Sw 5");  // the rest of the area is 0: no terminator anywhere
    const double before = pc.seconds();
    EXPECT_EQ(fetch(), kEndMarker);
    // Far less than the 5 centiseconds the command asks for.
    EXPECT_LT(pc.seconds() - before, 0.01);
}

TEST_F(ScriptTest, FullAreaWithTheMarkerAtItsEnd) {
    image.scrollText.fill('y');
    std::memcpy(&image.scrollText[kScrollTextBytes - 5], "[END]", 5);
    image.textIndex = 0xFFFF;
    EXPECT_EQ(drawnUntilEnd(), std::string(kScrollTextBytes - 5, 'y'));
    // The index rests on the marker's "]", the last byte, and not one past the area as it does
    // when no marker is found.
    EXPECT_EQ(image.textIndex, kScrollTextBytes - 1);
}

TEST(FindLetter, PositionsInTheListsAndNeverTheTerminator) {
    EXPECT_EQ(findLetter('C', kFamilyLetters), 0);
    EXPECT_EQ(findLetter('S', kFamilyLetters), 4);
    EXPECT_EQ(findLetter('v', kTextLetters), 12);
    EXPECT_EQ(findLetter('w', kScreenLetters), 1);
    EXPECT_EQ(findLetter('t', kFamilyLetters), -1);
    // A search that took in the list's closing 0, as strchr does, would return a position here and
    // treat a 0 byte in the text as a command letter.
    EXPECT_EQ(findLetter(0, kTextLetters), -1);
}

}  // namespace
}  // namespace retrace

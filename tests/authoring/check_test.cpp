// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>

#include "authoring/script_check.hpp"

namespace retrace {
namespace {

// One expected finding. With error false the script still plays but has a surprising effect, such
// as a text colour inside a cycling slot.
struct Expect {
    bool error;
    // A byte offset into the script: in "[Tl 200][Tr 100]a" the second command starts at 8,
    // because the first takes eight characters.
    size_t start;         // where the finding points
    const char* message;  // part of its message
};

// An empty findings list is a check too: the script must then give no finding at all.
struct Script {
    const char* text;
    std::vector<Expect> findings;  // all of them, in order
};

// Copies the text without its terminator into a zero-filled area and scans the whole area, so a
// script without an end marker runs on into zeros. The text must fit in kScrollTextBytes, as the
// copy has no bound of its own. Without settings the as-built ones apply.
ScriptScan scan(const char* text, const IntroImage* settings = nullptr) {
    IntroImage asBuilt{};
    setAsBuiltSettings(asBuilt);
    std::array<uint8_t, kScrollTextBytes> area{};
    std::memcpy(area.data(), text, std::strlen(text));
    return scanScript(area.data(), area.size(), settings != nullptr ? *settings : asBuilt);
}

TEST(Check, ScriptsAreReadAsThePlayerReadsThem) {
    // Some rows depend on state carried between commands. In "a[Tl 200]b[Tl 0][Tr 100]c" the first
    // round draws b with the right edge still as built; the second starts with clipRight 100 left
    // over, so b then meets clipLeft 200 and the finding points at offset 1. Stored values are cut
    // to 8 bits: 300 becomes 300 - 256 = 44, and a speed of 200 read as signed is 200 - 256 = -56.
    // A glyph offset of 17 with height 16 needs 33 rows of the 32.
    const std::vector<Script> scripts = {
        {"Plain text [[ with a bracket.[END]", {}},
        {"[Ts 2][Tc 100]x[Cc 3,0,79,1,2][M 2][Sw 100][Pc 1,63,0,0][Pr 1,255][END]", {}},
        // Colours that surprise: the text inside a turning slot, a picture colour rewritten.
        {"[Tc 5]x[END]", {{false, 0, "text colour 5 lies in cycling slot 1 (colours 0 to 79)"}}},
        {"[Tc 79]x[END]", {{false, 0, "text colour 79 lies in cycling slot 1 (colours 0 to 79)"}}},  // the ends count
        {"[Tc 208]x[Tc 216]y[END]", {{false, 0, "text colour 208 lies in cycling slot 0 (colours 208 to 216)"},
                                     {false, 9, "text colour 216 lies in cycling slot 0 (colours 208 to 216)"}}},
        {"[Tc 80]x[Tc 207]y[Tc 217]z[END]", {}},
        {"[Cd 1,2][Tc 5]x[Cc 4,20,29,0,1]y[Tc 25]z[END]", {{false, 32, "text colour 25 lies in cycling slot 4"}}},
        {"[Tc 0]x[END]", {}},  // colour 0 draws nothing
        {"[Pc 0,1,2,3][END]", {{false, 0, "colour 0 is used by 64000 pixels of the picture"}}},
        {"[Pr 0,10][END]", {{false, 0, "restores colours that cycling slot 1 rotates, used by 64000 pixels"}}},
        {"[Cd 1,2][Pr 0,10][END]", {}},
        {"[Tg 2,1,2,3,4,5,6,7,8][Ti 8,9][Tm 1,2,3,4,5,6,7,8][Tv 16]a[END]", {}},
        {"ab[Xs 2][END]", {{true, 2, "\"[\" followed by \"X\" is not a command"}}},
        {"[ts 2][END]", {{true, 0, "(command letters are upper case)"}}},
        {"[TF 2][END]", {{true, 0, "\"F\" is not a T command"}}},
        {"[Ts2]x]y[END]", {{true, 0, "no separator"}}},
        {"[Cs 1]x, [END]", {{true, 0, "too few parameters: C s reads 2, the command gives 1"}}},
        {"[Tc 1,2]x[END]", {{true, 0, "too many parameters: T c reads 1"}}},
        {"[Tc 12345]x[END]", {{true, 0, "more than four characters"}}},
        // A "]" left out: the parameter runs on into the next command.
        {"ab [Td 0 and back.   [Pc 255,0,0,0] x[END]",
         {{true, 3, "the command \"[Td\" opened here is not closed: parameter 1 runs on into the next command (a \"]\" is missing)"}}},
        {"[Cs 1,2 [Tc 5]x[END]", {{true, 0, "the command \"[Cs\" opened here is not closed: parameter 2 runs on"}}},
        {"[Cs 1, 5]x[END]", {{true, 0, "parameter 2 \" 5\" does not begin with a digit"}}},
        {"[Cs 1,,5]x[END]", {{true, 0, "parameter 2 is empty"}}},
        {"[Tc 99ab]x[END]", {{false, 0, "has the value 99"}}},
        {"[Cs 16,1][END]", {{true, 0, "slot 16 is outside 0..15"}}},
        {"[Ti 9,0][END]", {{true, 0, "pattern 9 is outside 0..8"}}},
        {"[Tg 9,1][END]", {{true, 0, "pattern 9 is outside 0..8"}}},
        {"[Tg 2,1,2,3,4,5,6,7]x, [END]", {{true, 0, "too few parameters: T g reads 9"}}},
        {"[Tc ]x[END]", {{true, 0, "too few parameters"}, {true, 0, "runs past the end"}}},  // swallows the marker
        {"[Ts 4][END]", {{true, 0, "speed 4 is outside 0..3"}}},
        {"[Tf 8][END]", {{true, 0, "font 8 is outside 0..7"}}},
        {"[Pc 1,64,0,99][END]", {{true, 0, "red 64 is above 63"}, {true, 0, "blue 99 is above 63"}}},
        {"[Pr 250,7][END]", {{true, 0, "colours 250 to 256 go past colour 255"}}},
        {"[Pr 5,0][END]", {{true, 0, "a count of 0"}}},
        {"[M 300][END]", {{false, 0, "stored as 44"}}},
        {"[Cs 1,200][END]", {{false, 0, "stored as -56: the slot steps on every frame"}}},
        {"[Tr 400]a[END]", {{true, 0, "clipRight 400 is above 320"}}},
        {"[Tl 200][Tr 100]a[END]", {{true, 8, "clipLeft 200 is not below clipRight 100"}}},
        {"[Tl 200][Tr 300]a[END]", {}},  // only the state when a character is drawn counts
        {"a[Tl 200]b[Tl 0][Tr 100]c[END]", {{true, 1, "clipLeft 200 is not below clipRight 100"}}},  // second round
        {"[Tb 170]a[END]", {{true, 0, "bandBottom 170 is above 166"}}},
        {"[Tv 17]a[END]", {{true, 0, "glyph offset 17 + glyph height 16 is above 32"}}},
        {"[Tv 17][Tf 2]a[END]", {}},  // the font set-up computes the offset afresh
        {"[Tf 1][Td 1]a[Tf 2][Tv 1]b[END]", {{true, 19, "glyph offset 1 + glyph height 32 is above 32"}}},
        {"[EN[END]", {{true, 0, "\"[EN\" is not \"[END]\": \"[\" is drawn"},
                      {true, 0, "runs past the end of the text without meeting \"[END]\""}}},
        {"No marker at all", {{true, 0, "runs past the end"}}},
    };
    for (const Script& s : scripts) {
        const ScriptScan result = scan(s.text);
        // Stops the test on a differing count, so the loop below can index both lists with the
        // same i. Unexpected extra findings fail here as well. The first finding's message is
        // printed only if there is one.
        ASSERT_EQ(result.findings.size(), s.findings.size()) << s.text << ": first finding: "
                                                             << (result.findings.empty() ? "" : result.findings[0].message);
        for (size_t i = 0; i < s.findings.size(); ++i) {
            const ScriptFinding& f = result.findings[i];
            EXPECT_EQ(f.error, s.findings[i].error) << s.text << ": " << f.message;
            EXPECT_EQ(f.start, s.findings[i].start) << s.text << ": " << f.message;
            // Only a part has to match, so a row can quote just the words that tell its finding
            // apart from others.
            EXPECT_NE(f.message.find(s.findings[i].message), std::string::npos) << s.text << ": " << f.message;
        }
    }
}

// In the first script "[[" stands for a drawn bracket, which makes "END]" plain text; six
// characters and the x precede the real marker at 7. In the last one the unclosed parameter runs
// through "[END" to the "]", so the marker is swallowed and the end is never reached.
TEST(Check, TheEndMarkerIsFoundWhereTheReaderMeetsIt) {
    EXPECT_EQ(scan("[[END]x[END]").endMarker, 7u);
    EXPECT_EQ(scan("[Ts 2][END]").endMarker, 6u);
    EXPECT_FALSE(scan("[Ts 1[END]").reachesEnd);
}

// The changes to m come after setAsBuiltSettings, so that they hold, and m is handed to scan in
// place of the as-built image. Font 3 at 20 rows draws "a" without a finding, but doubled it needs
// 40 rows of a 32-row cell, which gives the finding for "b". "[Td 0]" ends double height before
// font 1 is chosen, so "c" adds only the finding about its selector.
TEST(Check, FontLimitsFollowTheImagesFontTables) {
    IntroImage m{};
    setAsBuiltSettings(m);
    m.fontHeights[3] = 20;
    m.fontRomSelectors[1] = 0;
    const ScriptScan r = scan("[Tf 3]a[Td 1]b[Td 0][Tf 1]c[END]", &m);
    ASSERT_EQ(r.findings.size(), 2u);
    EXPECT_NE(r.findings[0].message.find("cannot be drawn in double height"), std::string::npos);
    EXPECT_NE(r.findings[1].message.find("font 1 has ROM selector 0"), std::string::npos);
}

// Byte 0x82 is é in the DOS code page 437, and C3 A9 is the same letter in UTF-8. The array has no
// terminator, so sizeof counts just the six characters of the command.
TEST(Check, CommandTextIsShownInUtf8) {
    const uint8_t text[] = {'[', 'T', 'c', ' ', 0x82, ']'};
    EXPECT_EQ(commandText(text, sizeof text, 0, sizeof text), "[Tc \xC3\xA9]");
}

}  // namespace
}  // namespace retrace

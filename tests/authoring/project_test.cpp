// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files/file_util.hpp"
#include "image/image_file.hpp"
#include "image/image_format.hpp"
#include "authoring/png_picture.hpp"
#include "authoring/project.hpp"
#include "frontends/headless/headless.hpp"
#include "helpers.hpp"

namespace retrace {
namespace {

// Every setting as built, a black picture, the text only "[END]".
IntroImage emptyAsBuilt() {
    // The braces zero the plain members first, so whatever setAsBuiltSettings leaves alone is the
    // same on every run and the byte comparisons below stay repeatable.
    IntroImage m{};
    setAsBuiltSettings(m);
    // Five bytes copy the marker without the literal's closing NUL.
    std::memcpy(m.scrollText.data(), "[END]", 5);
    return m;
}

// Joins warnings as well as errors, one per line, so a failing assertion shows everything the
// build had to say.
std::string errorsOf(const ProjectBuild& b) {
    std::string out;
    for (const Finding& f : b.findings) out += formatFinding(f) + "\n";
    return out;
}

// unpack, then pack: the same bytes, whatever base the packing starts from.
void expectRoundTrip(const IntroImage& image, const test::TempDir& dir, const std::string& name) {
    // Images are compared in encoded form, so one comparison covers all that the encoding stores
    // and this helper needs no list of fields.
    const std::vector<uint8_t> bytes = encodeImage(image);
    const std::string out = dir.file(name);
    // unpackImage returns something that tests true on failure. A failing ASSERT leaves this
    // helper alone and the calling test goes on, so its later checks still run.
    ASSERT_FALSE(unpackImage(image, out));
    // A field that unpack forgot to write would be filled from the base. The two bases differ in
    // picture and text, so such a gap shows as a difference in at least one of the rounds.
    for (const IntroImage& base : {emptyAsBuilt(), *builtInShow()}) {
        const ProjectBuild build = buildProject(out + "/show.toml", base);
        ASSERT_FALSE(build.hasErrors()) << errorsOf(build);
        EXPECT_EQ(encodeImage(*build.image), bytes) << name;
    }
}

TEST(Project, TheShowAsBuiltPacksUnpacksAndPacksToTheSameBytes) {
    test::TempDir dir;
    // Building over the empty image, not over the built-in show, means that the picture and text
    // have to come from the content project itself. Over the built-in show a missing key would go
    // unnoticed.
    const ProjectBuild build = buildProject(std::string(RETRACE_SOURCE_DIR) + "/content/show.toml", emptyAsBuilt());
    ASSERT_FALSE(build.hasErrors()) << errorsOf(build);
    EXPECT_EQ(encodeImage(*build.image), encodeImage(*builtInShow()));
    expectRoundTrip(*build.image, dir, "asbuilt");
}

TEST(Project, AnImageUsingEveryFieldSurvivesUnpackAndPack) {
    test::TempDir dir;
    // The seed is fixed and the generator's sequence is laid down by the C++ standard, so a
    // failure can be repeated with the same bytes.
    std::mt19937 rng(99);
    IntroImage m = emptyAsBuilt();
    // Palette values are kept to 0..63, while pixels and font rows may take any byte value.
    for (auto& c : m.picturePalette) c = static_cast<uint8_t>(rng() % 64);
    for (auto& p : m.picturePixels) p = static_cast<uint8_t>(rng());
    for (auto& b : m.builtInFonts) b = static_cast<uint8_t>(rng());
    std::memset(m.builtInFonts.data() + 4096, 0, 4096);  // font 4 all zero
    // Every byte value, line-break codes and zeros among them, then the marker
    // and bytes after it.
    for (int i = 0; i < 256; ++i) m.scrollText[i] = static_cast<uint8_t>(i == '[' ? 'x' : i);
    // The 22 bytes follow the 256 above and leave out the literal's NUL. They hold doubled
    // brackets, a command, the end marker and text after it, which must come back although it
    // stands behind the marker.
    std::memcpy(m.scrollText.data() + 256, "[[ [Tc 5][END] after \n", 22);
    // Byte 20 is where tuneArticulation ends up, as ProjectKeysFillTheirFields checks with the
    // value 3.
    m.musicBlock[20] = 2;
    const uint8_t notes[] = {3, 0xA0, 0xE0, 0x01, 0, 0xF3, 0xFF, 0x2F};
    std::memcpy(m.musicBlock.data() + 36, notes, sizeof notes);
    m.musicBlock[3] = 'x';  // header bytes the player does not read
    // The visible text is exactly 40 characters, counting the two spaces at its end. The loop
    // below copies those and sets the other 24 of the 64 bytes to zero, so quotes, a backslash, a
    // high byte and NULs all have to survive being written to a project.
    const char credit[] = "Quotes \" and \\ backslash, \xE9 and a NUL:  ";
    for (int i = 0; i < kCreditBytes; ++i) m.creditLine[i] = static_cast<uint8_t>(i < 40 ? credit[i] : 0);
    // The credit line is stored XORed with its key, so with key 0 the bytes above are the
    // characters themselves.
    m.creditKey = 0;
    for (auto& g : m.glyphColours) g = static_cast<uint8_t>(rng());
    // A negative speed checks that the sign is kept through the project file.
    m.cycleSpeed[3] = -100;
    // 300 and 65535 do not fit a byte, so a field narrowed to eight bits on the way would be
    // caught here.
    m.maskColours = {1, 2, 300, 65535, 0, 5, 6, 7};
    // The settings from here on differ from one another but have to satisfy the validator: bandTop
    // 3 lies below bandY 10, clipLeft 8 below clipRight 320, and scrollStep 2 is one of 2, 4 and
    // 8.
    m.bandY = 10;
    m.bandTop = 3;
    m.bandBottom = 60;
    m.bandMotion = 0;
    m.clipLeft = 8;
    m.clipRight = 320;
    m.fontNumber = 5;
    m.fontRomSelectors = {3, 2, 6, 0, 0x100, 0, 6, 6};
    m.fontHeights = {8, 14, 16, 16, 12, 16, 16, 16};
    m.doubleHeight = 7;
    m.scrollStep = 2;
    m.musicEnabled = 1;
    m.startTransition = 0;
    m.introTransition = 3;
    m.exitTransition = 5;
    // The message is evaluated only when the assertion fails, so element 0 is not touched while
    // the list is empty.
    ASSERT_TRUE(validateImage(m).empty()) << validateImage(m)[0].message;
    expectRoundTrip(m, dir, "every");

    // And with the credit line as text.
    for (int i = 0; i < kCreditBytes; ++i) m.creditLine[i] = static_cast<uint8_t>((i % 3 == 0 ? 0xB2 : 'a') ^ 0x77);
    // The key has to equal the 0x77 that the loop above scrambled with; only then do the stored
    // bytes read back as 0xB2, 'a', 'a' and so on.
    m.creditKey = 0x77;
    expectRoundTrip(m, dir, "credit");
}

// Each case builds a project of one line over the built-in show, applies the same change by hand
// to a copy of that show, and compares the two encoded images. Anything else the build altered
// would show up as a difference.
TEST(Project, AOneLineProjectKeepsEverythingElseAsBuilt) {
    test::TempDir dir;
    // The text is UTF-8, with the accented letter in two bytes. The expected result shows the
    // conversion: the line end inside becomes a space, the last one is dropped, and the end marker
    // is added.
    dir.write("t.txt", std::string("Caf\xC3\xA9\nline two\n"));
    struct Case {
        const char* project;
        std::function<void(IntroImage&)> change;  // what the line changes in the show as built
    };
    const Case cases[] = {
        {"scrollText = \"t.txt\"\n",
         [](IntroImage& m) {
             // The area is cleared first so that no part of the built-in text remains behind the
             // new marker.
             m.scrollText.fill(0);
             // 0x82 is the accented e in code page 437, one byte for the two in the file.
             const char text[] = "Caf\x82 line two[END]";
             std::memcpy(m.scrollText.data(), text, sizeof text - 1);
         }},
        // A new key alone keeps the credit text: scrambled again with that key.
        {"creditKey = 0x21\n",
         [](IntroImage& m) {
             // XOR with the old key uncovers the character and XOR with 0x21 covers it again. Were
             // the old key 0x77, an 'H' (0x48) stored as 0x3F would become 0x69, which is 0x48 ^
             // 0x21. The loop reads the old key from the image, so the key may be replaced only
             // after it.
             for (auto& c : m.creditLine) c = static_cast<uint8_t>(c ^ m.creditKey ^ 0x21);
             m.creditKey = 0x21;
         }},
    };
    for (const Case& c : cases) {
        // Both cases reuse the name p.toml, which is why the expected title below is the same for
        // both.
        const ProjectBuild build = buildProject(dir.write("p.toml", std::string(c.project)), *builtInShow());
        ASSERT_FALSE(build.hasErrors()) << errorsOf(build);
        IntroImage expected = *builtInShow();
        setShowTitle(expected, "p");  // named after the project file
        c.change(expected);
        EXPECT_EQ(encodeImage(*build.image), encodeImage(expected)) << c.project;
    }
}

// Builds one project that uses many kinds of value at once (files, single numbers, lists, text, a
// boolean) and then looks at chosen bytes of the image, to show that each value lands at its
// place.
TEST(Project, ProjectKeysFillTheirFields) {
    test::TempDir dir;
    // One palette entry and one pixel are set, and both must come back at the same index after
    // passing through the PNG.
    PictureData picture;
    picture.palette[3] = 63;
    picture.pixels[5] = 1;
    dir.write("pic.png", encodePicturePng(picture));
    dir.write("tune.rtttl", std::string("t:d=8,o=5,b=100:c,e,g"));
    // A PSF version 1 header: two magic bytes, mode 0 for 256 glyphs without a Unicode table, and
    // 16 bytes a glyph. That makes the 4096 bytes of glyph data that the next loop adds.
    std::vector<uint8_t> psf1 = {0x36, 0x04, 0x00, 16};
    // Each byte holds the low eight bits of its own position, so an offset error in the import
    // changes what is found at index 1 below.
    for (int i = 0; i < 4096; ++i) psf1.push_back(static_cast<uint8_t>(i));
    dir.write("a.psf", psf1);
    // A PSF version 2 header of eight little-endian 32-bit words: magic, version 0, header size
    // 32, flags 0, 2 glyphs, 16 bytes a glyph, height 16 and width 8.
    std::vector<uint8_t> psf2 = {0x72, 0xB5, 0x4A, 0x86, 0, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0,
                                 2, 0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0, 8, 0, 0, 0};
    // Two glyphs of 16 bytes make 32 bytes of data, far fewer than the 4096 a font slot holds.
    for (int i = 0; i < 32; ++i) psf2.push_back(0xAA);
    dir.write("b.psf", psf2);
    // 4096 bytes without a header are a raw font: 256 glyphs of 16 rows.
    dir.write("c.bin", std::vector<uint8_t>(4096, 0x55));
    const std::string project = dir.write("p.toml", std::string(R"(
picture = "pic.png"
music = "tune.rtttl"
tuneArticulation = 3
builtInFonts = ["a.psf", "", "b.psf", "c.bin"]
creditLine = "Hi"
creditKey = 1
cycleFirst = 7
glyphColours = [)") + [] {
        // This lambda is called where it stands to write out 0 to 255. It leaves a comma after the
        // last number, which TOML allows in an array.
        std::string s;
        for (int i = 0; i < 256; ++i) s += std::to_string(i) + ",";
        return s;
    }() + R"(]
maskColours = [1, 2, 3, 4, 5, 6, 7, 8]
musicEnabled = true
bandMotion = 0
title = "Caf\u00e9 Nights"
)");
    const ProjectBuild build = buildProject(project, emptyAsBuilt());
    ASSERT_FALSE(build.hasErrors()) << errorsOf(build);
    // The reference points into build, so build has to outlive the checks below.
    const IntroImage& m = *build.image;
    EXPECT_EQ(m.picturePalette[3], 63);
    EXPECT_EQ(m.picturePixels[5], 1);
    // The articulation given in the project is stored in the music block itself, at byte 20.
    EXPECT_EQ(m.musicBlock[20], 3);
    EXPECT_EQ(m.musicBlock[36 + 1], 0x13);  // C, articulation 3
    EXPECT_EQ(m.builtInFonts[1], 1);
    EXPECT_EQ(m.builtInFonts[4096], 0);
    // Slot 2 starts at 2 * 4096. Offset 31 is the last byte b.psf supplies, and offset 32, the
    // first it does not, has to be zero.
    EXPECT_EQ(m.builtInFonts[2 * 4096 + 31], 0xAA);
    EXPECT_EQ(m.builtInFonts[2 * 4096 + 32], 0);
    EXPECT_EQ(m.builtInFonts[3 * 4096], 0x55);
    // The stored byte is already scrambled: 'H' is 0x48, and with key 1 it becomes 0x49.
    EXPECT_EQ(m.creditLine[0], 'H' ^ 1);
    // "Hi" is padded with spaces to the full 64 bytes, and the padding is scrambled like the text:
    // 0x20 becomes 0x21.
    EXPECT_EQ(m.creditLine[63], ' ' ^ 1);
    // A single number given for a list field fills all its entries, so the last of the 16 is
    // checked. A list of the wrong length is an error instead, as the next test shows.
    EXPECT_EQ(m.cycleFirst[15], 7);
    EXPECT_EQ(m.glyphColours[200], 200);
    EXPECT_EQ(m.maskColours[7], 8);
    EXPECT_EQ(m.musicEnabled, 1);
    EXPECT_EQ(showTitle(m), "Caf\xC3\xA9 Nights");
}

TEST(Project, ProjectErrorsNameTheFileThePlaceAndTheFault) {
    test::TempDir dir;
    // "price: 5" takes eight columns, which puts the euro sign at column 9.
    dir.write("euro.txt", std::string("price: 5\xE2\x82\xAC"));
    // One character more than the 6995 that fit; with the five of the end marker, 6995 makes 7000.
    // The error is placed at column 6996, the first character too many.
    dir.write("long.txt", std::string(6996, 'a'));
    dir.write("bad.png", std::string("not a png"));
    // The letter q is the eighth character, and the error has to point there and not at the start
    // of the entry.
    dir.write("bad.rtttl", std::string("t::8c,8q"));
    // Too short both for a raw music block and for a font, so the same file serves two cases
    // below.
    dir.write("short.bin", std::string(100, '\0'));
    dir.write("tc1.txt", std::string("Hello [Tc1] world"));  // reads on to the end of the area
    struct Case {
        const char* project;
        const char* where;  // file[:line:column] of the first message: the cause before what follows
        const char* message;
    };
    // Columns count from 1 and point at the value, so in "bandY = 70000" that is column 9, and an
    // unknown key is placed at its value too. Faults inside a file the project names are placed in
    // that file. The long title is 64 characters but 65 bytes, because its accented letter takes
    // two: the limit counts bytes.
    const Case cases[] = {
        {"bandY = ", "p.toml:1:9", "error"},
        {"bandy = 3", "p.toml:1:9", "bandy: unknown key"},
        {"textIndex = 3", "p.toml:1:13", "run-time state"},
        {"bandY = 70000", "p.toml:1:9", "70000 does not fit the field (0..65535)"},
        {"bandY = 170", "p.toml:1:9", "bandY 170 is outside 0..165"},
        {"bandY = \"x\"", "p.toml:1:9", "expected a whole number"},
        {"cycleFirst = [1, 2]", "p.toml:1:14", "expected 16 entries, found 2"},
        {"fontNumber = [1]", "p.toml:1:14", "expected one number"},
        {"scrollStep = 3", "p.toml:1:14", "scrollStep 3 is not 2, 4 or 8"},
        {"clipLeft = 319", "p.toml:1:12", "clipLeft 319 is not below clipRight 319"},
        {"creditLine = \"" "0123456789012345678901234567890123456789012345678901234567890123456789" "\"", "p.toml:1:14",
         "70 characters; at most 64 fit"},
        {"creditKey = 256", "p.toml:1:13", "256 does not fit"},
        {"scrollText = \"euro.txt\"", "euro.txt:1:9", "U+20AC"},
        {"scrollText = \"long.txt\"", "long.txt:1:6996", "6996 characters before \"[END]\"; at most 6995 fit"},
        {"scrollText = \"missing.txt\"", "p.toml:1:14", "missing.txt: cannot open"},
        {"scrollText = \"tc1.txt\"", "tc1.txt:1:7", "no separator after \"[Tc\": \"1\" is taken as the separator"},
        {"picture = \"bad.png\"", "bad.png", "not a picture this program reads: a picture is a PNG, JPEG, GIF or BMP file"},
        {"music = \"bad.rtttl\"", "bad.rtttl:1:8", "\"q\" is not a note"},
        {"music = \"short.bin\"", "short.bin", "100 bytes; a raw music block has 10000"},
        {"music = \"bad.rtttl\"\nmusicFormat = \"mp3\"", "p.toml:2:15", "expected \"rtttl\", \"notes\" or \"raw\""},
        {"builtInFonts = [\"short.bin\"]", "short.bin", "not a font: 100 bytes"},
        {"builtInFonts = [\"\", \"\", \"\", \"\", \"\", \"\"]", "p.toml:1:16", "at most five"},
        {"title = 3", "p.toml:1:9", "title: expected text in quotes"},
        {"title = \"" "\u00e9123456789012345678901234567890123456789012345678901234567890123" "\"", "p.toml:1:9",
         "title: 65 bytes of UTF-8; at most 64 fit"},
        {"title = \"a\\tb\"", "p.toml:1:9", "title: control characters"},
    };
    for (const Case& c : cases) {
        const std::string project = dir.write("p.toml", std::string(c.project));
        const ProjectBuild build = buildProject(project, emptyAsBuilt());
        // Has to be fatal, since the next line reads the first finding.
        ASSERT_TRUE(build.hasErrors()) << c.project;
        const std::string text = formatFinding(build.findings[0]);
        // The ": " after the place stops a short column from matching the start of a longer one:
        // "1:9: " is not found in "1:90: ". The place is searched for and not compared whole,
        // because the temporary directory stands in front of it.
        EXPECT_NE(text.find(std::string(c.where) + ": "), std::string::npos) << c.project << " -> " << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.project << " -> " << text;
    }
}

// Slips in a project: a key misspelt or in the wrong case gets the key it
// most likely means, a bare word the reason it is not read.
TEST(Project, SlipsInAProjectAreNamedPlainly) {
    test::TempDir dir;
    // The expected text is the complete message, so a case without "did you mean" also checks that
    // no suggestion is made: colour and x are too far from the known keys.
    const struct {
        const char* project;
        const char* message;  // the first finding, after "p.toml:"
    } cases[] = {
        {"Title = \"x\"", "1:9: error: Title: unknown key; did you mean title?"},
        {"bandtop = 100", "1:11: error: bandtop: unknown key; did you mean bandTop?"},
        {"scrollSpeed = 2", "1:15: error: scrollSpeed: unknown key; did you mean scrollStep?"},
        {"glyphColors = 1", "1:15: error: glyphColors: unknown key; did you mean glyphColours?"},
        {"muisc = \"\"", "1:9: error: muisc: unknown key; did you mean music?"},
        {"colour = 3", "1:10: error: colour: unknown key"},  // nothing near
        {"x = 3", "1:5: error: x: unknown key"},
        {"title = My show", "1:9: error: title: My show is not in quotes (text and file names go in quotes: title = \"My show\")"},
        {"# a comment\npicture = photo.png  # mine",
         "2:11: error: picture: photo.png is not in quotes (text and file names go in quotes: picture = \"photo.png\")"},
        {"bandY = middle", "1:9: error: bandY: middle is not a number (write a whole number: bandY = 1)"},
        {"bandY = 12 13", "1:12: error: Error while parsing key-value pair: expected a comment or whitespace, saw '1'"},
    };
    for (const auto& c : cases) {
        const std::string project = dir.write("p.toml", std::string(c.project) + "\n");
        const ProjectBuild build = buildProject(project, emptyAsBuilt());
        ASSERT_FALSE(build.findings.empty()) << c.project;
        // The whole line is compared, with the path the project was opened by in front of it.
        EXPECT_EQ(formatFinding(build.findings[0]), project + ":" + c.message) << c.project;
    }
}

// One run reports every error of a project, each value it names as set in
// the project or as built; what follows from an error already reported (a
// refused value, a file that cannot be read) is not reported again.
TEST(Project, EveryErrorOfAProjectInOneRun) {
    test::TempDir dir;
    const std::string project = dir.write("p.toml", std::string("bandTop = 170\n"
                                                                "pictureFit = \"fit\"\n"
                                                                "scrollStep = 3\n"
                                                                "clipRight = \"x\"\n"
                                                                "clipLeft = 400\n"
                                                                "scrollText = \"missing.txt\"\n"));
    // The project sets no bandY, so bandTop 170 is measured against the 158 of the built-in show,
    // and the message has to mark that value "(as built)".
    const ProjectBuild build = buildProject(project, *builtInShow());
    std::vector<std::string> messages;
    for (const Finding& f : build.findings) messages.push_back(formatFinding(f));
    const std::string p = project + ":";
    const std::vector<std::string> expected = {
        p + "1:11: error: bandTop 170 is not below bandY 158 (as built)",
        p + "2:14: error: pictureFit: has no picture to apply to (give picture = \"FILE\")",
        p + "3:14: error: scrollStep 3 is not 2, 4 or 8",
        p + "4:13: error: clipRight: expected a whole number",
    };
    // Looks for each message anywhere in the list, so neither the order of the findings nor
    // further ones break the test.
    for (const std::string& e : expected) {
        EXPECT_NE(std::find(messages.begin(), messages.end(), e), messages.end()) << e << "\nin\n" << errorsOf(build);
    }
    // clipLeft 400 against a clipRight that was refused: not reported.
    for (const std::string& m : messages) EXPECT_EQ(m.find("clipLeft 400 is not below"), std::string::npos) << m;
    // The missing text is named in the project's last line, so finding it reported shows that the
    // five lines before did not end the run.
    EXPECT_NE(errorsOf(build).find("missing.txt: cannot open"), std::string::npos) << errorsOf(build);
    // Both values set: named as the project gives them.
    const ProjectBuild both = buildProject(dir.write("q.toml", std::string("bandY = 100\nbandTop = 120\n")), emptyAsBuilt());
    // Exactly one finding: a broken relation between two settings is reported once, not once for
    // each of the two keys.
    ASSERT_EQ(both.findings.size(), 1u) << errorsOf(both);
    // Neither value carries "(as built)" here, because the project sets both.
    EXPECT_EQ(both.findings[0].message, "bandTop 120 is not below bandY 100");
}

// A file of another kind where a project, a tune or a show belongs is named
// for what it is, with what to do, not by where a parser gives up on it.
TEST(Project, FilesOfOtherKindsAreNamedForWhatTheyAre) {
    test::TempDir dir;
    // A real encoded image, used both as a file by itself and as the load behind the made-up
    // program below.
    const std::vector<uint8_t> image = encodeImage(emptyAsBuilt());
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the \x7f escape. Magic and zeros make 64 bytes, and the image follows.
    std::string program = "\x7f" "ELF" + std::string(60, '\0') + std::string(image.begin(), image.end());
    // The image's length follows it as eight bytes, lowest first: a length of 0x1234 would be
    // written 34 12 and then six zeros. The size is widened to 64 bits before the shift, which
    // goes up to 56.
    for (int i = 0; i < 8; ++i) program += static_cast<char>(static_cast<uint64_t>(image.size()) >> (8 * i));
    // The trailer magic comes last. Giving its size copies the whole array and does not depend on
    // a closing NUL.
    program += std::string(kTrailerMagic, sizeof kTrailerMagic);
    struct Case {
        const char* name;
        std::string bytes;
        const char* kind;
        bool isShow;  // retrace plays it
    };
    // Contents with NULs inside are given with their length, as a plain literal would end at the
    // first one. WIN.EXE adds up to 2 + 58 + 4 + 64 = 128 bytes before its PE signature, the 0x80
    // stored at offset 60; FAR.EXE stores an offset far past its end and has to count as a DOS
    // program. The show.toml case holds an image, so the contents decide and not the name.
    const Case cases[] = {
        {"tune.wav", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", 20), "a WAV sound", false},
        {"tune.mid", std::string("MThd\0\0\0\x06\0\x01\0\x01\x01\xe0", 14), "a MIDI file", false},
        {"tune.mp3", std::string("ID3\x03\0\0\0\0\0\x21", 10), "an MP3 sound", false},
        {"frames.mp3", std::string("\xFF\xFB\x90\x64\0\0", 6), "an MP3 sound", false},
        {"tune.ogg", std::string("OggS\0\x02\0\0", 8), "an Ogg file", false},
        {"tune.flac", std::string("fLaC\0\0\0\x22", 8), "a FLAC sound", false},
        {"SHOW.EXE", "MZ" + std::string(62, '\0'), "a DOS program", false},
        {"FAR.EXE", "MZ" + std::string(58, '\0') + "\xFF\xFF\xFF\xFF", "a DOS program", false},  // e_lfanew far out
        {"WIN.EXE", "MZ" + std::string(58, '\0') + std::string("\x80\0\0\0", 4) + std::string(64, '\0') + std::string("PE\0\0", 4),
         "a Windows program", false},
        {"show.html", "\n<!DOCTYPE html>\n<html><body></body></html>\n", "a web page", false},
        {"show.toml", std::string(image.begin(), image.end()), "a content image", true},
        {"show", program, "a standalone program", true},
    };
    for (const Case& c : cases) {
        // Adds the file name to any failure in this round, since the same checks run for all
        // cases.
        SCOPED_TRACE(c.name);
        const std::string file = dir.write(c.name, c.bytes);
        // As the project.
        ProjectBuild build = buildProject(file, emptyAsBuilt());
        // Exactly one finding, so no parser errors follow once the kind of file is known.
        ASSERT_EQ(build.findings.size(), 1u) << errorsOf(build);
        // rfind with position 0 can match only at the start, so this tests for a prefix. The text
        // up to the kind has no line or column, as the fault is the whole file.
        EXPECT_EQ(formatFinding(build.findings[0]).rfind(file + ": error: " + c.kind + ", not a project: ", 0), 0u)
            << errorsOf(build);
        // As the tune.
        build = buildProject(dir.write("p.toml", "music = \"" + std::string(c.name) + "\"\n"), emptyAsBuilt());
        ASSERT_FALSE(build.findings.empty());
        // The project gives the bare file name, yet the message starts with the full path: names
        // in a project are resolved from the project's own folder.
        EXPECT_EQ(formatFinding(build.findings[0]),
                  file + ": error: " + c.kind + ", not a tune: music takes an RTTTL ring tone, a note list (.notes) or "
                                                "a raw 10000-byte block (.bin, .raw; docs/authoring.md)");
        // As the show.
        if (!c.isShow) {
            // Real shows are left out here because retrace would render them instead of refusing
            // them.
            const test::Run r = test::runRetrace("render " + file + " --until 1");
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out.rfind("retrace: " + file + ": " + c.kind + ", not a show: ", 0), 0u) << r.out;
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        }
    }
    // pack says it in one line and a summary.
    const test::Run r = test::runRetrace("pack " + dir.file("show") + " -o " + dir.file("out.rtrc"));
    // The file packed here is the last one the loop wrote, still in the directory.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, dir.file("show") + ": error: a standalone program, not a project: 'retrace play " + dir.file("show") +
                         "' plays it, and 'retrace unpack " + dir.file("show") + " -o DIR' writes it back as a project to pack\n" +
                         dir.file("show") + ": 1 error, 0 warnings: nothing written\n");
}

TEST(Tools, PackCheckAndUnpackFromTheCommandLine) {
    test::TempDir dir;
    // "Hello " takes six columns, so the first command starts at column 7. It is eight characters
    // long, and " and " after it puts the second command at column 20; the checks below expect
    // these two places.
    dir.write("text.txt", std::string("Hello [Tc 1,2] and [Ts 1x] there"));
    const std::string project = dir.write("show.toml", std::string("scrollText = \"text.txt\"\n"));
    const std::string image = dir.file("show.rtrc");

    // pack runs the checks of check and refuses a text with errors.
    test::Run r = test::runRetrace("pack " + project + " -o " + image);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("text.txt:1:7: error: too many parameters"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("text.txt:1:20: warning: parameter 1 \"1x\""), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(image));
    // pack has just refused this text, so the image is written through the library: buildProject
    // still returns an image when the text's commands have errors. That gives check an image with
    // the same slips to report.
    ASSERT_FALSE(writeFileAtomic(image, encodeImage(*buildProject(project, *builtInShow()).image)));
    r = test::runRetrace("check " + project);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("text.txt:1:7: error: too many parameters: T c reads 1; \"2\" closes the command and the rest "
                         "is drawn as text: \"[Tc 1,2]\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("text.txt:1:20: warning: parameter 1 \"1x\" has the value 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 error, 1 warning"), std::string::npos) << r.out;
    r = test::runRetrace("check " + image);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    // An image has no text file to point into, so the place is a line and column under the image's
    // name plus the byte offset in scrollText. The column counts from 1 and the byte from 0, hence
    // 7 and 6.
    EXPECT_NE(r.out.find("show.rtrc:1:7: scrollText byte 6: error: too many parameters"), std::string::npos) << r.out;

    // A show with warnings only packs, says what it wrote, and survives unpack and pack.
    dir.write("text.txt", std::string("Hello [Ts 1x] there"));
    // The project names text.txt, so rewriting that file was enough to change the show.
    r = test::runRetrace("pack " + project + " -o " + image);
    // Warnings are reported but neither stop the packing nor change the exit code.
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("text.txt:1:7: warning: parameter 1 \"1x\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wrote " + image), std::string::npos) << r.out;
    r = test::runRetrace("unpack " + image + " -o " + dir.file("back"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = test::runRetrace("pack " + dir.file("back/show.toml") + " -o " + dir.file("again.rtrc"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // The image packed from the unpacked project has to match the first one byte for byte.
    EXPECT_EQ(test::readBytes(dir.file("again.rtrc")), test::readBytes(image));

    // The show built in, unpacked without an image, and checked clean.
    r = test::runRetrace("unpack -o " + dir.file("builtin"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = test::runRetrace("check " + dir.file("builtin/show.toml"));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    r = test::runRetrace("pack " + dir.file("builtin/show.toml") + " -o " + dir.file("builtin.rtrc"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(test::readBytes(dir.file("builtin.rtrc")), encodeImage(*builtInShow()));

    // Failures: a message and a non-zero exit code, and no file written.
    r = test::runRetrace("pack " + dir.write("bad.toml", std::string("bandY = 999\n")) + " -o " + dir.file("bad.rtrc"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("bad.toml:1:9: error: bandY 999 is outside 0..165"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.rtrc")));
    r = test::runRetrace("pack " + project);
    // A missing output is a mistake in the command line and exits with 2; faults in the input
    // files exit with 1.
    EXPECT_EQ(r.exitCode, 2) << r.out;
    r = test::runRetrace("unpack " + dir.write("junk.rtrc", std::string("RTRCIMG\x1A junk")) + " -o " + dir.file("junk"));
    EXPECT_EQ(r.exitCode, 1);
    // The eight bytes up to and including \x1A and the five of " junk" make 13, so the reader runs
    // out of data at byte 13, the end of the file.
    EXPECT_NE(r.out.find("junk.rtrc: byte 13: truncated"), std::string::npos) << r.out;
}

// Each text goes into an image directly, is unpacked to a project, refused by a plain pack and
// accepted with --force. The forced result has to equal the first image, so unpacking must keep
// faulty commands exactly as they are.
TEST(Tools, ImagesWhoseTextsHaveErrorsSurviveUnpackAndForcedPack) {
    test::TempDir dir;
    const char* texts[] = {
        "Hello [Tc 1,2] there[END]",               // too many parameters: the rest is drawn
        "[Ts 9]fast [Pc 3,99,0,0]red[END]",         // speed and red outside their ranges
        "[Xq] not a command, [Tf 12] no font[END]",  // a family that is none, a font outside 0..7
        "[Tc1] no separator, [EN and on[END]",       // the separator taken from the parameter; a broken [END]
    };
    for (const char* text : texts) {
        IntroImage image = *builtInShow();
        // Clears the built-in text first, so the area holds the test text followed by zeros.
        image.scrollText.fill(0);
        std::memcpy(image.scrollText.data(), text, std::strlen(text));
        const std::vector<uint8_t> bytes = encodeImage(image);
        const std::string original = dir.write("original.rtrc", bytes);
        // Removes the project of the round before, so that unpack does not meet its files.
        std::filesystem::remove_all(dir.file("project"));
        ASSERT_EQ(test::runRetrace("unpack " + original + " -o " + dir.file("project")).exitCode, 0) << text;
        const std::string project = dir.file("project/show.toml");

        test::Run r = test::runRetrace("pack " + project + " -o " + dir.file("again.rtrc"));
        EXPECT_EQ(r.exitCode, 1) << text << r.out;
        // The refusal has to mention --force, the way to write such a text all the same.
        EXPECT_NE(r.out.find("nothing written (--force writes the text's commands as they stand)"), std::string::npos)
            << r.out;
        EXPECT_FALSE(std::filesystem::exists(dir.file("again.rtrc")));

        r = test::runRetrace("pack --force " + project + " -o " + dir.file("again.rtrc"));
        EXPECT_EQ(r.exitCode, 0) << text << r.out;
        EXPECT_NE(r.out.find("text.txt:1:"), std::string::npos) << r.out;  // the errors, still told
        // The forced run still counts the errors and says that they were let through.
        EXPECT_NE(r.out.find(" in the text's commands (--force)"), std::string::npos) << r.out;
        EXPECT_EQ(test::readBytes(dir.file("again.rtrc")), bytes) << text;
        // Without this the next round would find the old file and fail its check that a refused
        // pack writes nothing.
        std::filesystem::remove(dir.file("again.rtrc"));
    }
    // Other errors are never forced.
    dir.write("bad.toml", std::string("bandY = 999\n"));
    // --force covers the commands in the text; a setting outside its range, such as bandY 999, is
    // still refused.
    const test::Run r = test::runRetrace("pack --force " + dir.file("bad.toml") + " -o " + dir.file("bad.rtrc"));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.rtrc")));
}

TEST(Tools, AStandaloneExecutablePlaysItsOwnImage) {
    test::TempDir dir;
    dir.write("text.txt", std::string("A show of its own"));
    const std::string project =
        dir.write("show.toml", std::string("scrollText = \"text.txt\"\nbandY = 100\nbandTop = 99\nbandBottom = 140\n"));
    const std::string exe = dir.file("myshow");
    // One run writes the program and the image, so the two can be compared below.
    test::Run r = test::runRetrace("pack " + project + " --exe " + exe + " -o " + dir.file("myshow.rtrc"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // loadImageFile also accepts a program and finds the image carried behind it.
    ImageLoad load = loadImageFile(exe);
    ASSERT_TRUE(load.image) << load.error;
    EXPECT_EQ(encodeImage(*load.image), test::readBytes(dir.file("myshow.rtrc")));

    // The state goes to standard output as "-" asks, and standard error is dropped so that nothing
    // but JSON reaches the parser.
    r = test::runCommand(exe + " render --passes 3 --state - 2>/dev/null");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const auto state = nlohmann::json::parse(r.out);
    EXPECT_EQ(state["image"]["bandY"], 100);
    EXPECT_EQ(state["image"]["bandBottom"], 140);
    // The state gives the scroll text as a SHA-256 digest of the whole area, zeros included, so
    // the digest is computed here over the full array.
    EXPECT_EQ(state["image"]["scrollText"], sha256Hex(load.image->scrollText.data(), load.image->scrollText.size()));

    // The program is the lean player with the image behind it: packing again
    // gives a program of the same size carrying only the new image.
    dir.write("two.toml", std::string("scrollText = \"text.txt\"\nbandY = 120\nbandTop = 99\nbandBottom = 140\n"));
    r = test::runRetrace("pack " + dir.file("two.toml") + " --exe " + dir.file("second"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Equal sizes mean that the new image did not go on top of an older one. The two titles, taken
    // from the file names show and two, differ in length without changing the size.
    EXPECT_EQ(std::filesystem::file_size(dir.file("second")), std::filesystem::file_size(exe));
    load = loadImageFile(dir.file("second"));
    ASSERT_TRUE(load.image) << load.error;
    EXPECT_EQ(showTitle(*load.image), "two");
    // It plays and renders; the authoring tools stay with retrace.
    r = test::runCommand(exe + " pack " + dir.file("two.toml") + " --exe " + dir.file("third") + " 2>&1");
    // The player does not know the pack command, so this ends as a command line mistake with code
    // 2.
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("third")));
    EXPECT_EQ(load.image->bandY, 120);
}


#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with this macro, while Clang can be asked through __has_feature. The
// question is nested in an #if of its own because a compiler without __has_feature could not parse
// it inside the #elif.
#define RETRACE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RETRACE_TEST_SANITIZED 1
#endif
#endif

// A way to run a command where /proc is not mounted: a mount namespace with
// an empty file system over /proc (as root, or in a user namespace). Empty,
// with the reason, where that cannot be done, and in a sanitizer build,
// whose runtime reads its options and runs its leak check through /proc.
std::string withoutProc(std::string& whyNot) {
#ifdef RETRACE_TEST_SANITIZED
    whyNot = "the sanitizer runtime needs /proc";
    return {};
#else
    // The plain form needs privileges. The second maps the user to root in a new user namespace,
    // which is enough for the mount where the system allows it.
    for (const std::string prefix : {"unshare -m", "unshare -r -m"}) {
        // The command appended after this prefix becomes $0 and $@ of the inner shell, which
        // replaces itself with it. With "sh -c 'x'" appended, $0 is sh and $@ is -c and x. The &&
        // keeps the command from running while /proc is still visible.
        const std::string wrap = prefix + " sh -c 'mount -t tmpfs none /proc && exec \"$0\" \"$@\"' ";
        // The prefix is tried on a real command, so it is returned only if a process started
        // through it does not see /proc/self/exe.
        if (test::runCommand(wrap + "sh -c 'test ! -e /proc/self/exe'").exitCode == 0) return wrap;
    }
    whyNot = "neither a mount namespace nor a user namespace can be made here to hide /proc";
    return {};
#endif
}

#ifndef RETRACE_TEST_SANITIZED
// Writes text to a file of /proc/self (the user namespace's maps).
bool writeProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The text has to go in a single write, because the kernel does not accept an id map in
    // pieces; a short write counts as failure.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}
#endif

// Starts `program` by fexecve, from a memfd holding its bytes or from the
// file opened, with the arguments given (argv[0] first) and PATH set, where
// /proc is not mounted. nullopt when that cannot be done here.
std::optional<test::Run> fexecveWithoutProc(const std::string& program, bool fromMemfd,
                                            const std::vector<std::string>& args, const std::string& path) {
#ifdef RETRACE_TEST_SANITIZED
    (void)program, (void)fromMemfd, (void)args, (void)path;
    // Callers take nullopt as a reason to skip, not as a failure.
    return std::nullopt;
#else
    // The child's exit code for a set-up that failed. The parent tells it from the program's own
    // codes below.
    constexpr int kCannot = 99;
    int fd = -1;
    if (fromMemfd) {
        std::vector<uint8_t> bytes;
        // readWholeFile returns something true on failure; the limit passed is 1 GiB.
        if (readWholeFile(program, 1u << 30, bytes)) return std::nullopt;
        // Close-on-exec means that the started program does not inherit the descriptor, so it
        // cannot read itself through it either.
        fd = ::memfd_create("show", MFD_CLOEXEC);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return std::nullopt;
    } else {
        fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
    }
    // Carries both output streams of the program back to the parent.
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    // Read before the fork because in a new user namespace the ids read as the overflow id until a
    // map is written, and the map needs the outside ids.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        // Tries a mount namespace alone, which needs privileges, and falls back to one inside a
        // new user namespace.
        if (::unshare(CLONE_NEWNS) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kCannot);
            // An unprivileged process may write gid_map only after setgroups is denied. The result
            // is not looked at here, since a refusal shows up when gid_map is written.
            writeProcFile("/proc/self/setgroups", "deny");
            // The three numbers are the id inside, the id outside and how many are mapped: user
            // 1000 writes "0 1000 1" and becomes root inside. This has to happen before /proc is
            // covered, since the map files are in it.
            if (!writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
                ::_exit(kCannot);
            }
        }
        // The mounts are made private first, down the whole tree. With shared mounts, the empty
        // file system over /proc would otherwise spread to the parent's namespace and hide /proc
        // there too.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
            ::_exit(kCannot);
        }
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        // exec wants a list of pointers ended by a null pointer. They point into args, which stays
        // alive until the program is replaced.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Kept in a named string because the environment holds a pointer into it. PATH is the only
        // variable the program gets.
        const std::string pathVariable = "PATH=" + path;
        char* env[] = {const_cast<char*>(pathVariable.c_str()), nullptr};
        ::fexecve(fd, argv.data(), env);
        ::_exit(kCannot);
    }
    ::close(out[1]);
    ::close(fd);
    // The parent has closed its write end above; while it stayed open, the read loop would never
    // reach the end of the pipe.
    test::Run r;
    char buffer[4096];
    // Reads to the end before waiting for the child. In the other order a child with more output
    // than the pipe holds would block on writing while the parent waited for it.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) r.out.append(buffer, static_cast<size_t>(got));
    ::close(out[0]);
    int status = 0;
    // A failed fork is tested first, since waitpid with -1 would wait for any child at all. A
    // program ended by a signal also gives nullopt.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
    // Code 99 without output means that the set-up or fexecve itself failed; with output, it is
    // taken as the program's own exit code.
    if (WEXITSTATUS(status) == kCannot && r.out.empty()) return std::nullopt;
    r.exitCode = WEXITSTATUS(status);
    return r;
#endif
}

// A program started from a memfd, or by fexecve of its file, where /proc is
// not mounted, has no file it can read itself from: argv[0] may name any
// program (here another show, on PATH and by its path), and is never taken
// for its own file. It says so in one line and exits 1.
TEST(Tools, AStandaloneProgramWithoutItsOwnFilePlaysNoOtherShow) {
    test::TempDir dir;
    const std::string exe = dir.file("mine"), other = dir.file("other");
    // Packs two programs from the same project file, rewritten in between, with bandY 100 and 120,
    // so that there really is another show the program could take for its own.
    for (const auto& [program, bandY] : {std::pair{exe, 100}, std::pair{other, 120}}) {
        const std::string project =
            dir.write("show.toml", "bandY = " + std::to_string(bandY) + "\nbandTop = 99\nbandBottom = 140\n");
        ASSERT_EQ(test::runRetrace("pack " + project + " --exe " + program).exitCode, 0);
    }
    for (const bool fromMemfd : {true, false}) {
        // The first name leads to the other show through PATH, the second is its full path. Both
        // are real programs, which makes them tempting to open.
        for (const std::string& argv0 : {std::string("other"), other}) {
            SCOPED_TRACE(std::string(fromMemfd ? "memfd, " : "fexecve, ") + "argv[0] " + argv0);
            const auto r = fexecveWithoutProc(exe, fromMemfd, {argv0, "render", "--passes", "3", "--state", "-"},
                                              std::filesystem::path(exe).parent_path().string() + ":/usr/bin:/bin");
            // Skipping ends the test here; what was expected in earlier rounds still counts.
            if (!r) GTEST_SKIP() << "cannot start a program without /proc here (no mount or user namespace)";
            EXPECT_EQ(r->exitCode, 1) << r->out;
            // The message starts with the last part of argv[0], "other" for both names. The
            // comparison stops after /dev/fd/ because the descriptor number that follows can vary.
            EXPECT_EQ(r->out.rfind("other: cannot find this program's own file, which carries its show (looked at "
                                   "/proc/self/exe and AT_EXECFN (/dev/fd/", 0),
                      0u)
                << r->out;
            EXPECT_EQ(std::count(r->out.begin(), r->out.end(), '\n'), 1) << r->out;
        }
    }
}

TEST(Tools, AStandaloneProgramFindsItsOwnShowWithoutProc) {
    std::string whyNot;
    // Empty where /proc cannot be hidden. The test then still runs its checks with /proc and
    // reports the skip at its end.
    const std::string noProc = withoutProc(whyNot);
    test::TempDir dir;
    dir.write("text.txt", std::string("A show of its own"));
    const std::string project = dir.write("show.toml", std::string("title = \"Mine\"\nscrollText = \"text.txt\"\nbandY = 100\n"
                                                                   "bandTop = 99\nbandBottom = 140\n"));
    const std::string exe = dir.file("myshow");
    ASSERT_EQ(test::runRetrace("pack " + project + " --exe " + exe).exitCode, 0);
    // The output of this ordinary run is what the runs without /proc are compared with.
    const test::Run withProc = test::runCommand(exe + " render --passes 3 --state - 2>/dev/null");
    ASSERT_EQ(withProc.exitCode, 0) << withProc.out;
    EXPECT_EQ(nlohmann::json::parse(withProc.out)["image"]["bandY"], 100);

    // Called by its path, by a relative name, by its name on PATH, and with an
    // argv[0] that names no file (the path it was executed by still does): the
    // same show, found through the name it was executed by.
    const std::string folder = std::filesystem::path(exe).parent_path().string();
    // This ends up inside the single quotes of sh -c, so it must not contain any itself. The
    // backslash keeps sh from expanding $@, leaving it to bash. The last word, bash, becomes $0,
    // and the render arguments appended later become $@.
    const std::string foreignArgv0 = "bash -c \"exec -a someone-else " + exe + " \\$@\" bash";
    for (const std::string& call : {exe, "cd " + folder + " && ./myshow", "cd / && PATH=" + folder + ":/usr/bin:/bin myshow",
                                    "cd / && " + foreignArgv0}) {
        if (noProc.empty()) break;
        const test::Run r = test::runCommand(noProc + "sh -c '" + call + " render --passes 3 --state - 2>/dev/null'");
        EXPECT_EQ(r.exitCode, 0) << call << ": " << r.out;
        // Compared as a plain condition, so a failure does not print two whole states.
        EXPECT_TRUE(r.out == withProc.out) << call << ": a different state";
    }

    // The lean player with no show behind it never plays another one: it
    // says so and exits 1, with /proc and without, named as it was called.
    const std::string bare = dir.file("lonely");
    // The bare player lies beside the retrace binary; copying it under a new name shows that
    // messages use the name it was called by.
    std::filesystem::copy_file(std::filesystem::path(RETRACE_BINARY).parent_path() / "retrace-player", bare);
    // The empty prefix comes first and stands for a plain run with /proc, so these checks run even
    // where /proc cannot be hidden.
    std::vector<std::string> wraps{std::string()};
    if (!noProc.empty()) wraps.push_back(noProc);
    for (const std::string& wrap : wraps) {
        // The last entry starts the program without arguments, which has to end in the same
        // message as the named commands.
        for (const char* command : {" render --state -", " play", ""}) {
            const test::Run r = test::runCommand(wrap + bare + command);
            EXPECT_EQ(r.exitCode, 1) << command << ": " << r.out;
            EXPECT_EQ(r.out, "lonely: " + bare + ": no show is appended to this program\n") << command;
        }
    }

    // Its messages and help name it as called and offer only what it does.
    const std::string renamed = dir.file("party");
    std::filesystem::copy_file(exe, renamed);
    test::Run r = test::runCommand(renamed + " render --until x");
    // A bad option value is a command line mistake, so the code is 2, as with retrace itself.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out.rfind("party: --until must be", 0), 0u) << r.out;
    // With both display variables empty and SDL held to X11, no window can open, so play fails in
    // the same way on a desktop and on a build machine.
    r = test::runCommand("DISPLAY= WAYLAND_DISPLAY= SDL_VIDEODRIVER=x11 " + renamed + " play");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("party: ", 0), 0u) << r.out;
    r = test::runCommand(renamed + " --help");
    EXPECT_EQ(r.exitCode, 0);
    // The title comes from the project, so the help speaks of the show the program carries.
    EXPECT_NE(r.out.find("\"Mine\" is an intro"), std::string::npos) << r.out;
    for (const test::Run& out : {r, test::runCommand(renamed + " render --help")}) {
        EXPECT_NE(out.out.find("Usage: party"), std::string::npos) << out.out;
        // The program's help must not name retrace or the options and keys listed here, in the
        // general text or in that of render.
        for (const char* absent : {"retrace", "--png", "--video", "--wav", "F11", "F12"}) {
            EXPECT_EQ(out.out.find(absent), std::string::npos) << absent << " in " << out.out;
        }
    }
    // Comes last so that the checks possible with /proc have run before the test is marked as
    // skipped.
    if (noProc.empty()) GTEST_SKIP() << "checked with /proc only: " << whyNot;
}

}  // namespace
}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>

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
    IntroImage m{};
    setAsBuiltSettings(m);
    std::memcpy(m.scrollText.data(), "[END]", 5);
    return m;
}

std::string errorsOf(const ProjectBuild& b) {
    std::string out;
    for (const Finding& f : b.findings) out += formatFinding(f) + "\n";
    return out;
}

// unpack, then pack: the same bytes, whatever base the packing starts from.
void expectRoundTrip(const IntroImage& image, const test::TempDir& dir, const std::string& name) {
    const std::vector<uint8_t> bytes = encodeImage(image);
    const std::string out = dir.file(name);
    ASSERT_FALSE(unpackImage(image, out));
    for (const IntroImage& base : {emptyAsBuilt(), *builtInShow()}) {
        const ProjectBuild build = buildProject(out + "/show.toml", base);
        ASSERT_FALSE(build.hasErrors()) << errorsOf(build);
        EXPECT_EQ(encodeImage(*build.image), bytes) << name;
    }
}

TEST(Project, TheShowAsBuiltPacksUnpacksAndPacksToTheSameBytes) {
    test::TempDir dir;
    const ProjectBuild build = buildProject(std::string(RETRACE_SOURCE_DIR) + "/content/show.toml", emptyAsBuilt());
    ASSERT_FALSE(build.hasErrors()) << errorsOf(build);
    EXPECT_EQ(encodeImage(*build.image), encodeImage(*builtInShow()));
    expectRoundTrip(*build.image, dir, "asbuilt");
}

TEST(Project, AnImageUsingEveryFieldSurvivesUnpackAndPack) {
    test::TempDir dir;
    std::mt19937 rng(99);
    IntroImage m = emptyAsBuilt();
    for (auto& c : m.picturePalette) c = static_cast<uint8_t>(rng() % 64);
    for (auto& p : m.picturePixels) p = static_cast<uint8_t>(rng());
    for (auto& b : m.builtInFonts) b = static_cast<uint8_t>(rng());
    std::memset(m.builtInFonts.data() + 4096, 0, 4096);  // font 4 all zero
    // Every byte value, line-break codes and zeros among them, then the marker
    // and bytes after it.
    for (int i = 0; i < 256; ++i) m.scrollText[i] = static_cast<uint8_t>(i == '[' ? 'x' : i);
    std::memcpy(m.scrollText.data() + 256, "[[ [Tc 5][END] after \n", 22);
    m.musicBlock[20] = 2;
    const uint8_t notes[] = {3, 0xA0, 0xE0, 0x01, 0, 0xF3, 0xFF, 0x2F};
    std::memcpy(m.musicBlock.data() + 36, notes, sizeof notes);
    m.musicBlock[3] = 'x';  // header bytes the player does not read
    const char credit[] = "Quotes \" and \\ backslash, \xE9 and a NUL:  ";
    for (int i = 0; i < kCreditBytes; ++i) m.creditLine[i] = static_cast<uint8_t>(i < 40 ? credit[i] : 0);
    m.creditKey = 0;
    for (auto& g : m.glyphColours) g = static_cast<uint8_t>(rng());
    m.cycleSpeed[3] = -100;
    m.maskColours = {1, 2, 300, 65535, 0, 5, 6, 7};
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
    ASSERT_TRUE(validateImage(m).empty()) << validateImage(m)[0].message;
    expectRoundTrip(m, dir, "every");

    // And with the credit line as text.
    for (int i = 0; i < kCreditBytes; ++i) m.creditLine[i] = static_cast<uint8_t>((i % 3 == 0 ? 0xB2 : 'a') ^ 0x77);
    m.creditKey = 0x77;
    expectRoundTrip(m, dir, "credit");
}

TEST(Project, AOneLineProjectKeepsEverythingElseAsBuilt) {
    test::TempDir dir;
    dir.write("t.txt", std::string("Caf\xC3\xA9\nline two\n"));
    struct Case {
        const char* project;
        std::function<void(IntroImage&)> change;  // what the line changes in the show as built
    };
    const Case cases[] = {
        {"scrollText = \"t.txt\"\n",
         [](IntroImage& m) {
             m.scrollText.fill(0);
             const char text[] = "Caf\x82 line two[END]";
             std::memcpy(m.scrollText.data(), text, sizeof text - 1);
         }},
        // A new key alone keeps the credit text: scrambled again with that key.
        {"creditKey = 0x21\n",
         [](IntroImage& m) {
             for (auto& c : m.creditLine) c = static_cast<uint8_t>(c ^ m.creditKey ^ 0x21);
             m.creditKey = 0x21;
         }},
    };
    for (const Case& c : cases) {
        const ProjectBuild build = buildProject(dir.write("p.toml", std::string(c.project)), *builtInShow());
        ASSERT_FALSE(build.hasErrors()) << errorsOf(build);
        IntroImage expected = *builtInShow();
        setShowTitle(expected, "p");  // named after the project file
        c.change(expected);
        EXPECT_EQ(encodeImage(*build.image), encodeImage(expected)) << c.project;
    }
}

TEST(Project, ProjectKeysFillTheirFields) {
    test::TempDir dir;
    PictureData picture;
    picture.palette[3] = 63;
    picture.pixels[5] = 1;
    dir.write("pic.png", encodePicturePng(picture));
    dir.write("tune.rtttl", std::string("t:d=8,o=5,b=100:c,e,g"));
    std::vector<uint8_t> psf1 = {0x36, 0x04, 0x00, 16};
    for (int i = 0; i < 4096; ++i) psf1.push_back(static_cast<uint8_t>(i));
    dir.write("a.psf", psf1);
    std::vector<uint8_t> psf2 = {0x72, 0xB5, 0x4A, 0x86, 0, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0,
                                 2, 0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0, 8, 0, 0, 0};
    for (int i = 0; i < 32; ++i) psf2.push_back(0xAA);
    dir.write("b.psf", psf2);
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
    const IntroImage& m = *build.image;
    EXPECT_EQ(m.picturePalette[3], 63);
    EXPECT_EQ(m.picturePixels[5], 1);
    EXPECT_EQ(m.musicBlock[20], 3);
    EXPECT_EQ(m.musicBlock[36 + 1], 0x13);  // C, articulation 3
    EXPECT_EQ(m.builtInFonts[1], 1);
    EXPECT_EQ(m.builtInFonts[4096], 0);
    EXPECT_EQ(m.builtInFonts[2 * 4096 + 31], 0xAA);
    EXPECT_EQ(m.builtInFonts[2 * 4096 + 32], 0);
    EXPECT_EQ(m.builtInFonts[3 * 4096], 0x55);
    EXPECT_EQ(m.creditLine[0], 'H' ^ 1);
    EXPECT_EQ(m.creditLine[63], ' ' ^ 1);
    EXPECT_EQ(m.cycleFirst[15], 7);
    EXPECT_EQ(m.glyphColours[200], 200);
    EXPECT_EQ(m.maskColours[7], 8);
    EXPECT_EQ(m.musicEnabled, 1);
    EXPECT_EQ(showTitle(m), "Caf\xC3\xA9 Nights");
}

TEST(Project, ProjectErrorsNameTheFileThePlaceAndTheFault) {
    test::TempDir dir;
    dir.write("euro.txt", std::string("price: 5\xE2\x82\xAC"));
    dir.write("long.txt", std::string(6996, 'a'));
    dir.write("bad.png", std::string("not a png"));
    dir.write("bad.rtttl", std::string("t::8c,8q"));
    dir.write("short.bin", std::string(100, '\0'));
    dir.write("tc1.txt", std::string("Hello [Tc1] world"));  // reads on to the end of the area
    struct Case {
        const char* project;
        const char* where;  // file[:line:column] of the first message: the cause before what follows
        const char* message;
    };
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
        ASSERT_TRUE(build.hasErrors()) << c.project;
        const std::string text = formatFinding(build.findings[0]);
        EXPECT_NE(text.find(std::string(c.where) + ": "), std::string::npos) << c.project << " -> " << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.project << " -> " << text;
    }
}

TEST(Tools, PackCheckAndUnpackFromTheCommandLine) {
    test::TempDir dir;
    dir.write("text.txt", std::string("Hello [Tc 1,2] and [Ts 1x] there"));
    const std::string project = dir.write("show.toml", std::string("scrollText = \"text.txt\"\n"));
    const std::string image = dir.file("show.rtrc");

    // pack runs the checks of check and refuses a text with errors.
    test::Run r = test::runRetrace("pack " + project + " -o " + image);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("text.txt:1:7: error: too many parameters"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("text.txt:1:20: warning: parameter 1 \"1x\""), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(image));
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
    EXPECT_NE(r.out.find("show.rtrc:1:7: scrollText byte 6: error: too many parameters"), std::string::npos) << r.out;

    // A show with warnings only packs, says what it wrote, and survives unpack and pack.
    dir.write("text.txt", std::string("Hello [Ts 1x] there"));
    r = test::runRetrace("pack " + project + " -o " + image);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("text.txt:1:7: warning: parameter 1 \"1x\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wrote " + image), std::string::npos) << r.out;
    r = test::runRetrace("unpack " + image + " -o " + dir.file("back"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = test::runRetrace("pack " + dir.file("back/show.toml") + " -o " + dir.file("again.rtrc"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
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
    EXPECT_EQ(r.exitCode, 2) << r.out;
    r = test::runRetrace("unpack " + dir.write("junk.rtrc", std::string("RTRCIMG\x1A junk")) + " -o " + dir.file("junk"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("junk.rtrc: byte 13: truncated"), std::string::npos) << r.out;
}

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
        image.scrollText.fill(0);
        std::memcpy(image.scrollText.data(), text, std::strlen(text));
        const std::vector<uint8_t> bytes = encodeImage(image);
        const std::string original = dir.write("original.rtrc", bytes);
        std::filesystem::remove_all(dir.file("project"));
        ASSERT_EQ(test::runRetrace("unpack " + original + " -o " + dir.file("project")).exitCode, 0) << text;
        const std::string project = dir.file("project/show.toml");

        test::Run r = test::runRetrace("pack " + project + " -o " + dir.file("again.rtrc"));
        EXPECT_EQ(r.exitCode, 1) << text << r.out;
        EXPECT_NE(r.out.find("nothing written (--force writes the text's commands as they stand)"), std::string::npos)
            << r.out;
        EXPECT_FALSE(std::filesystem::exists(dir.file("again.rtrc")));

        r = test::runRetrace("pack --force " + project + " -o " + dir.file("again.rtrc"));
        EXPECT_EQ(r.exitCode, 0) << text << r.out;
        EXPECT_NE(r.out.find("text.txt:1:"), std::string::npos) << r.out;  // the errors, still told
        EXPECT_NE(r.out.find(" in the text's commands (--force)"), std::string::npos) << r.out;
        EXPECT_EQ(test::readBytes(dir.file("again.rtrc")), bytes) << text;
        std::filesystem::remove(dir.file("again.rtrc"));
    }
    // Other errors are never forced.
    dir.write("bad.toml", std::string("bandY = 999\n"));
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
    test::Run r = test::runRetrace("pack " + project + " --exe " + exe + " -o " + dir.file("myshow.rtrc"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    ImageLoad load = loadImageFile(exe);
    ASSERT_TRUE(load.image) << load.error;
    EXPECT_EQ(encodeImage(*load.image), test::readBytes(dir.file("myshow.rtrc")));

    r = test::runCommand(exe + " render --passes 3 --state - 2>/dev/null");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const auto state = nlohmann::json::parse(r.out);
    EXPECT_EQ(state["image"]["bandY"], 100);
    EXPECT_EQ(state["image"]["bandBottom"], 140);
    EXPECT_EQ(state["image"]["scrollText"], sha256Hex(load.image->scrollText.data(), load.image->scrollText.size()));

    // The program is the lean player with the image behind it: packing again
    // gives a program of the same size carrying only the new image.
    dir.write("two.toml", std::string("scrollText = \"text.txt\"\nbandY = 120\nbandTop = 99\nbandBottom = 140\n"));
    r = test::runRetrace("pack " + dir.file("two.toml") + " --exe " + dir.file("second"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(std::filesystem::file_size(dir.file("second")), std::filesystem::file_size(exe));
    load = loadImageFile(dir.file("second"));
    ASSERT_TRUE(load.image) << load.error;
    EXPECT_EQ(showTitle(*load.image), "two");
    // It plays and renders; the authoring tools stay with retrace.
    r = test::runCommand(exe + " pack " + dir.file("two.toml") + " --exe " + dir.file("third") + " 2>&1");
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("third")));
    EXPECT_EQ(load.image->bandY, 120);
}


#if defined(__SANITIZE_ADDRESS__)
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
    for (const std::string prefix : {"unshare -m", "unshare -r -m"}) {
        const std::string wrap = prefix + " sh -c 'mount -t tmpfs none /proc && exec \"$0\" \"$@\"' ";
        if (test::runCommand(wrap + "sh -c 'test ! -e /proc/self/exe'").exitCode == 0) return wrap;
    }
    whyNot = "neither a mount namespace nor a user namespace can be made here to hide /proc";
    return {};
#endif
}

TEST(Tools, AStandaloneProgramFindsItsOwnShowWithoutProc) {
    std::string whyNot;
    const std::string noProc = withoutProc(whyNot);
    test::TempDir dir;
    dir.write("text.txt", std::string("A show of its own"));
    const std::string project = dir.write("show.toml", std::string("title = \"Mine\"\nscrollText = \"text.txt\"\nbandY = 100\n"
                                                                   "bandTop = 99\nbandBottom = 140\n"));
    const std::string exe = dir.file("myshow");
    ASSERT_EQ(test::runRetrace("pack " + project + " --exe " + exe).exitCode, 0);
    const test::Run withProc = test::runCommand(exe + " render --passes 3 --state - 2>/dev/null");
    ASSERT_EQ(withProc.exitCode, 0) << withProc.out;
    EXPECT_EQ(nlohmann::json::parse(withProc.out)["image"]["bandY"], 100);

    // Called by its path, by a relative name, by its name on PATH, and with an
    // argv[0] that names no file (the path it was executed by still does): the
    // same show, found through the name it was executed by.
    const std::string folder = std::filesystem::path(exe).parent_path().string();
    const std::string foreignArgv0 = "bash -c \"exec -a someone-else " + exe + " \\$@\" bash";
    for (const std::string& call : {exe, "cd " + folder + " && ./myshow", "cd / && PATH=" + folder + ":/usr/bin:/bin myshow",
                                    "cd / && " + foreignArgv0}) {
        if (noProc.empty()) break;
        const test::Run r = test::runCommand(noProc + "sh -c '" + call + " render --passes 3 --state - 2>/dev/null'");
        EXPECT_EQ(r.exitCode, 0) << call << ": " << r.out;
        EXPECT_TRUE(r.out == withProc.out) << call << ": a different state";
    }

    // The lean player with no show behind it never plays another one: it
    // says so and exits 1, with /proc and without, named as it was called.
    const std::string bare = dir.file("lonely");
    std::filesystem::copy_file(std::filesystem::path(RETRACE_BINARY).parent_path() / "retrace-player", bare);
    std::vector<std::string> wraps{std::string()};
    if (!noProc.empty()) wraps.push_back(noProc);
    for (const std::string& wrap : wraps) {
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
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out.rfind("party: --until must be", 0), 0u) << r.out;
    r = test::runCommand("DISPLAY= WAYLAND_DISPLAY= SDL_VIDEODRIVER=x11 " + renamed + " play");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("party: ", 0), 0u) << r.out;
    r = test::runCommand(renamed + " --help");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("\"Mine\" is an intro"), std::string::npos) << r.out;
    for (const test::Run& out : {r, test::runCommand(renamed + " render --help")}) {
        EXPECT_NE(out.out.find("Usage: party"), std::string::npos) << out.out;
        for (const char* absent : {"retrace", "--png", "--video", "--wav", "F11", "F12"}) {
            EXPECT_EQ(out.out.find(absent), std::string::npos) << absent << " in " << out.out;
        }
    }
    if (noProc.empty()) GTEST_SKIP() << "checked with /proc only: " << whyNot;
}

}  // namespace
}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of any form, the neutral start of a project with its own picture,
// the warnings that explain a show, --watch rebuilds, fonts and round trips.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <tuple>

#include "files/file_util.hpp"
#include "authoring/font_file.hpp"
#include "image/image_file.hpp"
#include "image/image_format.hpp"
#include "authoring/picture.hpp"
#include "authoring/new_project.hpp"
#include "authoring/project.hpp"
#include "authoring/tune.hpp"
#include "authoring/watch.hpp"
#include "helpers.hpp"

namespace retrace {
namespace {

using Pixel = std::function<void(int x, int y, uint8_t* rgba)>;

enum class Format { Png, Jpeg, Bmp };

std::vector<uint8_t> encode(int w, int h, int channels, const Pixel& pixel, Format format) {
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) pixel(x, y, &rgba[(static_cast<size_t>(y) * w + x) * 4]);
    }
    std::vector<uint8_t> packed;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        if (channels == 1) packed.push_back(rgba[i]);
        else packed.insert(packed.end(), rgba.begin() + static_cast<long>(i), rgba.begin() + static_cast<long>(i) + channels);
    }
    std::vector<uint8_t> out;
    auto sink = [](void* context, void* data, int size) {
        auto* v = static_cast<std::vector<uint8_t>*>(context);
        v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    };
    if (format == Format::Png) stbi_write_png_to_func(sink, &out, w, h, channels, packed.data(), w * channels);
    if (format == Format::Jpeg) stbi_write_jpg_to_func(sink, &out, w, h, channels, packed.data(), 95);
    if (format == Format::Bmp) stbi_write_bmp_to_func(sink, &out, w, h, channels, packed.data());
    return out;
}

Pixel disc(int w, int h, double radius) {
    return [=](int x, int y, uint8_t* p) {
        const bool in = std::hypot(x + 0.5 - w / 2.0, y + 0.5 - h / 2.0) < radius;
        p[0] = in ? 250 : 20;
        p[1] = in ? 30 : 40;
        p[2] = in ? 30 : 200;
        p[3] = 255;
    };
}

// The disc's extent in the 320x200 picture (pixels of its colour).
struct Extent {
    int width = 0, height = 0;
};
Extent extentOf(const DecodedPicture& d) {
    int minX = 320, maxX = -1, minY = 200, maxY = -1;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const uint8_t* c = &d.data.palette[3 * d.data.pixels[y * 320 + x]];
            if (c[0] > 40 && c[2] < 30) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
    }
    return {maxX - minX + 1, maxY - minY + 1};
}

TEST(Pictures, AnyCommonFormIsConvertedIntoAPalette) {
    auto gradient = [](int x, int y, uint8_t* p) {
        p[0] = static_cast<uint8_t>(x * 255 / 399);
        p[1] = static_cast<uint8_t>(y * 255 / 299);
        p[2] = 128;
        p[3] = 255;
    };
    auto faded = [](int x, int y, uint8_t* p) {  // alpha from 0 at the left to 255 at the right
        p[0] = p[1] = p[2] = 255;
        p[3] = static_cast<uint8_t>(x * 255 / 399);
        (void)y;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* description;
    } cases[] = {
        {"true-colour gradient", encode(400, 300, 3, gradient, Format::Png), "400x300 PNG (colour)"},
        {"RGBA", encode(400, 300, 4, faded, Format::Png), "400x300 PNG (colour with alpha)"},
        {"grey", encode(400, 300, 1, gradient, Format::Png), "400x300 PNG (grey)"},
        {"JPEG", encode(400, 300, 3, gradient, Format::Jpeg), "400x300 JPEG (colour)"},
        {"BMP", encode(400, 300, 3, gradient, Format::Bmp), "400x300 BMP (colour)"},
    };
    for (const Case& c : cases) {
        DecodedPicture d;
        ASSERT_FALSE(decodePicture(c.bytes, c.what, PictureOptions{}, d)) << c.what;
        EXPECT_TRUE(d.converted) << c.what;
        EXPECT_EQ(d.description, c.description) << c.what;
        EXPECT_LE(d.coloursUsed(), 241) << c.what;  // 240 and the black of entry 0
        EXPECT_GE(d.freeEntries().size(), 15u) << c.what;
        EXPECT_EQ(d.freeEntries().front(), 255) << c.what;
        // 400x300 is 4:3: the whole screen, no bars; entry 0 is still the
        // bars' black, never offered as free.
        EXPECT_NE(d.data.pixels[0] + d.data.pixels[319] + d.data.pixels[199 * 320], 0) << c.what;
        EXPECT_EQ(d.usage[0], 0u) << c.what;
        EXPECT_NE(d.freeEntries().back(), 0) << c.what;
        EXPECT_EQ(static_cast<int>(d.freeEntries().size()), 255 - d.coloursUsed()) << c.what;
    }
    // The gradient keeps its order: red grows along a row, green down a column.
    DecodedPicture d, again;
    ASSERT_FALSE(decodePicture(cases[0].bytes, "g", PictureOptions{}, d));
    ASSERT_FALSE(decodePicture(cases[0].bytes, "g", PictureOptions{}, again));
    EXPECT_EQ(d.data.pixels, again.data.pixels);  // packing is deterministic
    EXPECT_EQ(d.data.palette, again.data.palette);
    auto red = [&](int x, int y) { return d.data.palette[3 * d.data.pixels[y * 320 + x]]; };
    auto green = [&](int x, int y) { return d.data.palette[3 * d.data.pixels[y * 320 + x] + 1]; };
    EXPECT_LT(red(10, 100) + 20, red(310, 100));
    EXPECT_LT(green(160, 10) + 20, green(160, 190));
    // Alpha goes over black: the left edge is dark, the right one white.
    ASSERT_FALSE(decodePicture(cases[1].bytes, "a", PictureOptions{}, d));
    EXPECT_LT(red(0, 100), 4);
    EXPECT_GT(red(319, 100), 58);

    // A 1x1 GIF of one red pixel: square, so 240 of the 320 columns, centred.
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0, ',',
                                      0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
    ASSERT_FALSE(decodePicture(gif, "dot.gif", PictureOptions{}, d));
    EXPECT_EQ(d.description, "1x1 GIF (colour)");
    EXPECT_EQ(d.data.pixels[100 * 320 + 39], 0);
    EXPECT_EQ(red(40, 100), 63);
    EXPECT_EQ(red(279, 100), 63);
    EXPECT_EQ(d.data.pixels[100 * 320 + 280], 0);

    DecodedPicture bad;
    EXPECT_NE(decodePicture(std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 1}, "x.gif", PictureOptions{}, bad)
                  .value_or("")
                  .find("damaged GIF file"),
              std::string::npos);
}

// Every form the decoder reads is taken: here a BMP stored from the top down
// (negative height). Forms it does not read are refused for what they are.
TEST(Pictures, TopDownBmpsAreTakenAndRefusalsNameTheReason) {
    auto le = [](std::vector<uint8_t>& v, uint32_t x, int bytes) {
        for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    // 2x2, 24 bits: the first stored row is red, the second blue.
    auto bmp = [&](int32_t height, uint32_t compression) {
        std::vector<uint8_t> b{'B', 'M'};
        le(b, 54 + 16, 4);
        le(b, 0, 4);
        le(b, 54, 4);
        le(b, 40, 4);
        le(b, 2, 4);
        le(b, static_cast<uint32_t>(height), 4);
        le(b, 1, 2);
        le(b, 24, 2);
        le(b, compression, 4);
        for (int i = 0; i < 5; ++i) le(b, 0, 4);
        for (int row = 0; row < 2; ++row) {
            const uint8_t bgr[3] = {static_cast<uint8_t>(row ? 255 : 0), 0, static_cast<uint8_t>(row ? 0 : 255)};
            for (int x = 0; x < 2; ++x) b.insert(b.end(), bgr, bgr + 3);
            b.insert(b.end(), {0, 0});
        }
        return b;
    };
    DecodedPicture d;
    ASSERT_FALSE(decodePicture(bmp(-2, 0), "top-down.bmp", PictureOptions{}, d));
    EXPECT_EQ(d.description, "2x2 BMP (colour)");
    auto colour = [&](int x, int y, int c) { return d.data.palette[3 * d.data.pixels[y * 320 + x] + c]; };
    EXPECT_GT(colour(160, 5, 0), 55);  // red on top
    EXPECT_LT(colour(160, 5, 2), 8);
    EXPECT_GT(colour(160, 195, 2), 55);  // blue below
    DecodedPicture bottomUp;
    ASSERT_FALSE(decodePicture(bmp(2, 0), "bottom-up.bmp", PictureOptions{}, bottomUp));
    EXPECT_GT(bottomUp.data.palette[3 * bottomUp.data.pixels[195 * 320 + 160]], 55);  // the same rows, the other way up

    // PNG headers of pictures too large (nothing after them is read).
    auto pngHeader = [](uint32_t width, uint32_t height) {
        std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
        for (uint32_t side : {width, height})
            for (int i = 3; i >= 0; --i) png.push_back(static_cast<uint8_t>(side >> (8 * i)));
        png.insert(png.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});
        return png;
    };
    const std::string scaleDown = " pixels are read. Scale the picture down first, to ";
    const std::string why = ": the screen is 320x200 shown at 4:3, so more pixels add nothing";
    // JPEG frame headers: 12 bits a sample (extended sequential), and arithmetic coding.
    auto jpeg = [](uint8_t marker, uint8_t precision) {
        return std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, marker, 0, 11, precision, 0, 16, 0, 16, 1, 1, 0x11, 0};
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    } refused[] = {
        // To the least size that still covers the screen in the picture's shape.
        {"huge.png", pngHeader(60000, 60000), "60000x60000 pixels: at most 40 million" + scaleDown + "320x320" + why},
        {"photo.png", pngHeader(8000, 6000), "8000x6000 pixels: at most 40 million" + scaleDown + "320x240" + why},
        {"panorama.png", pngHeader(20000, 2100), "20000x2100 pixels: at most 40 million" + scaleDown + "2286x240" + why},
        {"line.png", pngHeader(50000000, 1), "50000000x1 pixels: at most 40 million" + scaleDown + "320x1" + why},
        {"deep.jpg", jpeg(0xC1, 12), "a 12-bit JPEG: this program reads JPEGs of 8 bits a sample only"},
        {"arith.jpg", jpeg(0xC9, 8), "an arithmetic-coded JPEG"},
        {"rle.bmp", bmp(2, 1), "a run-length-encoded BMP (RLE8)"},
    };
    for (const auto& c : refused) {
        DecodedPicture out;
        const auto e = decodePicture(c.bytes, c.name, PictureOptions{}, out);
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->find(c.message), 0u) << *e;
        if (c.message.find(why) != std::string::npos) {
            EXPECT_EQ(*e, c.message);
        }
    }
}

TEST(Pictures, FitFillAndStretchAsTheFourByThreeScreenShowsThem) {
    // A disc is round on the monitor when its width / 320 * 4 equals its height / 200 * 3.
    auto shownRatio = [](Extent e) { return (e.width * 4.0 / 320) / (e.height * 3.0 / 200); };
    {
        DecodedPicture d;
        ASSERT_FALSE(decodePicture(encode(640, 480, 3, disc(640, 480, 150), Format::Png), "p", PictureOptions{}, d));
        EXPECT_NEAR(shownRatio(extentOf(d)), 1.0, 0.03);
        EXPECT_NEAR(extentOf(d).width, 150, 2);  // 300 of 640 columns
    }
    struct Case {
        PictureFit fit;
        double ratio;
        bool bars;  // rows of colour 0 at the top
    } cases[] = {{PictureFit::Fit, 1.0, true}, {PictureFit::Fill, 1.0, false}, {PictureFit::Stretch, 0.5, false}};
    for (const Case& c : cases) {
        PictureOptions o;
        o.fit = c.fit;
        DecodedPicture d;
        ASSERT_FALSE(decodePicture(encode(640, 240, 3, disc(640, 240, 100), Format::Png), "wide", o, d));
        EXPECT_NEAR(shownRatio(extentOf(d)), c.ratio, 0.04) << static_cast<int>(c.fit);
        const bool topBlank = std::all_of(d.data.pixels.begin(), d.data.pixels.begin() + 320, [](uint8_t p) { return p == 0; });
        EXPECT_EQ(topBlank, c.bars) << static_cast<int>(c.fit);
    }
    EXPECT_EQ(placePicture(640, 240, PictureFit::Fit).height, 100);  // 200 x (4/3) / (8/3)
}

IntroImage asBuilt() {
    IntroImage m{};
    setAsBuiltSettings(m);
    std::memcpy(m.scrollText.data(), "[END]", 5);
    return m;
}

// A 320x200 indexed picture: rows 0..149 colour 1 (blue), the band rows in 2 (dark), entry 3 unused, 4 on a few pixels.
std::vector<uint8_t> indexedPicture() {
    PictureData p;
    const uint8_t colours[5][3] = {{0, 0, 0}, {10, 20, 50}, {2, 2, 4}, {60, 0, 0}, {0, 60, 0}};
    for (int i = 0; i < 5; ++i) std::memcpy(&p.palette[3 * i], colours[i], 3);
    p.palette[3 * 110] = p.palette[3 * 110 + 1] = 63;  // a text colour no pixel uses, yellow
    for (int i = 0; i < kPictureBytes; ++i) p.pixels[i] = i / 320 < 150 ? 1 : 2;
    for (int i = 0; i < 10; ++i) p.pixels[i] = 4;
    return encodePicturePng(p);
}

TEST(Projects, AProjectWithItsOwnPictureStartsNeutral) {
    test::TempDir dir;
    dir.write("pic.png", indexedPicture());
    dir.write("tune.rtttl", std::string("t:d=4,o=5,b=120:c,e,g"));
    const IntroImage base = asBuilt();

    ProjectBuild b = buildProject(dir.write("p.toml", std::string("picture = \"pic.png\"\nmusic = \"tune.rtttl\"\n")), base);
    ASSERT_FALSE(b.hasErrors());
    for (int s = 0; s < kCycleSlots; ++s) EXPECT_EQ(b.image->cycleMode[s], 2) << s;
    for (uint8_t c : b.image->glyphColours) EXPECT_EQ(c, 255);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(b.image->picturePalette[3 * 255 + c], 63) << "white, component " << c;
    EXPECT_EQ(b.image->musicEnabled, 1);
    EXPECT_TRUE(std::none_of(b.findings.begin(), b.findings.end(), [](const Finding& f) { return !f.error; }));

    // What the project says wins; without a picture the show stays as built.
    b = buildProject(dir.write("p.toml", std::string("picture = \"pic.png\"\nglyphColours = 4\nmusic = \"tune.rtttl\"\n"
                                                     "musicEnabled = 0\ncycleMode = 2\n")),
                     base);
    ASSERT_FALSE(b.hasErrors());
    EXPECT_EQ(b.image->glyphColours[7], 4);
    EXPECT_EQ(b.image->picturePalette[3 * 255], 0);
    EXPECT_EQ(b.image->musicEnabled, 0);
    b = buildProject(dir.write("p.toml", std::string("music = \"tune.rtttl\"\n")), base);
    ASSERT_FALSE(b.hasErrors());
    EXPECT_EQ(b.image->cycleFirst, base.cycleFirst);
    EXPECT_EQ(b.image->cycleMode, base.cycleMode);
    EXPECT_EQ(b.image->glyphColours, base.glyphColours);
    EXPECT_EQ(b.image->musicEnabled, 1);
}

TEST(Projects, WarningsExplainTheShowWhereTheyComeFrom) {
    test::TempDir dir;
    dir.write("pic.png", indexedPicture());
    dir.write("tune.rtttl", std::string("t:d=4,o=5,b=120:c,e,g"));
    dir.write("short.notes", std::string("A4 480\nC5 20\n"));
    struct Case {
        const char* project;
        const char* text;
        const char* expected;
    } cases[] = {
        {"picture = \"pic.png\"\ncycleFirst = 1\ncycleLast = 3\ncycleMode = [2, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2]\n",
         "hello", "p.toml:4:13: warning: cycling slot 1 rotates colours 1 to 3, which 63990 pixels of the picture use"},
        // One number for all slots: one warning naming them all.
        {"picture = \"pic.png\"\ncycleFirst = 1\ncycleLast = 3\ncycleMode = 0\n", "hello",
         "p.toml:4:13: warning: cycling slots 0..15 rotate colours 1 to 3, which 63990 pixels of the picture use"},
        // A range that wraps past 255, and one of equal ends, which moves every other colour.
        {"picture = \"pic.png\"\nglyphColours = 3\ncycleFirst = 250\ncycleLast = 1\ncycleMode = [2, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2]\n",
         "hello", "p.toml:5:13: warning: cycling slot 1 rotates colours 250 to 255 and 0 to 1, which 47990 pixels"},
        {"picture = \"pic.png\"\nglyphColours = 3\ncycleFirst = 3\ncycleLast = 3\ncycleMode = [2, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2]\n",
         "hello", "p.toml:5:13: warning: cycling slot 1 rotates every colour but 3 (its first and last colour are equal), which 64000 pixels"},
        {"picture = \"pic.png\"\nglyphColours = 2\n", "hello",
         "p.toml:2:16: warning: text colour 2 (2,2,4) is the band's most common background colour"},
        {"picture = \"pic.png\"\nglyphColours = 3\n", "hello",  // 60,0,0 on 2,2,4 reads well
         nullptr},
        {"picture = \"pic.png\"\n", "ab\ncd [Pc 4,63,0,0] x",
         "t.txt:2:4: warning: colour 4 is used by 10 pixels of the picture: they change colour too"},
        {"picture = \"pic.png\"\n", "[Pc 200,63,0,0] x", nullptr},
        // A P c that gives the text the band's colour where it is drawn
        // (the text is in entry 255; T c moves it).
        {"picture = \"pic.png\"\n", "ab [Pc 255,2,3,5] x",
         "t.txt:1:4: warning: text colour 255 (2,3,5) is now close to the band behind it (its most common colour is 2 (2,2,4))"},
        {"picture = \"pic.png\"\n", "[Tc 3]ab [Pc 3,4,2,4] x",
         "t.txt:1:10: warning: text colour 3 (4,2,4) is now close to the band behind it"},
        {"picture = \"pic.png\"\n", "[Tc 3]ab [Pc 255,2,3,5] x", nullptr},
        {"picture = \"pic.png\"\ncycleFirst = 100\ncycleLast = 110\ncycleMode = [0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2]\n", "a [Tc 105]b",
         "t.txt:1:3: warning: text colour 105 lies in cycling slot 0 (colours 100 to 110)"},
        {"picture = \"pic.png\"\ncycleFirst = 100\ncycleLast = 110\ncycleMode = [0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2]\n"
         "glyphColours = 110\n", "hello",  // the range's last colour is in it
         "p.toml:5:16: warning: text colour 110 (63,63,0) lies in cycling slot 0 (colours 100 to 110)"},
        {"music = \"tune.rtttl\"\nmusicEnabled = 0\n", "hello",
         "p.toml:2:16: warning: the tune has 3 notes but music is off"},
        {"music = \"tune.rtttl\"\nmusicEnabled = 0\n", "[M 1]hello", nullptr},
        {"music = \"short.notes\"\n", "hello", "short.notes:2:1: warning: note 2 lasts 20/48 of a timer tick"},
    };
    for (const Case& c : cases) {
        dir.write("t.txt", std::string(c.text));
        const std::string project = dir.write("p.toml", std::string(c.project) + "scrollText = \"t.txt\"\n");
        const ProjectBuild b = buildProject(project, asBuilt());
        ASSERT_FALSE(b.hasErrors()) << c.project;
        std::string all;
        int warnings = 0;
        for (const Finding& f : b.findings) {
            all += formatFinding(f) + "\n";
            warnings += f.error ? 0 : 1;
        }
        if (c.expected == nullptr) {
            EXPECT_EQ(warnings, 0) << c.project << all;
        } else {
            EXPECT_EQ(warnings, 1) << c.project << all;
            EXPECT_NE(all.find(dir.file(c.expected)), std::string::npos) << c.project << all;
        }
    }
}

TEST(Projects, WatchRebuildsOnChangeAndKeepsTheLastGoodShow) {
    test::TempDir dir;
    const std::string text = dir.write("t.txt", std::string("first"));
    const std::string project = dir.write("p.toml", std::string("scrollText = \"t.txt\"\n"));
    ProjectWatcher watcher(project);
    auto shown = watcher.build();
    ASSERT_TRUE(shown);
    EXPECT_EQ(std::memcmp(shown->scrollText.data(), "first", 5), 0);
    EXPECT_FALSE(watcher.poll());  // nothing changed

    auto touch = [](const std::string& path) {
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
    };
    dir.write("t.txt", std::string("second"));
    touch(text);
    shown = watcher.poll();
    ASSERT_TRUE(shown);
    EXPECT_EQ(std::memcmp(shown->scrollText.data(), "second", 6), 0);

    dir.write("p.toml", std::string("bandY = 999\nscrollText = \"t.txt\"\n"));  // an error: nothing to restart with
    touch(project);
    EXPECT_FALSE(watcher.poll());
    EXPECT_FALSE(watcher.poll());
    dir.write("p.toml", std::string("scrollText = \"t.txt\"\nbandY = 160\n"));
    touch(project);
    shown = watcher.poll();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->bandY, 160);
}

// What a call writes to standard error.
std::string standardErrorOf(const std::function<void()>& call) {
    test::TempDir dir;
    const std::string path = dir.file("stderr.txt");
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    call();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    const std::vector<uint8_t> bytes = test::readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// What the window lays over the last good show after a save with errors:
// each error a line and what happens meanwhile; nothing once a save is good.
TEST(Projects, WatchSaysAFailedRebuildsErrorsUntilTheNextGoodSave) {
    test::TempDir dir;
    const std::string project = dir.write("p.toml", std::string("bandY = 160\n"));
    auto touch = [&] {
        std::filesystem::last_write_time(project, std::filesystem::last_write_time(project) + std::chrono::seconds(2));
    };
    ProjectWatcher watcher(project);
    ASSERT_TRUE(watcher.build());
    EXPECT_EQ(watcher.problems(), "");
    dir.write("p.toml", std::string("bandY = 999\nclipLeft = 400\n"));
    touch();
    (void)standardErrorOf([&] { EXPECT_FALSE(watcher.poll()); });
    const std::string problems = watcher.problems();
    EXPECT_NE(problems.find(project + ":1:9: error: bandY 999"), std::string::npos) << problems;
    EXPECT_NE(problems.find(project + ":2:"), std::string::npos) << problems;
    EXPECT_NE(problems.find("\nThe last good show plays on until the next good save."), std::string::npos) << problems;
    dir.write("p.toml", std::string("bandY = 161\n"));
    touch();
    (void)standardErrorOf([&] { EXPECT_TRUE(watcher.poll()); });
    EXPECT_EQ(watcher.problems(), "");
}

// A text edit rebuilds the show with the picture as converted before (its
// notes not printed again); the log names the file that changed. A new
// picture is converted, the same bytes touched again are not.
TEST(Projects, WatchKeepsThePicturesConversionOnATextEdit) {
    test::TempDir dir;
    const std::string photo = dir.write("photo.jpg", encode(640, 480, 3, disc(640, 480, 100), Format::Jpeg));
    const std::string text = dir.write("t.txt", std::string("first"));
    const std::string project = dir.write("p.toml", std::string("picture = \"photo.jpg\"\nscrollText = \"t.txt\"\n"));
    auto touch = [](const std::string& path) {
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
    };
    ProjectWatcher watcher(project);
    std::shared_ptr<const IntroImage> first;
    const std::string built = standardErrorOf([&] { first = watcher.build(); });
    ASSERT_TRUE(first);
    EXPECT_NE(built.find(photo + ": note:"), std::string::npos) << built;
    EXPECT_EQ(watcher.pictureConversions(), 1);

    dir.write("t.txt", std::string("second"));
    touch(text);
    std::shared_ptr<const IntroImage> edited;
    const std::string log = standardErrorOf([&] { edited = watcher.poll(); });
    ASSERT_TRUE(edited);
    EXPECT_EQ(std::memcmp(edited->scrollText.data(), "second", 6), 0);
    EXPECT_EQ(watcher.pictureConversions(), 1) << "the picture was converted again for a text edit";
    EXPECT_TRUE(edited->picturePixels == first->picturePixels && edited->picturePalette == first->picturePalette);
    EXPECT_EQ(log.find("photo.jpg"), std::string::npos) << log;
    EXPECT_NE(log.find(text + ": changed"), std::string::npos) << log;

    touch(photo);  // the same bytes: nothing to convert
    ASSERT_TRUE(watcher.poll());
    EXPECT_EQ(watcher.pictureConversions(), 1);

    dir.write("photo.jpg", encode(640, 480, 3, disc(640, 480, 180), Format::Jpeg));
    touch(photo);
    std::shared_ptr<const IntroImage> repainted;
    const std::string again = standardErrorOf([&] { repainted = watcher.poll(); });
    ASSERT_TRUE(repainted);
    EXPECT_EQ(watcher.pictureConversions(), 2);
    EXPECT_NE(again.find(photo + ": note:"), std::string::npos) << again;
    EXPECT_FALSE(repainted->picturePixels == first->picturePixels);
}

// A file of the project that becomes a FIFO, a folder, a socket or a device
// is an error at its name; nothing waits for it (a FIFO nobody writes to
// would hold the player's thread for good), and once it is a file again the
// show is rebuilt.
TEST(Projects, WatchNeverWaitsOnAFileThatIsNotRegular) {
    test::TempDir dir;
    const std::string text = dir.write("t.txt", std::string("words"));
    const std::string project = dir.write("p.toml", std::string("scrollText = \"t.txt\"\n"));
    ProjectWatcher watcher(project);
    ASSERT_TRUE(watcher.build());
    struct Special {
        const char* kind;
        std::function<void(const std::string&)> make;
        const char* says;
    };
    const std::vector<Special> specials = {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is a FIFO"},
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "is a directory"},
        {"socket",
         [](const std::string& p) {
             const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(p.size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, p.c_str());
             ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(s);
         },
         "is a socket"},
        {"device", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }, "is a character device"},
    };
    for (const std::string& victim : {text, project}) {
        const std::vector<uint8_t> kept = test::readBytes(victim);
        for (const Special& special : specials) {
            SCOPED_TRACE(victim + " as a " + special.kind);
            std::filesystem::remove(victim);
            special.make(victim);
            // On a thread of its own, so that a wait fails the test instead of hanging it.
            auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
            auto looked = done->get_future();
            std::thread([&watcher, done] {
                std::shared_ptr<const IntroImage> image;
                const std::string log = standardErrorOf([&] { image = watcher.poll(); });
                done->set_value({image != nullptr, log});
            }).detach();
            ASSERT_EQ(looked.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the watcher waits";
            const auto [rebuilt, log] = looked.get();
            EXPECT_FALSE(rebuilt);
            // One line names the file and says what it is.
            const size_t says = log.find(std::string(special.says) + ", not a regular file");
            ASSERT_NE(says, std::string::npos) << log;
            const size_t line = log.rfind('\n', says) + 1;
            EXPECT_NE(log.substr(line, says - line).find(victim), std::string::npos) << log;
            EXPECT_NE(log.find("the last good show keeps playing"), std::string::npos) << log;
            std::filesystem::remove(victim);
            dir.write(std::filesystem::path(victim).filename().string(), kept);
            EXPECT_TRUE(watcher.poll()) << "no rebuild once it is a file again";
        }
    }
}

// A PSF1 font of `rows` rows whose glyph i is i in every row, with a Unicode
// table listing glyph i as code point `meaning(i)`.
std::vector<uint8_t> psf1(int rows, const std::function<char32_t(int)>& meaning) {
    std::vector<uint8_t> f{0x36, 0x04, 0x02, static_cast<uint8_t>(rows)};
    for (int g = 0; g < 256; ++g) f.insert(f.end(), static_cast<size_t>(rows), static_cast<uint8_t>(g));
    for (int g = 0; g < 256; ++g) {
        const char32_t u = meaning(g);
        if (u != 0) {
            f.push_back(static_cast<uint8_t>(u & 0xFF));
            f.push_back(static_cast<uint8_t>(u >> 8));
        }
        f.push_back(0xFF);
        f.push_back(0xFF);
    }
    return f;
}

// The same as a PSF2 font, 8 pixels wide, its Unicode table in UTF-8.
std::vector<uint8_t> psf2(int rows, const std::function<char32_t(int)>& meaning) {
    std::vector<uint8_t> f(32);
    const uint32_t header[8] = {0x864AB572, 0, 32, 1, 256, uint32_t(rows), uint32_t(rows), 8};  // flags 1: a table
    std::memcpy(f.data(), header, sizeof header);
    for (int g = 0; g < 256; ++g) f.insert(f.end(), static_cast<size_t>(rows), static_cast<uint8_t>(g));
    for (int g = 0; g < 256; ++g) {
        const char32_t u = meaning(g);
        if (u >= 0x80) {
            f.push_back(static_cast<uint8_t>(0xC0 | (u >> 6)));
            f.push_back(static_cast<uint8_t>(0x80 | (u & 0x3F)));
        } else if (u != 0) {
            f.push_back(static_cast<uint8_t>(u));
        }
        f.push_back(0xFF);
    }
    return f;
}

TEST(Fonts, ConsoleFontsUpToSixteenRowsThroughTheirUnicodeTable) {
    // Glyphs stored in reverse order: glyph 255 - c is character c.
    FontFile font;
    ASSERT_FALSE(decodeFontFile(psf1(8, [](int g) { return g >= 0x81 && g <= 0xDF ? char32_t(255 - g) : char32_t(0); }),
                                FontFormat::Any, font));
    // 'A' is glyph 0xBE, centred in its 16-row cell (rows 4 to 11).
    const uint8_t* a = font.cells.data() + 'A' * 16;
    EXPECT_EQ(a[3], 0);
    EXPECT_EQ(a[4], 0xBE);
    EXPECT_EQ(a[11], 0xBE);
    EXPECT_EQ(a[12], 0);
    EXPECT_EQ(font.rows, 8);
    // Only the code points 32..126 of glyphs 129..223 are listed (as 223..129): most of code page 437 is missing.
    EXPECT_GT(font.missing.size(), 150u);

    // PSF2 the same way: 'A' from glyph 0xBE, and e acute (code page 437's 82h) from glyph 0x10 by its two UTF-8 bytes.
    ASSERT_FALSE(decodeFontFile(psf2(8, [](int g) { return g == 0x10                ? char32_t(0xE9)
                                                           : g >= 0x81 && g <= 0xDF ? char32_t(255 - g)
                                                                                    : char32_t(0); }),
                                FontFormat::Any, font));
    EXPECT_EQ(font.kind, "PSF2 8x8 with a Unicode table");
    EXPECT_EQ(font.cells['A' * 16 + 4], 0xBE);
    EXPECT_EQ(font.cells['A' * 16 + 11], 0xBE);
    EXPECT_EQ(font.cells[0x82 * 16 + 4], 0x10);

    std::vector<uint8_t> wide(32 + 256 * 32, 0);
    const uint32_t header[8] = {0x864AB572, 0, 32, 0, 256, 32, 16, 16};
    std::memcpy(wide.data(), header, sizeof header);
    EXPECT_NE(decodeFontFile(wide, FontFormat::Any, font).value_or("").find("16 pixels wide"), std::string::npos);
    EXPECT_NE(decodeFontFile(psf1(18, [](int) { return char32_t(0); }), FontFormat::Any, font).value_or("").find("18 rows"),
              std::string::npos);
}

// A PSF2 font 5 pixels wide: every row byte full of bits, of which only the
// left five are the glyph's.
TEST(Fonts, NarrowPsf2GlyphsKeepTheirWidthAndShortHeadersAreRefused) {
    auto psf2 = [](uint32_t headerSize, uint32_t width) {
        std::vector<uint8_t> b(std::max<uint32_t>(headerSize, 32) + 256 * 8, 0xFF);
        const uint32_t header[8] = {0x864AB572, 0, headerSize, 0, 256, 8, 8, width};
        std::memcpy(b.data(), header, sizeof header);
        return b;
    };
    FontFile font;
    ASSERT_FALSE(decodeFontFile(psf2(32, 5), FontFormat::Any, font));
    EXPECT_EQ(font.kind, "PSF2 5x8");
    EXPECT_EQ(font.cells['A' * 16 + 4], 0xF8);  // five columns, drawn five wide
    ASSERT_FALSE(decodeFontFile(psf2(32, 8), FontFormat::Any, font));
    EXPECT_EQ(font.cells['A' * 16 + 4], 0xFF);
    for (uint32_t size : {0u, 16u, 31u}) {
        const auto e = decodeFontFile(psf2(size, 8), FontFormat::Any, font);
        ASSERT_TRUE(e) << size;
        EXPECT_EQ(*e, "PSF2 font: byte 8 gives a header size of " + std::to_string(size) +
                          ", less than the 32 bytes of the PSF2 header itself");
    }
}

TEST(RoundTrips, ARawFontThatBeginsLikePsfAndATuneAsANoteList) {
    test::TempDir dir;
    std::vector<uint8_t> raw(4096);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7);
    raw[0] = 0x36;
    raw[1] = 0x04;  // the PSF1 magic
    dir.write("font.bin", raw);
    dir.write("tune.rtttl", std::string("My tune:d=8,o=5,b=140:c,e,g,4c6,p,16a"));
    const std::string project =
        dir.write("p.toml", std::string("builtInFonts = [\"font.bin\"]\nmusic = \"tune.rtttl\"\n"));
    const ProjectBuild first = buildProject(project, asBuilt());
    ASSERT_FALSE(first.hasErrors());
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), first.image->builtInFonts.begin()));

    ASSERT_FALSE(unpackImage(*first.image, dir.file("back")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("back/music.bin")));
    const std::vector<uint8_t> notes = test::readBytes(dir.file("back/tune.notes"));
    const std::string list(notes.begin(), notes.end());
    EXPECT_NE(list.find("@name My tune\nC5  192  1\n"), std::string::npos) << list;  // 4 ticks of 48
    const ProjectBuild again = buildProject(dir.file("back/show.toml"), asBuilt());
    ASSERT_FALSE(again.hasErrors());
    EXPECT_EQ(encodeImage(*again.image), encodeImage(*first.image));

    // A block a note list cannot hold stays raw.
    MusicBlock odd{};
    odd[20] = 1;
    odd[kMusicHeaderBytes + 1] = 0xF0;  // semitone 15
    EXPECT_EQ(noteListFromBlock(odd), "");
}

TEST(Tools, NewCheckAndRunAProject) {
    test::TempDir dir;
    test::Run r = test::runRetrace("new " + dir.file("demo"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("docs/scroller.md"), std::string::npos) << r.out;
    r = test::runRetrace("check " + dir.file("demo/show.toml"));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("0 errors, 0 warnings"), std::string::npos) << r.out;
    // What the starting text says of its commands holds for its settings:
    // with the step as built (4, speed 1) speed 0 halves it and 2 doubles it,
    // and entry 255 is the one the text is drawn in.
    const ProjectBuild demo = buildProject(dir.file("demo/show.toml"), *builtInShow());
    ASSERT_TRUE(demo.image);
    EXPECT_EQ(showTitle(*demo.image), "My first show");
    EXPECT_EQ(demo.image->scrollStep, 4);
    EXPECT_NE(r.out.find("the text is drawn in entry 255"), std::string::npos) << r.out;
    const std::vector<uint8_t> textBytes = test::readBytes(dir.file("demo/text.txt"));
    const std::string text(textBytes.begin(), textBytes.end());
    for (const char* words : {"[Ts 0]half as fast", "[Ts 2]twice as fast", "[Ts 1]and the usual speed again",
                              "[Pc 255,63,63,0]The text's colour, palette entry 255, is yellow now",
                              "docs/scroller.md"}) {
        EXPECT_NE(text.find(words), std::string::npos) << words;
    }
    r = test::runRetrace("new " + dir.file("demo"));
    EXPECT_EQ(r.exitCode, 1) << r.out;  // never over an existing project
    r = test::runRetrace("render " + dir.file("demo/show.toml") + " --until 5 --state -");
    ASSERT_EQ(r.exitCode, 0) << r.out;

    // A photo where a show belongs: every command says what it is and the
    // two steps that make a show of it, and writes nothing.
    const std::string photo = dir.write("photo.jpg", encode(64, 48, 3, disc(64, 48, 10), Format::Jpeg));
    const std::string packBoth = "pack -o " + dir.file("x.rtrc") + " --exe " + dir.file("x");
    for (const std::string& command : {std::string("check"), std::string("render"), packBoth}) {
        r = test::runRetrace(command + " " + photo);
        EXPECT_EQ(r.exitCode, 1) << command;
        EXPECT_NE(r.out.find("photo.jpg: a picture, 64x48 JPEG (colour), not a project or a show. To make a show of "
                             "it: 'retrace new DIR --picture " + photo + "'\n"),
                  std::string::npos)
            << command << ": " << r.out;
        EXPECT_EQ(r.out.find("RTRCIMG"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("utf-8"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.rtrc")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
    // A console font where a show belongs: where it goes instead.
    const auto none = [](int) { return char32_t(0); };
    for (const auto& [name, bytes, kind] :
         {std::tuple{"font.psf", psf1(16, none), "PSF1 8x16 with a Unicode table"},
          std::tuple{"font.psfu", psf2(16, none), "PSF2 8x16 with a Unicode table"}}) {
        const std::string font = dir.write(name, bytes);
        for (const char* command : {"check", "play"}) {
            r = test::runRetrace(std::string(command) + " " + font);
            EXPECT_EQ(r.exitCode, 1) << command;
            EXPECT_NE(r.out.find(std::string(name) + ": a " + kind +
                                 " font, not a project or a show: list it in a project's builtInFonts\n"),
                      std::string::npos)
                << command << ": " << r.out;
        }
    }
    r = test::runRetrace("render " + dir.write("bad.toml", std::string("bandY = 999\n")));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("bad.toml:1:9: error: bandY 999"), std::string::npos) << r.out;
    r = test::runRetrace("play --watch " + dir.file("photo.jpg"));
    EXPECT_EQ(r.exitCode, 2) << r.out;
}

// A photo is the first thing people try: play takes it into the show a new
// project starts with (here without a display, so the window does not open
// but the show was made), and new --picture makes that project.
TEST(Tools, APicturePlaysInTheStartingShowAndNewTakesIt) {
    test::TempDir dir;
    const std::string photo = dir.write("photo.jpg", encode(640, 480, 3, disc(640, 480, 10), Format::Jpeg));
    const std::string line = "photo.jpg: played in the show of a new project; to make it your own: retrace new DIR "
                             "--picture " + photo + "\n";
    for (const std::string command : {"env -u DISPLAY -u WAYLAND_DISPLAY " RETRACE_BINARY " ",
                                      "env -u DISPLAY -u WAYLAND_DISPLAY " RETRACE_BINARY " play "}) {
        const test::Run r = test::runCommand(command + photo);
        EXPECT_NE(r.out.find(line), std::string::npos) << command << ": " << r.out;
        EXPECT_EQ(r.out.find("not a project"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(": note:"), std::string::npos) << r.out;  // check explains the picture
    }

    test::Run r = test::runRetrace("new " + dir.file("mine") + " --picture " + photo);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(test::readBytes(dir.file("mine/picture.jpg")), test::readBytes(photo));
    EXPECT_FALSE(std::filesystem::exists(dir.file("mine/picture.png")));
    const std::vector<uint8_t> toml = test::readBytes(dir.file("mine/show.toml"));
    EXPECT_NE(std::string(toml.begin(), toml.end()).find("\npicture = \"picture.jpg\"\n"), std::string::npos);
    r = test::runRetrace("check " + dir.file("mine/show.toml"));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("mine/picture.jpg: note: 640x480 JPEG"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 errors, 0 warnings"), std::string::npos) << r.out;
    // The project plays the show play showed for the photo: the same picture.
    const ProjectBuild mine = buildProject(dir.file("mine/show.toml"), *builtInShow());
    std::optional<std::string> error;
    const ProjectBuild played = buildPictureShow(photo, error);
    ASSERT_FALSE(error) << *error;
    ASSERT_FALSE(mine.hasErrors());
    EXPECT_TRUE(mine.image->picturePixels == played.image->picturePixels);
    EXPECT_TRUE(mine.image->picturePalette == played.image->picturePalette);
    // render and pack keep quiet about the picture; errors still come.
    r = test::runRetrace("render " + dir.file("mine/show.toml") + " --until 1 --state " + dir.file("s.json"));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find(": note:"), std::string::npos) << r.out;
    r = test::runRetrace("pack " + dir.file("mine/show.toml") + " -o " + dir.file("mine.rtrc"));
    EXPECT_EQ(r.out.find(": note:"), std::string::npos) << r.out;

    // What is no picture is refused before anything is written.
    for (const std::string& bad : {dir.write("notes.txt", std::string("hello")), dir.file("missing.jpg")}) {
        r = test::runRetrace("new " + dir.file("other") + " --picture " + bad);
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_FALSE(std::filesystem::exists(dir.file("other"))) << bad;
    }
}

}  // namespace
}  // namespace retrace

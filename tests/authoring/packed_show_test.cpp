// SPDX-License-Identifier: GPL-3.0-or-later
// Shows read back from what pack writes: the image, the page, the DOS
// program and a program with the image behind it each give the image's
// bytes; damaged ones give one message naming the file, its kind and what is
// wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authoring/packed_show.hpp"
#include "frontends/dos/dos_program.hpp"
#include "frontends/web/page.hpp"
#include "image/image_file.hpp"
#include "image/image_format.hpp"

namespace retrace {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds one show in each packed form and reads it back through packedShowOf, first intact and
// then damaged. packedForms wraps the same encoded image in a fixed order, which the damage test
// relies on when it picks the page and the DOS program by index. The first test encodes each
// loaded show again and compares the bytes; the second alters copies and checks how each error
// begins. Both skip when a form could not be built.
struct Packed {
    const char* name;
    Bytes file;
};

// The show as built with a title of its own, in every form pack writes here.
std::vector<Packed> packedForms(const Bytes& image, const IntroImage& show) {
    std::vector<Packed> forms = {{"show.rtrc", image}};
    Bytes program = {0x7F, 'E', 'L', 'F', 1, 2, 3};
    program.insert(program.end(), image.begin(), image.end());
    // Length, low byte first: 0x1234 gives 34 12 and six zeros. The 64-bit operand keeps shifts up
    // to 56 defined even where size_t has 32 bits.
    for (int i = 0; i < 8; ++i) program.push_back(static_cast<uint8_t>(uint64_t{image.size()} >> (8 * i)));
    program.insert(program.end(), kTrailerMagic, kTrailerMagic + 8);
    forms.push_back({"show", program});
    if (auto page = webPage(image, "x")) forms.push_back({"show.html", Bytes(page->begin(), page->end())});
    Bytes dos;
    if (!dosProgram(show, dos)) forms.push_back({"SHOW.EXE", dos});
    return forms;
}

TEST(PackedShow, EveryFormPackWritesGivesTheImageBack) {
    auto show = builtInShow();
    setShowTitle(*show, "Packed and back");
    const Bytes image = encodeImage(*show);
    const std::vector<Packed> forms = packedForms(image, *show);
    if (forms.size() < 4) GTEST_SKIP() << "built without the web player or the DOS runtime";
    for (const Packed& p : forms) {
        const ImageLoad load = packedShowOf(p.file, p.name);
        // Stops the test here on a failed load, since the next line dereferences the image.
        ASSERT_TRUE(load.image) << p.name << ": " << load.error;
        EXPECT_EQ(encodeImage(*load.image), image) << p.name;
    }
}

TEST(PackedShow, DamagedFormsGiveOneMessage) {
    auto show = builtInShow();
    const Bytes image = encodeImage(*show);
    const std::vector<Packed> forms = packedForms(image, *show);
    // Must precede the indexing below: without the page, the DOS program would sit at index 2 and
    // index 3 would not exist.
    if (forms.size() < 4) GTEST_SKIP() << "built without the web player or the DOS runtime";
    const Bytes& page = forms[2].file;
    const Bytes& dos = forms[3].file;
    const std::string pageText(page.begin(), page.end());
    // The marker is 11 characters long, so this is the file offset of the first base64 character.
    const size_t imageAt = pageText.find("id=\"image\">") + 11;
    struct Case {
        const char* what;
        Bytes file;
        std::string message;
    };
    std::vector<Case> cases = {
        {"a page cut in its image", Bytes(page.begin(), page.begin() + static_cast<long>(imageAt + 1000)),
         "f: a web page: cut short: its image has no end"},
        {"a page with a character not base64", [&] {
             Bytes b = page;
             b[imageAt + 10] = '*';
             return b;
         }(),
         "f: a web page: byte " + std::to_string(imageAt + 10) + ": its image is damaged (not base64)"},
        {"a page of another program", Bytes{'<', 'h', 't', 'm', 'l', '>', '<', '/', 'h', 't', 'm', 'l', '>'},
         "f: a web page: a web page without a show's image"},
        {"a page whose image is damaged", [&] {
             Bytes b = page;
             // Both letters are valid base64, so the text still decodes and the fault surfaces
             // only in the image. Choosing by the present letter guarantees a change.
             b[imageAt + 400] = b[imageAt + 400] == 'A' ? 'B' : 'A';
             return b;
         }(),
         "f (the page's image): "},
        {"a DOS program cut short", Bytes(dos.begin(), dos.begin() + 600), "f: a DOS program: "},
        {"a DOS program with damaged bytes in a part", [&] {
             Bytes b = dos;
             // Overwrites file bytes 60 to 89; the byte 26 in the expected message counts within
             // the image instead.
             for (size_t i = 60; i < 90; ++i) b[i] = 0xFF;
             return b;
         }(),
         "f (the DOS program's image): byte 26 (picturePalette)"},
        {"a DOS program whose part sizes lie", [&] {
             Bytes b = dos;
             // Part sizes are 16-bit words from byte 32, low byte first, so part 2 now claims
             // 65535 bytes.
             b[32 + 2] = 0xFF;
             b[32 + 3] = 0xFF;
             return b;
         }(),
         "f: a DOS program: part 2 of its image lies past the image"},
        {"a DOS program whose part is cut", [&] {
             Bytes b = dos;
             // Only the low byte of part 1's size changes; the cast wraps modulo 256 and nothing
             // is borrowed from the high byte.
             b[32] = static_cast<uint8_t>(b[32] - 40);
             return b;
         }(),
         "f: a DOS program: part 1 of its image is damaged (it does not inflate to 24704 bytes)"},
        {"a DOS program of another maker", Bytes{'M', 'Z', 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "f: a DOS program: a DOS program that pack --dos did not write"},
    };
    for (const Case& c : cases) {
        const ImageLoad load = packedShowOf(c.file, "f");
        EXPECT_FALSE(load.image) << c.what;
        // Searching backwards from position 0 can match only at the start, so the expected text
        // may leave off the variable tail.
        EXPECT_EQ(load.error.rfind(c.message, 0), 0u) << c.what << ": " << load.error;
        EXPECT_EQ(load.error.find('\n'), std::string::npos) << c.what;
    }
}

}  // namespace
}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "image/image_file.hpp"
#include "image/image_format.hpp"
#include "image/standalone.hpp"
#include "helpers.hpp"

namespace retrace {
namespace {

// Builds the image that the tests here start from. It is a zeroed record with the as-built
// settings, a short scroll text, and pixels and colours that vary from byte to byte. The tests
// then change single fields or encoded bytes and look at what the decoder or the file loader
// returns. The palette uses i % 64 because a colour component above 63 is rejected. The 7 copied
// bytes leave out the string's final zero, and the rest of the text is already zero.
IntroImage validImage() {
    IntroImage m{};
    setAsBuiltSettings(m);
    const char text[] = "Hi[END]";
    std::memcpy(m.scrollText.data(), text, 7);
    for (int i = 0; i < kPictureBytes; ++i) m.picturePixels[i] = static_cast<uint8_t>(i * 7);
    for (int i = 0; i < kPaletteBytes; ++i) m.picturePalette[i] = static_cast<uint8_t>(i % 64);
    return m;
}

// The values must satisfy the decoder's rules as a set, or it would reject the image before any
// comparison. For instance, bandTop 20 lies above bandY 100, which lies above bandBottom 150, and
// clipLeft 10 is below clipRight 300.
TEST(ImageFormat, EveryStoredFieldRoundTripsAndRunTimeStateStartsAsBuilt) {
    IntroImage m = validImage();
    m.creditKey = 0x33;
    m.creditLine.fill(0x41);
    m.startTransition = 2;
    m.exitTransition = 0;
    m.cycleSpeed[5] = -7;
    m.bandY = 100;
    m.bandTop = 20;
    m.bandBottom = 150;
    m.clipLeft = 10;
    m.clipRight = 300;
    m.maskColours[7] = 0xBEEF;
    m.glyphColours[255] = 9;
    m.fontRomSelectors[4] = 0;
    m.fontHeights[7] = 12;
    m.scrollStep = 8;
    m.musicEnabled = 3;
    m.textIndex = 17;  // run-time state: not stored
    const std::vector<uint8_t> bytes = encodeImage(m);
    ASSERT_EQ(bytes.size(), kImageFileBytes);
    DecodeResult r = decodeImage(bytes.data(), bytes.size());
    ASSERT_TRUE(r.image) << r.error;
    // Encoding the decoded image again compares every stored byte without naming each field.
    EXPECT_EQ(encodeImage(*r.image), bytes);
    // If writer and reader both left a field out, the two encodings would still match, so a signed
    // value and a 16-bit value are also checked directly. The two expectations after them show
    // that run-time fields come back with their starting values, not the 17 set above.
    EXPECT_EQ(r.image->cycleSpeed[5], -7);
    EXPECT_EQ(r.image->maskColours[7], 0xBEEF);
    EXPECT_EQ(r.image->textIndex, 0xFFFF);
    EXPECT_EQ(r.image->glyphPixelCount, 8);
}

// Offsets count from the start of the file, so the first field begins at 16, right after the
// header. The differences give sizes: the text takes 92264 - 85264 = 7000 bytes. Moving a field
// would make existing files read wrongly, so these numbers may change only together with the
// format.
TEST(ImageFormat, FieldOffsetsFollowTheDocumentedLayout) {
    EXPECT_EQ(findStoredField("picturePalette")->offset, 16u);
    EXPECT_EQ(findStoredField("picturePixels")->offset, 784u);
    EXPECT_EQ(findStoredField("scrollText")->offset, 85264u);
    EXPECT_EQ(findStoredField("musicBlock")->offset, 92264u);
    EXPECT_EQ(findStoredField("creditKey")->offset, 102328u);
    EXPECT_EQ(findStoredField("bandY")->offset, 102396u);
    EXPECT_EQ(findStoredField("musicEnabled")->offset, 102715u);
    const StoredField& last = storedFields().back();
    EXPECT_EQ(last.offset + last.bytes, kImageHeaderBytes + kImagePayloadBytes);
}

// One way to spoil a valid image, and the error it must give. A change to the record is made
// before encoding, so the checksum fits and the decoder gets as far as judging the field. A change
// to the bytes comes after encoding and leaves the old checksum in place.
struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damageBytes;  // applied to the file
    std::function<void(IntroImage&)> damageImage;            // applied before encoding
    const char* message;
    const char* field;  // the message names this field's offset (nullptr: not checked)
};

// Stores a 16-bit value low byte first, as the file does: version 4 becomes the bytes 4, 0. The
// caller must make sure that at + 1 is inside the vector.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

TEST(ImageFormat, DamagedFilesAreRejectedWithThePlaceAndTheFault) {
    // Many cases use the first value past a limit. Note count bytes 0xBC, 0x09 read as 0x09BC =
    // 2492, one above the maximum, and duration bytes 0x00, 0x30 read as 0x3000 = 12288. In "[Ts
    // 1[END]" the parameter runs on to the "]", so the marker's characters are consumed by the
    // command and no end is met. Header faults must be reported ahead of the checksum, which these
    // byte changes also make stale. The band and clip cases rely on the as-built bandY 158 and
    // clipRight 319.
    const std::vector<Damage> cases = {
        {"empty", [](auto& b) { b.clear(); }, nullptr, "truncated: the file has 0 bytes", nullptr},
        {"truncated header", [](auto& b) { b.resize(12); }, nullptr, "truncated", nullptr},
        {"truncated body", [](auto& b) { b.resize(50000); }, nullptr, "byte 50000: truncated: the file has 50000 bytes", nullptr},
        {"extra bytes", [](auto& b) { b.push_back(0); }, nullptr, "1 bytes after the end", nullptr},
        {"wrong magic", [](auto& b) { b[0] = 'X'; }, nullptr, "byte 0: not a content image", nullptr},
        {"wrong version", [](auto& b) { put16(b, 8, 4); }, nullptr, "byte 8: format version 4; this program reads versions 1 to 3", nullptr},
        {"flags", [](auto& b) { put16(b, 10, 1); }, nullptr, "byte 10: flags", nullptr},
        {"payload size", [](auto& b) { b[12] ^= 1; }, nullptr, "byte 12: payload size", nullptr},
        {"bad checksum", [](auto& b) { b[1000] ^= 0x40; }, nullptr, "byte 102796: checksum", nullptr},
        {"palette component", nullptr, [](IntroImage& m) { m.picturePalette[3 * 5 + 1] = 64; }, "colour 5: green 64 is above 63", nullptr},
        {"no end marker", nullptr, [](IntroImage& m) { m.scrollText.fill('a'); }, "without meeting \"[END]\"", nullptr},
        {"marker swallowed by a parameter", nullptr,
         [](IntroImage& m) { std::memcpy(m.scrollText.data(), "[Ts 1[END]", 10); }, "without meeting", nullptr},
        {"note count", nullptr, [](IntroImage& m) { m.musicBlock[20] = 0xBC; m.musicBlock[21] = 0x09; }, "note count 2492 is above 2491", nullptr},
        {"note octave", nullptr,
         [](IntroImage& m) { m.musicBlock[20] = 1; m.musicBlock[36] = 9; m.musicBlock[37] = 0x10; }, "note 0: octave 9 is above 8", nullptr},
        {"note articulation", nullptr,
         [](IntroImage& m) { m.musicBlock[20] = 1; m.musicBlock[37] = 0x1B; }, "note 0: articulation 11 is above 10", nullptr},
        {"note duration", nullptr,
         [](IntroImage& m) { m.musicBlock[20] = 1; m.musicBlock[38] = 0x00; m.musicBlock[39] = 0x30; }, "note 0: duration 12288 is above 12287", nullptr},
        {"startTransition", nullptr, [](IntroImage& m) { m.startTransition = 4; }, "startTransition 4 is outside 0..3", "startTransition"},
        {"introTransition", nullptr, [](IntroImage& m) { m.introTransition = 10; }, "introTransition 10 is outside 0..9", "introTransition"},
        {"exitTransition", nullptr, [](IntroImage& m) { m.exitTransition = -1; }, "exitTransition -1 is outside 0..10", "exitTransition"},
        {"bandY", nullptr, [](IntroImage& m) { m.bandY = 166; }, "bandY 166 is outside 0..165", "bandY"},
        {"bandBottom", nullptr, [](IntroImage& m) { m.bandBottom = 167; }, "bandBottom 167 is outside 0..166", "bandBottom"},
        {"bandTop", nullptr, [](IntroImage& m) { m.bandTop = 158; }, "bandTop 158 is not below bandY 158", "bandTop"},
        {"bandBottom at bandY", nullptr, [](IntroImage& m) { m.bandBottom = 158; }, "bandBottom 158 is not above bandY 158", "bandBottom"},
        {"clipRight", nullptr, [](IntroImage& m) { m.clipRight = 321; }, "clipRight 321 is outside 1..320", "clipRight"},
        {"clipLeft", nullptr, [](IntroImage& m) { m.clipLeft = 319; }, "clipLeft 319 is not below clipRight 319", "clipLeft"},
        {"fontNumber", nullptr, [](IntroImage& m) { m.fontNumber = 8; }, "fontNumber 8 is outside 0..7", "fontNumber"},
        {"ROM font selector 0", nullptr, [](IntroImage& m) { m.fontRomSelectors[2] = 0x100; }, "entry 2 is 0", nullptr},
        {"font height 0", nullptr, [](IntroImage& m) { m.fontHeights[6] = 0; }, "fontHeights entry 6: 0 is outside 1..32", nullptr},
        {"font height 33", nullptr, [](IntroImage& m) { m.fontHeights[0] = 33; }, "fontHeights entry 0: 33 is outside 1..32", nullptr},
        {"double height too tall", nullptr, [](IntroImage& m) { m.doubleHeight = 1; m.fontHeights[2] = 17; }, "drawn in double height", nullptr},
        {"scrollStep", nullptr, [](IntroImage& m) { m.scrollStep = 6; }, "scrollStep 6 is not 2, 4 or 8", "scrollStep"},
        {"title control character", nullptr, [](IntroImage& m) { m.title[0] = '\n'; }, "title: control character 10", "title"},
        {"title cut UTF-8", nullptr, [](IntroImage& m) { m.title[0] = 'a'; m.title[1] = 0xC3; }, "title: not UTF-8", nullptr},
        {"title bytes after its end", nullptr, [](IntroImage& m) { m.title[0] = 'a'; m.title[5] = 'b'; }, "after the zero byte", nullptr},
        {"pc not a PC", nullptr, [](IntroImage& m) { setShowPc(m, "486\x01"); }, "pc: \"486?\" is not a PC; one of 386sx-16", "pc"},
        {"pc dosbox out of range", nullptr, [](IntroImage& m) { setShowPc(m, "dosbox:99"); }, "is not a PC", "pc"},
        {"pc bytes after its end", nullptr, [](IntroImage& m) { setShowPc(m, "instant"); m.pc[12] = 'x'; }, "pc: bytes after the zero byte", nullptr},
    };
    for (const Damage& d : cases) {
        // Each case starts from a fresh image, so no damage carries over to the next one.
        IntroImage m = validImage();
        if (d.damageImage) d.damageImage(m);
        std::vector<uint8_t> bytes = encodeImage(m);
        if (d.damageBytes) d.damageBytes(bytes);
        DecodeResult r = decodeImage(bytes.data(), bytes.size());
        EXPECT_FALSE(r.image) << d.name;
        // The message only has to contain the expected text, so a case can leave out the place or
        // the rest of the wording.
        EXPECT_NE(r.error.find(d.message), std::string::npos) << d.name << ": " << r.error;
        if (d.field != nullptr) {
            const std::string place =
                "byte " + std::to_string(findStoredField(d.field)->offset) + " (" + d.field + ")";
            // rfind with position 0 can match only at the very start, so the error must open with
            // the place, for example "byte 102396 (bandY)".
            EXPECT_EQ(r.error.rfind(place, 0), 0u) << d.name << ": " << r.error;
        }
    }
}

TEST(ImageFormat, ValidEdgeValuesAreAccepted) {
    IntroImage m = validImage();
    m.scrollText.fill(' ');
    // 6995 + 5 = 7000, so the marker's \"]\" is the last byte of the text area and nothing follows
    // it.
    std::memcpy(m.scrollText.data() + 6995, "[END]", 5);  // fills the area exactly
    // The band and clip values are as tight as the rules between fields allow: bandBottom is one
    // more than bandY, and clipRight is one more than clipLeft.
    m.bandY = 165;
    m.bandTop = 0;
    m.bandBottom = 166;
    m.clipLeft = 319;
    m.clipRight = 320;
    m.fontNumber = 7;
    // Zero selectors are accepted from entry 3 on, while a zero in entry 2 is one of the rejected
    // cases above.
    m.fontRomSelectors = {3, 2, 6, 0, 0, 0, 0, 0};
    m.fontHeights = {1, 32, 16, 16, 16, 16, 16, 16};
    // 0xBB, 0x09 read as 0x09BB = 2491, the highest note count accepted.
    m.musicBlock[20] = 0xBB;  // 2491 notes of rests
    m.musicBlock[21] = 0x09;
    m.startTransition = 3;
    m.introTransition = 0;
    m.exitTransition = 10;
    const auto bytes = encodeImage(m);
    DecodeResult r = decodeImage(bytes.data(), bytes.size());
    EXPECT_TRUE(r.image) << r.error;
}

TEST(ImageFormat, NoDamageCrashesTheLoader) {
    const std::vector<uint8_t> good = encodeImage(validImage());
    // The fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes = good;
        switch (round % 3) {
            // The + 1 lets the length be anything from 0 to the full size, so a round may also
            // leave the file whole.
            case 0: bytes.resize(rng() % (bytes.size() + 1)); break;
            case 1:
                // The checksum is not renewed here, so this kind of round mainly exercises the
                // header and checksum tests.
                for (int k = 0; k < 8; ++k) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
                break;
            // The start, 16 + 102312 = 102328, is the offset of creditKey. The picture, scroll
            // text and music before it stay valid, so a rejection comes from the settings that
            // follow.
            default: {
                // Random settings with a matching checksum.
                for (size_t at = kImageHeaderBytes + 102312; at < kImageFileBytes - 4; ++at) {
                    if (rng() % 4 == 0) bytes[at] = static_cast<uint8_t>(rng());
                }
                // The checksum covers everything but its own last four bytes. Without renewing it,
                // the decoder would stop at the checksum and never judge the random settings.
                const uint32_t crc = crc32Of(bytes.data(), kImageFileBytes - 4);
                for (int i = 0; i < 4; ++i) bytes[kImageFileBytes - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
            }
        }
        DecodeResult r = decodeImage(bytes.data(), bytes.size());
        // Random bytes may still form a valid image, so both outcomes pass. A rejection must give
        // a reason, and the loader must return at all.
        if (!r.image) {
            EXPECT_FALSE(r.error.empty());
        }
    }
}

TEST(ImageFile, LoaderNamesTheFileAndFindsTheImageBehindATrailer) {
    test::TempDir dir;
    const std::vector<uint8_t> image = encodeImage(validImage());
    const std::string imagePath = dir.write("show.rtrc", image);
    ImageLoad load = loadImageFile(imagePath);
    ASSERT_TRUE(load.image) << load.error;

    // A program with the image and a trailer appended.
    std::vector<uint8_t> exe(5000 + image.size() + kTrailerBytes, 0x90);
    // The file is laid out as 5000 filler bytes, the image, then the trailer: the image's size in
    // 8 bytes, low byte first, and 8 bytes of magic.
    std::copy(image.begin(), image.end(), exe.begin() + 5000);
    const uint64_t size = image.size();
    uint8_t* trailer = exe.data() + 5000 + image.size();
    for (int i = 0; i < 8; ++i) trailer[i] = static_cast<uint8_t>(size >> (8 * i));
    std::memcpy(trailer + 8, kTrailerMagic, 8);
    const std::string exePath = dir.write("show.exe", exe);
    auto found = findAppendedImage(exePath);
    ASSERT_TRUE(found);
    // The offset follows from the end of the file: its length less the trailer and the stored size
    // leaves 5000.
    EXPECT_EQ(found->offset, 5000u);
    EXPECT_EQ(found->size, image.size());
    load = loadImageFile(exePath);
    ASSERT_TRUE(load.image) << load.error;
    EXPECT_EQ(encodeImage(*load.image), image);

    // Byte 2000 of the image lies in the payload, so the header and trailer still match and only
    // the checksum fails. The error counts byte 102796 from the start of the image, not of the
    // program, and names the image's position separately.
    exe[5000 + 2000] ^= 1;  // damage the appended image
    load = loadImageFile(dir.write("bad.exe", exe));
    EXPECT_FALSE(load.image);
    EXPECT_NE(load.error.find("bad.exe (image appended at byte 5000): byte 102796: checksum"), std::string::npos)
        << load.error;

    load = loadImageFile(dir.write("plain.txt", std::string("hello")));
    EXPECT_FALSE(load.image);
    EXPECT_NE(load.error.find("plain.txt: not a content image"), std::string::npos) << load.error;
    load = loadImageFile(dir.file("missing.rtrc"));
    EXPECT_NE(load.error.find("missing.rtrc: cannot open"), std::string::npos) << load.error;
}

// An image of format version 1 (no title) still loads and is named after its file.
TEST(ImageFile, AVersionOneImageLoadsWithItsFileNameAsTitle) {
    test::TempDir dir;
    IntroImage m = validImage();
    m.bandY = 160;
    std::vector<uint8_t> bytes = encodeImage(m);
    // Cuts off the checksum and all that version 1 lacks. The payload then ends at 102716, just
    // after musicEnabled at 102715.
    bytes.resize(kImageHeaderBytes + kImageV1PayloadBytes);
    bytes[8] = 1;
    bytes[9] = 0;
    const uint32_t payload = kImageV1PayloadBytes;
    for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<uint8_t>(payload >> (8 * i));
    // The version and payload size must be set before this, because the checksum covers the header
    // too. Appending its 4 bytes gives 16 + 102700 + 4 = 102720.
    const uint32_t crc = crc32Of(bytes.data(), bytes.size());
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    ASSERT_EQ(bytes.size(), kImageV1FileBytes);
    ImageLoad load = loadImageFile(dir.write("old show.rtrc", bytes));
    ASSERT_TRUE(load.image) << load.error;
    EXPECT_EQ(load.image->bandY, 160);
    EXPECT_EQ(showTitle(*load.image), "old show");

    bytes.push_back(0);  // a version 1 image is exactly 102720 bytes
    load = loadImageFile(dir.write("long.rtrc", bytes));
    // The expected length depends on the version in the header: this file is far shorter than a
    // current one, yet it is one byte too long.
    EXPECT_NE(load.error.find("byte 102720: 1 bytes after the end"), std::string::npos) << load.error;

    // An image of version 2 or later keeps its own title, even an empty one.
    m.title.fill(0);
    load = loadImageFile(dir.write("untitled.rtrc", encodeImage(m)));
    ASSERT_TRUE(load.image) << load.error;
    EXPECT_EQ(showTitle(*load.image), "");
}

// Version 2 ends before the PC: it loads with none (the default PC); version
// 3 keeps the PC it names.
TEST(ImageFile, AVersionTwoImageLoadsWithoutAPc) {
    test::TempDir dir;
    IntroImage m = validImage();
    setShowTitle(m, "two");
    setShowPc(m, "386dx-33");
    std::vector<uint8_t> bytes = encodeImage(m);
    // Loading the uncut file first shows that the PC was stored, so the empty one below is due to
    // the version alone.
    ImageLoad load = loadImageFile(dir.write("three.rtrc", bytes));
    ASSERT_TRUE(load.image) << load.error;
    EXPECT_EQ(showPc(*load.image), "386dx-33");

    bytes.resize(kImageHeaderBytes + kImageV2PayloadBytes);
    // Only the low byte needs changing, since the high byte of version 3 is already zero.
    bytes[8] = 2;
    const uint32_t payload = kImageV2PayloadBytes;
    for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<uint8_t>(payload >> (8 * i));
    const uint32_t crc = crc32Of(bytes.data(), bytes.size());
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    ASSERT_EQ(bytes.size(), kImageV2FileBytes);
    load = loadImageFile(dir.write("two.rtrc", bytes));
    ASSERT_TRUE(load.image) << load.error;
    EXPECT_EQ(showTitle(*load.image), "two");
    EXPECT_EQ(showPc(*load.image), "");
}

TEST(ImageFile, BuiltInShowIsTheShowAsBuilt) {
    const auto show = builtInShow();
    IntroImage asBuilt{};
    setAsBuiltSettings(asBuilt);
    // Every setting as built.
    asBuilt.picturePalette = show->picturePalette;
    // The show's own content is copied over, so the comparison of the encodings can differ only in
    // the settings, fonts and music.
    asBuilt.picturePixels = show->picturePixels;
    asBuilt.scrollText = show->scrollText;
    asBuilt.creditLine = show->creditLine;
    asBuilt.creditKey = show->creditKey;
    asBuilt.title = show->title;
    EXPECT_EQ(encodeImage(*show), encodeImage(asBuilt));
    // 43 colours, colour 0 black, rows 157 to 199 colour 0.
    std::array<bool, 256> used{};
    for (uint8_t p : show->picturePixels) used[p] = true;
    EXPECT_EQ(std::count(used.begin(), used.end(), true), 43);
    EXPECT_TRUE(used[0]);
    // The OR of the three components is 0 only when each of them is 0.
    EXPECT_EQ(show->picturePalette[0] | show->picturePalette[1] | show->picturePalette[2], 0);
    // Row 157 starts at pixel 157 * 320 = 50240. ASSERT stops at the first wrong pixel instead of
    // reporting thousands.
    for (int i = 157 * 320; i < kPictureBytes; ++i) ASSERT_EQ(show->picturePixels[i], 0) << i;
    // The band's colour 0 takes every colour of slot 1's range in turn and the
    // text every colour of slot 0's, at different rates: every pairing must
    // read, a contrast ratio of at least 4.5:1 (relative luminance of the
    // colours as shown, each 6-bit component c as (c << 2) | (c >> 4)).
    auto luminance = [&](int entry) {
        double sum = 0;
        const double weights[3] = {0.2126, 0.7152, 0.0722};
        for (int k = 0; k < 3; ++k) {
            const int c = show->picturePalette[3 * entry + k];
            // Repeating the top bits in the low ones stretches 0..63 over the full 0..255: 63
            // gives 252 | 3 = 255, and 32 gives 128 | 2 = 130.
            const double v = ((c << 2) | (c >> 4)) / 255.0;
            // Undoes the sRGB curve, since luminance is a weighted sum of linear light, not of the
            // stored values.
            sum += weights[k] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        return sum;
    };
    for (int band = show->cycleFirst[1]; band <= show->cycleLast[1]; ++band) {
        for (int text = show->cycleFirst[0]; text <= show->cycleLast[0]; ++text) {
            const double a = luminance(band), b = luminance(text);
            // The lighter colour goes on top, so the ratio is at least 1 whichever of the two it
            // is. Black against white would give 1.05 / 0.05 = 21.
            EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5) << "colours " << band << " and " << text;
        }
    }
    // 1368 printable characters, no commands, "[END]", then zero bytes.
    for (int i = 0; i < 1368; ++i) {
        ASSERT_GE(show->scrollText[i], 32) << i;
        ASSERT_LE(show->scrollText[i], 122) << i;
        // '[' is 91, inside the range 32 to 122 allowed above, so it needs its own test. A stray
        // one could begin a command.
        ASSERT_NE(show->scrollText[i], '[') << i;
    }
    EXPECT_EQ(std::memcmp(show->scrollText.data() + 1368, "[END]", 5), 0);
    for (int i = 1373; i < kScrollTextBytes; ++i) ASSERT_EQ(show->scrollText[i], 0) << i;
    // The credit line: 64 printable characters once unscrambled.
    for (int i = 0; i < kCreditBytes; ++i) {
        // XOR with the same key both scrambles and restores a character. The test below leaves out
        // 127, a control character.
        const int c = show->creditLine[i] ^ show->creditKey;
        EXPECT_TRUE(c >= 32 && c < 127) << i;
    }
    EXPECT_TRUE(std::all_of(show->builtInFonts.begin(), show->builtInFonts.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(show->musicBlock.begin(), show->musicBlock.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows program's file as pack --win writes it and as a signature
// changes it, read on Linux (check, unpack) as the program reads itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "image/image_file.hpp"
#include "image/image_format.hpp"
#include "image/standalone.hpp"
#include "image/title_slot.h"
#include "helpers.hpp"

namespace retrace {
namespace {

constexpr uint32_t kPeOffset = 0x80;
constexpr size_t kSecurityDirectory = kPeOffset + 24 + 112 + 4 * 8;  // PE32+

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The head of a PE32+ file with 16 data directories, none set, and the
// title slot in UTF-16LE in its "resources".
std::vector<uint8_t> fakeWindowsPlayer() {
    std::vector<uint8_t> b(4096, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3C, kPeOffset);
    std::memcpy(&b[kPeOffset], "PE\0\0", 4);
    b[kPeOffset + 24] = 0x0B;  // magic 20Bh
    b[kPeOffset + 25] = 0x02;
    put32(b, kPeOffset + 24 + 108, 16);  // NumberOfRvaAndSizes
    const char slot[] = RETRACE_TITLE_SLOT;
    for (size_t i = 0; slot[i]; ++i) b[1024 + 2 * i] = static_cast<uint8_t>(slot[i]);
    return b;
}

// What osslsigncode does to a file: zeros to a multiple of 8, then the
// certificate table, named by data directory 4.
std::vector<uint8_t> signedCopy(std::vector<uint8_t> b, size_t tableBytes) {
    b.resize((b.size() + 7) / 8 * 8, 0);
    put32(b, kSecurityDirectory, static_cast<uint32_t>(b.size()));
    put32(b, kSecurityDirectory + 4, static_cast<uint32_t>(tableBytes));
    b.resize(b.size() + tableBytes, 0x30);
    return b;
}

IntroImage showImage() {
    IntroImage image;
    setAsBuiltSettings(image);
    const char marker[] = "[END]";
    for (int i = 0; i < 5; ++i) image.scrollText[i] = static_cast<uint8_t>(marker[i]);
    return image;
}

TEST(WindowsProgram, ImageAndTitleGoBehindThePlayerAndSurviveASignature) {
    test::TempDir dir;
    const std::string player = dir.write("retrace-player.exe", fakeWindowsPlayer());
    const std::vector<uint8_t> image = encodeImage(showImage());
    std::vector<uint8_t> program;
    ASSERT_FALSE(windowsProgram(player, image, "Überschall \xF0\x9F\x8E\xB5 demo", program));
    EXPECT_EQ(program.size() % 8, 0u) << "a signature would need padding";

    // The title over the slot, UTF-16LE (a surrogate pair for U+1F3B5), NUL padded.
    const std::u16string expected = u"Überschall \U0001F3B5 demo";
    for (size_t i = 0; i < RETRACE_TITLE_SLOT_UNITS; ++i) {
        const char16_t unit = i < expected.size() ? expected[i] : u'\0';
        ASSERT_EQ(program[1024 + 2 * i] | program[1024 + 2 * i + 1] << 8, unit) << "code unit " << i;
    }

    // Packing is a function of its inputs: the same project gives the same bytes.
    std::vector<uint8_t> again;
    ASSERT_FALSE(windowsProgram(player, image, "Überschall \xF0\x9F\x8E\xB5 demo", again));
    EXPECT_EQ(again, program);

    // Unsigned, signed after packing (whatever padding the table needs), and
    // signed with a table that is not the file's end (then not trusted).
    for (size_t extra : {0u, 3u}) {
        std::vector<uint8_t> unsignedFile = program;
        unsignedFile.insert(unsignedFile.end() - static_cast<long>(image.size() + kTrailerBytes), extra, 0);
        const std::vector<uint8_t> signedFile = signedCopy(unsignedFile, 1500);
        for (const auto& [name, bytes] : {std::pair{"plain.exe", unsignedFile}, std::pair{"signed.exe", signedFile}}) {
            const std::string path = dir.write(name, bytes);
            const ImageBytes found = readImageBytes(path);
            EXPECT_EQ(found.source, ImageSource::Executable) << name;
            EXPECT_EQ(found.bytes, image) << name;
            const ImageBytes inMemory = imageBytesOf(bytes, path);
            EXPECT_EQ(inMemory.bytes, image) << name << " read whole";
            ImageLoad load = loadImageFile(path);
            EXPECT_TRUE(load.image) << name << ": " << load.error;
        }
    }
    std::vector<uint8_t> lying = signedCopy(program, 1500);
    put32(lying, kSecurityDirectory + 4, 1400);  // the table ends before the file does
    EXPECT_EQ(readImageBytes(dir.write("lying.exe", lying)).source, ImageSource::Neither);
}

TEST(WindowsProgram, ALongTitleIsCutWithoutSplittingACharacterAndAPlayerWithoutSlotIsRefused) {
    test::TempDir dir;
    const std::string player = dir.write("retrace-player.exe", fakeWindowsPlayer());
    std::string title(RETRACE_TITLE_SLOT_UNITS - 1, 'a');
    title += "\xF0\x9F\x8E\xB5";  // U+1F3B5 needs two code units: only one is left
    std::vector<uint8_t> program;
    ASSERT_FALSE(windowsProgram(player, {1, 2, 3}, title, program));
    EXPECT_EQ(program[1024 + 2 * (RETRACE_TITLE_SLOT_UNITS - 2)], 'a');
    EXPECT_EQ(program[1024 + 2 * (RETRACE_TITLE_SLOT_UNITS - 1)], 0) << "half a surrogate pair was written";

    const std::string other = dir.write("other.exe", std::vector<uint8_t>(4096, 0x90));
    const auto e = windowsProgram(other, {1, 2, 3}, "x", program);
    ASSERT_TRUE(e);
    EXPECT_NE(e->find("other.exe: not a Windows program made for pack --win"), std::string::npos) << *e;
}

}  // namespace
}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS program pack --dos writes: its MZ header, its size for the show as
// built, and its image, decoded by the runtime's own LZ4 decoder over memory
// standing for the PC's.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "authoring/helpers.hpp"
#include "image/image_file.hpp"
#include "authoring/png_picture.hpp"
#include "frontends/dos/dos_program.hpp"
#include "frontends/dos/runtime/lz4_block.hpp"

namespace retrace {
namespace {

// Builds DOS programs from show images and checks them from both ends: the header fields against
// the sizes reported by the packer, and the packed image by unpacking it again. decodeProgram
// places the load module in a TestMemory, runs the decoder over it part by part and returns the
// results, which a test compares with dosImageParts. Header fields and packed sizes are
// little-endian words. Tests in the DosProgram fixture are skipped when no runtime is built in,
// while the refusal test supplies its own bytes and runs regardless. The last test goes through
// the command line.
uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// A megabyte of real-mode memory: segment:offset, 16-bit offsets.
struct TestMemory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1u << 20);
    // The mask wraps addresses at one megabyte, so FFFF:0010 gives 0x100000 and lands on byte 0,
    // and no segment:offset pair can index outside the vector.
    uint32_t linear(uint16_t segment, uint16_t offset) const { return ((uint32_t{segment} << 4) + offset) & 0xFFFFF; }
    uint8_t read(uint16_t segment, uint16_t offset) const { return bytes[linear(segment, offset)]; }
    // Copies upwards one byte at a time, because LZ4 matches may overlap their own output: copying
    // 3 bytes from offset 0 to offset 1 repeats byte 0 three times. A block move would lose that.
    // The casts wrap offsets within their segment.
    void copy(uint16_t target, uint16_t to, uint16_t source, uint16_t from, uint16_t count) {
        for (uint16_t i = 0; i < count; ++i) {
            bytes[linear(target, static_cast<uint16_t>(to + i))] = bytes[linear(source, static_cast<uint16_t>(from + i))];
        }
    }
};

// Loads the program's load module as DOS would and decodes every part as the
// runtime does; gives the parts.
std::vector<std::vector<uint8_t>> decodeProgram(const std::vector<uint8_t>& program) {
    TestMemory memory;
    const uint16_t load = 0x1000;
    const size_t header = get16(program, 8) * 16u;
    std::copy(program.begin() + static_cast<long>(header), program.end(),
              memory.bytes.begin() + static_cast<long>(load * 16u));
    // Unpacked sizes in the order the parts are stored; the loop pairs them with the packed sizes
    // by index, so the two orders must agree.
    const size_t sizes[] = {kNearRecordBytes, kPictureBytes, kBuiltInFontCount * kBuiltInFontBytes, kScrollTextBytes,
                            kMusicBlockBytes};
    std::vector<std::vector<uint8_t>> parts;
    // The five packed sizes take 10 bytes at the start of the module, and the first packed part
    // begins at the next paragraph, one segment further on.
    auto from = static_cast<uint16_t>(load + 1);
    // Linear 0x80000, well above the module loaded at 0x10000. Each part can reuse it because its
    // bytes are copied out before the next is decoded.
    const uint16_t out = 0x8000;
    for (int i = 0; i < 5; ++i) {
        const uint16_t packed = memory.read(load, static_cast<uint16_t>(2 * i)) |
                                static_cast<uint16_t>(memory.read(load, static_cast<uint16_t>(2 * i + 1)) << 8);
        EXPECT_EQ(decodeLz4Block(memory, from, packed, out, 0, static_cast<uint32_t>(sizes[i])), sizes[i]) << i;
        const auto* at = memory.bytes.data() + out * 16u;
        parts.emplace_back(at, at + sizes[i]);
        // Parts start on paragraph boundaries, so a packed size of 17 bytes advances the segment
        // by 2.
        from = static_cast<uint16_t>(from + (packed + 15) / 16);
    }
    return parts;
}

// Damaged blocks: the decoder stops at the first sequence that would read
// past its input, write past its output or copy from before the output's
// start, and gives what it wrote up to there. The bytes around the output
// stay as they were.
TEST(Lz4Block, ADamagedBlockStopsBeforeReachingOutsideItsBuffers) {
    const struct Case {
        const char* what;
        std::vector<uint8_t> block;
        uint32_t capacity;
        std::string out;
    } cases[] = {
        {"whole: an overlapping match, then literals", {0x14, 'a', 0x01, 0x00, 0x10, 'b'}, 10, "aaaaaaaaab"},
        {"a match from before the output's start", {0x20, 'a', 'b', 0x03, 0x00, 0x10, 'c'}, 10, "ab"},
        {"a match of distance 0", {0x20, 'a', 'b', 0x00, 0x00, 0x10, 'c'}, 10, "ab"},
        {"more literals than the input holds", {0x50, 'a', 'b'}, 10, "ab"},
        {"a match past the output's end", {0x10, 'a', 0x01, 0x00, 0x10, 'b'}, 3, "aaa"},
        {"literals past the output's end", {0x50, 'a', 'b', 'c', 'd', 'e'}, 3, "abc"},
        {"a length that runs on to the input's end", {0xF0, 0xFF, 0xFF}, 10, ""},
    };
    constexpr uint16_t kSource = 0x1000, kTarget = 0x2000, kTo = 0x10;
    constexpr uint8_t kUntouched = 0xEE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMemory memory;
        std::fill(memory.bytes.begin() + kTarget * 16, memory.bytes.begin() + kTarget * 16 + 64, kUntouched);
        std::copy(c.block.begin(), c.block.end(), memory.bytes.begin() + kSource * 16);
        const uint32_t written = decodeLz4Block(memory, kSource, static_cast<uint16_t>(c.block.size()), kTarget, kTo,
                                                c.capacity);
        EXPECT_EQ(written, c.out.size());
        const auto* at = memory.bytes.data() + kTarget * 16;
        EXPECT_EQ(std::string(at + kTo, at + kTo + c.out.size()), c.out);
        EXPECT_EQ(std::count(at, at + 64, kUntouched), 64 - static_cast<long>(c.out.size()))
            << "bytes outside the output were written";
    }
}

TEST(DosProgramWith, ARuntimeWithoutItsFactsIsRefused) {
    const std::vector<uint8_t> notARuntime(4096, 0x90);
    std::vector<uint8_t> program;
    const std::optional<std::string> e = dosProgramWith(notARuntime.data(), notARuntime.size(), *builtInShow(), program);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, "the DOS runtime built into this program is damaged");
    EXPECT_TRUE(program.empty());
}

class DosProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveDosRuntime()) GTEST_SKIP() << "built without the DOS runtime (no g++ -m16)";
    }
};

TEST_F(DosProgram, TheShowAsBuiltIsAnMzProgramOfAtMost64KiB) {
    std::vector<uint8_t> program;
    DosProgramSizes sizes;
    ASSERT_FALSE(dosProgram(*builtInShow(), program, &sizes));
    EXPECT_LE(program.size(), 65536u);  // the classic intro limit
    EXPECT_EQ(sizes.total, program.size());
    EXPECT_EQ(sizes.total, 32 + sizes.image + sizes.runtime);

    ASSERT_GE(program.size(), 64u);
    EXPECT_EQ(program[0], 'M');
    EXPECT_EQ(program[1], 'Z');
    EXPECT_EQ((get16(program, 4) - 1) * 512u + (get16(program, 2) == 0 ? 512u : get16(program, 2)), program.size());
    EXPECT_EQ(get16(program, 6), 0);                 // no relocations
    EXPECT_EQ(get16(program, 8), 2);                 // a 32-byte header
    EXPECT_EQ(get16(program, 22) * 16u, sizes.image);  // CS: the near segment after the image
    EXPECT_EQ(get16(program, 14), get16(program, 22));  // SS = CS
    // The near segment starts with start.S's facts; IP and SP are theirs.
    const size_t nearStart = 32 + sizes.image;
    EXPECT_EQ(std::string(program.begin() + static_cast<long>(nearStart),
                          program.begin() + static_cast<long>(nearStart) + 4), "RDOS");
    EXPECT_EQ(get16(program, 20), get16(program, nearStart + 6));
    EXPECT_EQ(get16(program, 16), get16(program, nearStart + 8));
    // Memory: at most image, near segment with its bss and stacks, the four
    // blocks; at least what lets the program start (the near segment whole),
    // which then asks DOS for the rest.
    const uint32_t loadParagraphs = (static_cast<uint32_t>(program.size()) - 32 + 15) / 16;
    const uint32_t nearParagraphs = get16(program, nearStart + 10);
    EXPECT_EQ(loadParagraphs + get16(program, 12), sizes.image / 16 + nearParagraphs + 4000 + 1280 + 438 + 625);
    EXPECT_EQ(loadParagraphs + get16(program, 10), sizes.image / 16 + nearParagraphs);
    EXPECT_EQ(sizes.memory, (16 + loadParagraphs + get16(program, 12)) * 16u);  // from the PSP up
}

TEST_F(DosProgram, TheRuntimesDecoderGivesBackEveryPartOfTheImage) {
    auto noisy = builtInShow();
    std::mt19937 rng(386);
    for (uint8_t& px : noisy->picturePixels) px = static_cast<uint8_t>(rng());  // barely compressible
    // Three letters in random order give many short matches, a different load on the decoder from
    // the noisy pixels. The fixed seed keeps each run the same.
    for (size_t i = 0; i < 3000; ++i) noisy->scrollText[i] = static_cast<uint8_t>('a' + rng() % 3);
    noisy->musicBlock[20] = 7;
    noisy->bandY = 100;
    const auto asBuilt = builtInShow();
    for (const IntroImage* image : {asBuilt.get(), noisy.get()}) {
        std::vector<uint8_t> program;
        ASSERT_FALSE(dosProgram(*image, program));
        EXPECT_EQ(decodeProgram(program), dosImageParts(*image));
    }
}

TEST_F(DosProgram, TheNearRecordIsTheRecordUpToTheLargeBlocks) {
    auto image = builtInShow();
    const std::vector<std::vector<uint8_t>> parts = dosImageParts(*image);
    ASSERT_EQ(parts.size(), 5u);
    ASSERT_EQ(parts[0].size(), kNearRecordBytes);
    const auto* record = reinterpret_cast<const uint8_t*>(image.get());
    // The same offset serves both sides because the near record is a leading slice of IntroImage,
    // with its field layout unchanged.
    EXPECT_EQ(parts[0][offsetof(IntroImage, bandY)], record[offsetof(IntroImage, bandY)]);
    EXPECT_EQ(get16(parts[0], offsetof(IntroImage, textIndex)), 0xFFFF);
    EXPECT_EQ(parts[1], std::vector<uint8_t>(image->picturePixels.begin(), image->picturePixels.end()));
    EXPECT_EQ(parts[4], std::vector<uint8_t>(image->musicBlock.begin(), image->musicBlock.end()));
}

TEST_F(DosProgram, PackWritesItBesideTheOtherOutputsOrNothing) {
    test::TempDir dir;
    const std::string project = std::string(RETRACE_SOURCE_DIR) + "/content/show.toml";
    const test::Run r = test::runRetrace("pack " + project + " --dos " + dir.file("SHOW.EXE") + " -o " + dir.file("show.img"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::vector<uint8_t> program = test::readBytes(dir.file("SHOW.EXE"));
    EXPECT_NE(r.out.find("a DOS program, " + std::to_string(program.size()) + " bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("KiB of free conventional memory)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("over 64 KiB"), std::string::npos) << r.out;
    EXPECT_FALSE(test::readBytes(dir.file("show.img")).empty());

    // An output that cannot be written: none is.
    const test::Run bad = test::runRetrace("pack " + project + " -o " + dir.file("again.img") + " --dos " +
                                           dir.file("missing/SHOW.EXE"));
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("again.img")));
}

// A picture of noise does not compress: the program passes 64 KiB, and pack
// warns (the size class of 64K intros) and still writes it.
TEST_F(DosProgram, PackWarnsWhenTheProgramPasses64KiB) {
    test::TempDir dir;
    PictureData noise;
    std::mt19937 rng(64);
    for (uint8_t& px : noise.pixels) px = static_cast<uint8_t>(rng());
    for (uint8_t& c : noise.palette) c = static_cast<uint8_t>(rng() % 64);
    const std::vector<uint8_t> png = encodePicturePng(noise);
    dir.write("noise.png", std::string(png.begin(), png.end()));
    const std::string project = dir.write("show.toml", std::string("picture = \"noise.png\"\n"));
    const test::Run r = test::runRetrace("pack " + project + " --dos " + dir.file("BIG.EXE"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const size_t size = test::readBytes(dir.file("BIG.EXE")).size();
    ASSERT_GT(size, 65536u);
    EXPECT_NE(r.out.find("BIG.EXE: warning: the DOS program is " + std::to_string(size) +
                         " bytes, over 64 KiB (65536 bytes, the size limit of the 64K intro class)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(": 2 warnings,"), std::string::npos) << r.out;  // and the picture's palette
}

}  // namespace
}  // namespace retrace

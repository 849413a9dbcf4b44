// SPDX-License-Identifier: GPL-3.0-or-later
// The program pack --dos writes, run on an emulated 386 with a BIOS and DOS
// of the test's own (real_mode_pc.hpp): the processor check, Ctrl+C, and
// timer ticks in the middle of the show's far reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontends/dos/dos_program.hpp"
#include "image/image_file.hpp"
#include "image/intro_image.hpp"

#ifdef RETRACE_HAVE_UNICORN
#include <unicorn/unicorn.h>

#include "real_mode/real_mode_pc.hpp"
#endif

namespace retrace {
namespace {

#ifdef RETRACE_HAVE_UNICORN
using test::FlagsOf;
using test::RealModePc;

constexpr uint16_t kPsp = 0x0800;

class DosProgramOnAPc : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveDosRuntime()) GTEST_SKIP() << "built without the DOS runtime (no g++ -m16)";
        ASSERT_EQ(pc.error(), "");
    }
    void load(const IntroImage& image) {
        std::vector<uint8_t> program;
        ASSERT_FALSE(dosProgram(image, program));
        pc.loadProgram(program, kPsp);
    }
    // Runs until the show's loop has tested the keyboard `passes` times.
    void runPasses(uint64_t passes) {
        for (int slice = 0; slice < 400 && pc.keyTests < passes && !pc.exitCode && !pc.endedByBreak; ++slice) {
            ASSERT_TRUE(pc.run(250'000)) << pc.error();
        }
        ASSERT_GE(pc.keyTests, passes) << "the show's loop did not run";
    }
    RealModePc pc;
};

// Below a 386 the one line and exit code 1, before any vector is touched;
// a 386 goes on to set its vectors.
TEST_F(DosProgramOnAPc, BelowA386ItSaysSoAndEndsWithCode1) {
    const struct {
        FlagsOf cpu;
        const char* name;
    } cases[] = {{FlagsOf::I8086, "8086"}, {FlagsOf::I286, "80286"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RealModePc old;
        old.cpu = c.cpu;
        std::vector<uint8_t> program;
        ASSERT_FALSE(dosProgram(*builtInShow(), program));
        old.loadProgram(program, kPsp);
        ASSERT_TRUE(old.run(20'000)) << old.error();
        EXPECT_EQ(old.printed, "This program needs a 386 or later processor.\r\n");
        EXPECT_EQ(old.exitCode, 1);
        EXPECT_EQ(old.dosCalls.size(), 2u);
        EXPECT_EQ(old.vector(0x1C), RealModePc::kBiosTick);
        EXPECT_EQ(old.vector(0x23), RealModePc::kDosBreak);
    }
    load(*builtInShow());
    pc.stopAtDosCall = 0x25;
    ASSERT_TRUE(pc.run(5'000'000)) << pc.error();
    EXPECT_EQ(pc.printed, "");
    EXPECT_TRUE(pc.stoppedAtCall) << "a 386 did not get past the processor check";
}

// With less memory than it needs from its PSP up: one line with what it
// needs and what DOS has, exit code 1, before any vector is touched or the
// image is unpacked; with just enough it goes on.
TEST_F(DosProgramOnAPc, WithTooLittleMemoryItSaysHowMuchAndEndsWithCode1) {
    std::vector<uint8_t> program;
    DosProgramSizes sizes;
    ASSERT_FALSE(dosProgram(*builtInShow(), program, &sizes));
    const auto need = static_cast<uint16_t>(sizes.memory / 16);
    RealModePc small;
    small.memoryTop = static_cast<uint16_t>(kPsp + need - 1);  // a paragraph short
    small.loadProgram(program, kPsp);
    ASSERT_TRUE(small.run(20'000'000)) << small.error();
    EXPECT_EQ(small.exitCode, 1);
    EXPECT_EQ(small.printed, "This program needs " + std::to_string((sizes.memory + 1023) / 1024) +
                                 " KiB of free conventional memory; DOS has " +
                                 std::to_string(((need - 1) * 16 + 1023) / 1024) + " KiB for it.\r\n");
    ASSERT_FALSE(small.dosCalls.empty());
    EXPECT_EQ(small.dosCalls.front(), 0x4A00);
    EXPECT_EQ(small.vector(0x1C), RealModePc::kBiosTick);
    EXPECT_EQ(small.vector(0x23), RealModePc::kDosBreak);

    pc.memoryTop = static_cast<uint16_t>(kPsp + need);
    load(*builtInShow());
    pc.stopAtDosCall = 0x25;
    ASSERT_TRUE(pc.run(20'000'000)) << pc.error();
    EXPECT_EQ(pc.printed, "");
    EXPECT_TRUE(pc.stoppedAtCall) << "the program did not go on with the memory it needs";
}

// Ctrl+C while the show runs: DOS hands it to INT 23h at the program's next
// DOS call (here the one that gives the tick vector back). The program keeps
// running and ends as always, the vector given back.
TEST_F(DosProgramOnAPc, CtrlCWhileTheShowRunsLeavesTheTickVectorAsItWas) {
    load(*builtInShow());
    pc.tickEvery = 50'000;
    runPasses(10);
    ASSERT_NE(pc.vector(0x1C), RealModePc::kBiosTick) << "the show's tick handler is not installed";
    pc.keys.push_back(0x2E03);  // Ctrl+C
    pc.breakPending = true;
    for (int slice = 0; slice < 400 && !pc.exitCode && !pc.endedByBreak; ++slice) {
        ASSERT_TRUE(pc.run(250'000)) << pc.error();
    }
    EXPECT_FALSE(pc.endedByBreak) << "DOS ended the program at Ctrl+C";
    EXPECT_EQ(pc.exitCode, 0);
    EXPECT_EQ(pc.vector(0x1C).text(), RealModePc::kBiosTick.text()) << "the INT 1Ch vector after the program";
}

// Ticks every 997 instructions through a column wipe (each column a strided
// copy from picturePixels, read through FS) with a tune of one-tick notes
// (the handler reads musicBlock through FS at every tick): the screen is
// the picture all the same.
TEST_F(DosProgramOnAPc, TicksDuringFarReadsLeaveTheirSegmentAlone) {
    auto image = builtInShow();
    image->startTransition = 0;
    image->introTransition = 3;  // columns
    constexpr uint16_t kNotes = 100;
    image->musicBlock[20] = kNotes;
    for (uint16_t i = 0; i < kNotes; ++i) {
        const size_t at = kMusicHeaderBytes + i * 4u;  // four bytes a note
        image->musicBlock[at] = 4;             // octave
        image->musicBlock[at + 1] = 0xA0;      // A, articulation 0
        image->musicBlock[at + 2] = 48;        // one tick
        image->musicBlock[at + 3] = 0;
    }
    image->musicEnabled = 1;
    load(*image);
    pc.tickEvery = 997;
    runPasses(1);
    EXPECT_GT(pc.ticks, 1000u);
    constexpr size_t kRows = 157;  // above the band
    const std::vector<uint8_t> screen = pc.read(0xA0000, kRows * 320);
    size_t differing = 0;
    for (size_t i = 0; i < screen.size(); ++i) differing += screen[i] != image->picturePixels[i];
    EXPECT_EQ(differing, 0u) << "pixels of the picture's top " << kRows << " rows differ on the screen";
}
#endif

}  // namespace
}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// FarBytes, the one way the show reaches the image's large blocks, and the
// bounds rule both machine sides cut a copy from a block with.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <numeric>

#include "machine/block_bounds.hpp"
#include "machine/far_bytes.hpp"
#include "machine/machine.hpp"
#ifdef RETRACE_ACCESSOR_PROBE
#include "real_mode/real_mode_pc.hpp"
#endif

namespace retrace {
namespace {

TEST(FarBytes, IndexesPastTheEndReadZeroAndCopiesStopAtTheEnd) {
    FarBytes<7000> text{};
    std::iota(text.begin(), text.end(), uint8_t{1});
    EXPECT_EQ(text.get(0), 1);
    EXPECT_EQ(text.get(6999), static_cast<uint8_t>(7000));
    EXPECT_EQ(text.get(7000), 0);
    EXPECT_EQ(text.get(0xFFFF), 0);

    std::array<uint8_t, 8> out{};
    out.fill(0xEE);
    text.copyOut(6996, out.data(), 8);  // four bytes remain
    EXPECT_EQ(out, (std::array<uint8_t, 8>{text[6996], text[6997], text[6998], text[6999], 0xEE, 0xEE, 0xEE, 0xEE}));
    out.fill(0xEE);
    text.copyOut(7000, out.data(), 8);
    EXPECT_EQ(out[0], 0xEE);

    // A whole segment is the largest block; its every 16-bit index is inside.
    auto segment = std::make_unique<FarBytes<0x10000>>();
    (*segment)[0xFFFF] = 9;
    EXPECT_EQ(segment->get(0xFFFF), 9);
}

TEST(FarBytes, BytesWithinCountsTheStepsThatStayInsideTheBlock) {
    struct Case {
        uint32_t size, start, count;
        int32_t stride;
        uint32_t within;
    };
    const Case cases[] = {
        {64000, 0, 64000, 1, 64000},       // the whole picture
        {64000, 63680, 320, 1, 320},       // the last row
        {64000, 63681, 320, 1, 319},       // one past it
        {64000, 319, 320, -1, 320},        // a row right to left
        {64000, 318, 320, -1, 319},
        {64000, 5, 200, 320, 200},         // a column
        {64000, 64000 - 320 + 5, 2, 320, 1},
        {64000, 64000, 1, 1, 0},
        {10, 3, 4, 0, 4},                  // a stride of 0 reads one byte again
        {10, 10, 4, 0, 0},
        {65536, 65535, 2, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bytesWithin(c.size, c.start, c.count, c.stride), c.within)
            << c.size << " " << c.start << " " << c.count << " " << c.stride;
    }
}

TEST(FarBytes, AMachineCopyFromABlockWritesWhatAByteLoopWouldAndStopsAtTheBlock) {
    auto picture = std::make_unique<FarBytes<64000>>();
    for (size_t i = 0; i < picture->size(); ++i) (*picture)[i] = static_cast<uint8_t>(i * 7 + i / 320);
    Machine pc;
    pc.biosSetMode(0x13);
    pc.writeBytes(0xA000, 319, picture->span(319), 320, -1);        // row 0 right to left
    pc.writeBytes(0xA000, 320 + 7, picture->span(320 + 7), 199, 320);  // column 7 from row 1
    pc.writeBytes(0xA000, 63990, picture->span(63990), 100, 1);      // cut at 64000
    const std::vector<uint8_t> screen = pc.screenBytes();
    for (int x = 0; x < 320; ++x) EXPECT_EQ(screen[x], (*picture)[x]) << x;
    for (int y = 1; y < 200; ++y) EXPECT_EQ(screen[y * 320 + 7], (*picture)[y * 320 + 7]) << y;
    for (int i = 63990; i < 64000; ++i) EXPECT_EQ(screen[i], (*picture)[i]) << i;
    EXPECT_EQ(pc.peek(0xA0000 + 64000), 0);  // nothing past the block's end
}

#ifdef RETRACE_ACCESSOR_PROBE
// The DOS runtime's own FarBytes (frontends/dos/runtime/machine/), built for
// real mode with the runtime's compiler and flags (probe/accessor_probe.cpp)
// and run on an emulated 386: a block of 7000 bytes whose segment goes on
// with other bytes, as the next block's in the program. None of those is
// read or copied.
TEST(FarBytes, InRealModeIndexesPastTheEndReadZeroAndCopiesStopAtTheEnd) {
    std::ifstream in(RETRACE_ACCESSOR_PROBE, std::ios::binary);
    const std::vector<uint8_t> probe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(probe.empty()) << RETRACE_ACCESSOR_PROBE;
    test::RealModePc pc;
    ASSERT_EQ(pc.error(), "");
    constexpr uint16_t kCode = 0x1000, kBlock = 0x2000, kOut = 0x8000;  // kProbeOut
    constexpr uint32_t kBytes = 7000;                                    // kProbeBlockBytes
    constexpr uint8_t kBeyond = 0xEE, kUntouched = 0x55;
    pc.write(uint32_t{kCode} << 4, probe.data(), probe.size());
    std::vector<uint8_t> segment(0x10000, kBeyond);
    for (uint32_t i = 0; i < kBytes; ++i) segment[i] = static_cast<uint8_t>(i % 251 + 1);
    pc.write(uint32_t{kBlock} << 4, segment.data(), segment.size());

    const struct {
        uint32_t index, value;
    } gets[] = {{0, segment[0]}, {kBytes - 1, segment[kBytes - 1]}, {kBytes, 0}, {kBytes + 100, 0}, {0xFFFF, 0}};
    for (const auto& g : gets) {
        EXPECT_EQ(pc.call({kCode, 0}, {0, kBlock, g.index, 8}), g.value) << "get(" << g.index << ")";
        ASSERT_EQ(pc.error(), "");
    }

    const struct {
        uint32_t from, count, copied;
    } copies[] = {{kBytes - 8, 8, 8}, {kBytes - 4, 8, 4}, {kBytes - 1, 0xFFFF, 1}, {kBytes, 8, 0}, {0xFFF0, 8, 0}};
    for (const auto& c : copies) {
        const std::vector<uint8_t> clean(16, kUntouched);
        pc.write((uint32_t{kCode} << 4) + kOut, clean.data(), clean.size());
        pc.call({kCode, 0}, {1, kBlock, c.from, c.count});
        ASSERT_EQ(pc.error(), "");
        std::vector<uint8_t> expected(16, kUntouched);
        std::copy_n(segment.begin() + c.from, c.copied, expected.begin());
        EXPECT_EQ(pc.read((uint32_t{kCode} << 4) + kOut, 16), expected)
            << "copyOut(" << c.from << ", " << c.count << ")";
    }
}
#endif

}  // namespace
}  // namespace retrace

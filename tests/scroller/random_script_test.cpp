// SPDX-License-Identifier: GPL-3.0-or-later
// Scripts made of random command fragments, with and without an end
// marker, run through the frame steps: whatever they set, the show stays
// inside its buffers (the sanitizer run checks every access) and keeps its
// settings where the frame steps can use them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "palette/cycling.hpp"
#include "scroller/band.hpp"
#include "scroller/strip.hpp"
#include "scroller_bench.hpp"

namespace retrace {
namespace {

std::string randomScript(std::mt19937& rng) {
    static const char* const pieces[] = {
        "[", "]", ",", " ", "[[", "[E", "[EN", "[END", "[END]", "C", "M", "P", "T", "S", "c", "s", "d", "f",
        "l", "r", "i", "g", "w", "t", "b", "m", "v", "0", "1", "2", "3", "7", "9", "15", "16", "255", "256",
        "300", "999", "9999", "65535", "123456", "12ab", "x", "A"};
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(1, 400);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string text;
    int n = length(rng);
    for (int i = 0; i < n; ++i) {
        if (rng() % 16 == 0) text += static_cast<char>(byte(rng));
        else text += pieces[pick(rng)];
    }
    return text;
}

TEST(RandomScripts, FrameStepsStayInsideTheImageWhateverTheScriptSets) {
    std::mt19937 rng(20261222);
    for (int run = 0; run < 40; ++run) {
        test::ScrollerBench bench;
        std::string text = randomScript(rng);
        if (run % 3 != 0) text += "[END]";
        if (run % 5 == 0) text.resize(kScrollTextBytes, 'Z');  // fills the area; no marker inside
        bench.setText(text.substr(0, kScrollTextBytes));
        // A pause command may wait long on the tick count: bound the run in emulated time.
        bench.pc.haltAt(bench.pc.now() + 2 * kPicosPerSecond);
        try {
            for (int frame = 0; frame < 60; ++frame) {
                cyclePalette(bench.image, bench.pc);
                scrollerStep(bench.image, bench.pc);
                moveBand(bench.image);
                composeBand(bench.image, bench.pc);
            }
        } catch (const MachineHalted&) {
        }
        EXPECT_TRUE(bench.image.textIndex <= kScrollTextBytes || bench.image.textIndex == 0xFFFF) << "run " << run;
        EXPECT_LE(bench.image.glyphTopOffset + bench.image.glyphHeight, 32) << "run " << run;
    }
}

}  // namespace
}  // namespace retrace

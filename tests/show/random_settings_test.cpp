// SPDX-License-Identifier: GPL-3.0-or-later
// Images whose every setting is drawn at random, far outside the valid
// ranges too, run through the whole driver: the show never reads or writes
// outside the image's buffers or the emulated memory (the sanitizer run
// checks each access), and it still ends on a key press.
#include <gtest/gtest.h>

#include <random>

#include "image/image_file.hpp"
#include "show/driver.hpp"
#include "frontends/headless/headless.hpp"

namespace retrace {
namespace {

template <typename T, size_t N>
void randomise(std::array<T, N>& a, std::mt19937& rng) {
    for (T& v : a) v = static_cast<T>(rng());
}

template <size_t N>
void randomise(FarBytes<N>& a, std::mt19937& rng) {
    for (uint8_t& v : a) v = static_cast<uint8_t>(rng());
}

template <typename T>
void randomise(T& v, std::mt19937& rng) {
    v = static_cast<T>(rng());
}

TEST(RandomSettings, TheShowStaysInsideItsBuffersAndEndsOnAKey) {
    std::mt19937 rng(1993);
    for (int run = 0; run < 12; ++run) {
        auto image = builtInShow();
        randomise(image->startTransition, rng);
        randomise(image->introTransition, rng);
        randomise(image->exitTransition, rng);
        randomise(image->cycleFirst, rng);
        randomise(image->cycleLast, rng);
        randomise(image->cycleSpeed, rng);
        randomise(image->cycleMode, rng);
        randomise(image->bandY, rng);
        randomise(image->bandTop, rng);
        randomise(image->bandBottom, rng);
        randomise(image->clipLeft, rng);
        randomise(image->clipRight, rng);
        randomise(image->bandMotion, rng);
        randomise(image->maskColours, rng);
        randomise(image->glyphColours, rng);
        randomise(image->fontNumber, rng);
        randomise(image->doubleHeight, rng);
        randomise(image->fontHeights, rng);
        randomise(image->fontRomSelectors, rng);
        randomise(image->scrollStep, rng);
        randomise(image->musicEnabled, rng);
        randomise(image->builtInFonts, rng);
        randomise(image->musicBlock, rng);
        if (run % 2 == 0) {  // small values, near the limits
            image->bandY = static_cast<uint16_t>(rng() % 200);
            image->bandTop = static_cast<uint16_t>(rng() % 200);
            image->bandBottom = static_cast<uint16_t>(rng() % 200);
            image->clipLeft = static_cast<uint16_t>(rng() % 330);
            image->clipRight = static_cast<uint16_t>(rng() % 330);
            image->scrollStep = static_cast<uint16_t>(rng() % 10);
            image->fontNumber = static_cast<uint8_t>(rng() % 10);
        }
        Machine pc;
        RenderOptions options;
        options.untilSeconds = 20;
        options.keyAtSeconds = {4.0};
        runHeadless(*image, pc, options);
        EXPECT_TRUE(pc.exited()) << "run " << run;
        EXPECT_EQ(pc.exitCode(), 0) << "run " << run;
    }
}

}  // namespace
}  // namespace retrace

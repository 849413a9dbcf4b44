// SPDX-License-Identifier: GPL-3.0-or-later
#include "transitions/start.hpp"

#include "helpers/video_ops.hpp"
#include "palette/fades.hpp"

namespace retrace {

namespace {
static_assert(kBandBufferBytes >= kFontPlaneBytes, "bandBuffer holds the font work copy");

// One pass: read the patterns, shift every byte, wait, write them back. The
// characters on the screen change at the write.
template <typename Shift>
void fontShift(IntroImage& image, Machine& pc, Shift shift) {
    uint8_t* patterns = image.bandBuffer.data();
    for (int pass = 0; pass < kFontShiftPasses; ++pass) {
        readFontPlane(pc, patterns);
        for (int i = 0; i < kFontPlaneBytes; ++i) patterns[i] = shift(patterns[i]);
        delayCentiseconds(pc, kFontShiftDelayCentiseconds);
        writeFontPlane(pc, patterns);
    }
}
}  // namespace

void noStartTransition(IntroImage&, Machine&) {}

// Bit 7 is the leftmost pixel: a right shift moves the pixels right.
void fontShiftRight(IntroImage& image, Machine& pc) {
    fontShift(image, pc, [](uint8_t b) { return static_cast<uint8_t>(b >> 1); });
}

void fontShiftLeft(IntroImage& image, Machine& pc) {
    fontShift(image, pc, [](uint8_t b) { return static_cast<uint8_t>(b << 1); });
}

const std::array<ShowOperation, kStartTransitionCount> startTransitions{
    noStartTransition, textFadeOut, fontShiftRight, fontShiftLeft};

int startTransitionEntry(int8_t setting) {
    if (setting < 0 || setting >= kStartTransitionCount) return 0;
    return setting;
}

void runStartTransition(IntroImage& image, Machine& pc) {
    startTransitions[static_cast<size_t>(startTransitionEntry(image.startTransition))](image, pc);
}

}  // namespace retrace

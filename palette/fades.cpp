// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/fades.hpp"

#include "helpers/video_ops.hpp"
#include "palette/cycling.hpp"
#include "scroller/band.hpp"
#include "scroller/strip.hpp"

namespace retrace {

namespace {
constexpr uint16_t kDacReadIndex = 0x3C7;
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;
constexpr uint16_t kVideoSegment = 0xA000;

void writeWorkToDac(IntroImage& image, Machine& pc) {
    writeDacColours(pc, 0, 256, image.paletteWork.data());
}
}  // namespace

void readDacIntoWork(IntroImage& image, Machine& pc) {
    pc.out(kDacReadIndex, 0);
    for (auto& component : image.paletteWork) component = pc.in(kDacData);
}

// The new palette is worked out before the wait; after it only the write remains.
void fadeOutStep(IntroImage& image, Machine& pc) {
    readDacIntoWork(image, pc);
    for (auto& component : image.paletteWork) {
        if (component != 0) --component;
    }
    pc.work(Work::FadeOutStep);
    waitRetrace(pc);
    writeWorkToDac(image, pc);
}

void fadeInStep(IntroImage& image, Machine& pc) {
    readDacIntoWork(image, pc);
    for (int i = 0; i < kPaletteBytes; ++i) {
        // The DAC keeps 6 bits: a target above 63 is taken as the DAC would hold it,
        // so the fade settles instead of wrapping round.
        const uint8_t target = static_cast<uint8_t>(image.picturePalette[i] & 0x3F);
        if (image.paletteWork[i] != target) ++image.paletteWork[i];
    }
    pc.work(Work::FadeInStep);
    // The second wait returns at once while the first one's retrace lasts.
    waitRetrace(pc);
    waitRetrace(pc);
    writeWorkToDac(image, pc);
}

// No DAC component exceeds 63, so 64 steps reach black from any palette.
void textFadeOut(IntroImage& image, Machine& pc) {
    for (int step = 0; step < kFadeSteps; ++step) fadeOutStep(image, pc);
}

void fadeInPicture(IntroImage& image, Machine& pc) {
    pc.cli();
    pc.out(kDacWriteIndex, 0);
    for (int i = 0; i < kPaletteBytes; ++i) pc.out(kDacData, 0);
    pc.sti();
    pc.work(Work::FadeInStart);
    pc.writeBytes(kVideoSegment, 0, image.picturePixels.span(0), kPictureBytes);
    for (int step = 0; step < kFadeSteps; ++step) fadeInStep(image, pc);
}

// The frames between the steps are main-loop frames without the keyboard test.
void fadeOutAnimated(IntroImage& image, Machine& pc) {
    for (int step = 1; step <= kFadeSteps; ++step) {
        pc.work(Work::FadeFrame);
        fadeOutStep(image, pc);
        if (step == kFadeSteps) return;
        cyclePalette(image, pc);
        scrollerStep(image, pc);
        moveBand(image);
        composeBand(image, pc);
    }
}

}  // namespace retrace

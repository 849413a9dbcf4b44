// SPDX-License-Identifier: GPL-3.0-or-later
#include "transitions/picture.hpp"

#include "helpers/video_ops.hpp"
#include "palette/cycling.hpp"
#include "palette/fades.hpp"

namespace retrace {

namespace {
constexpr uint16_t kVideoSegment = 0xA000;
constexpr int kLastRow = kScreenHeight - 1;     // 199
constexpr int kLastColumn = kScreenWidth - 1;   // 319

// The 256-colour screen has the picture's layout: pixel (x, y) at 320y + x.
// Starting at pixel (x, y), count pixels stride apart, one byte write each.
void copyPixels(IntroImage& image, Machine& pc, int x, int y, uint32_t count, int32_t stride) {
    // The largest offset, 199 * 320 + 319 = 63999, fits in 16 bits, so the casts below lose
    // nothing as long as x and y lie on the screen. The same offset picks the first source pixel
    // and the first screen byte.
    const int offset = y * kScreenWidth + x;
    pc.work(Work::WipeCopy);
    pc.writeBytes(kVideoSegment, static_cast<uint16_t>(offset), image.picturePixels.span(static_cast<uint16_t>(offset)),
                  count, stride);
}

void copyRowLeftToRight(IntroImage& image, Machine& pc, int y) { copyPixels(image, pc, 0, y, kScreenWidth, 1); }

// Starts at column 319 and steps by -1, so the row's 320 pixels end at column 0 and stay inside
// the row.
void copyRowRightToLeft(IntroImage& image, Machine& pc, int y) {
    copyPixels(image, pc, kLastColumn, y, kScreenWidth, -1);
}

void copyColumn(IntroImage& image, Machine& pc, int x) { copyPixels(image, pc, x, 0, kScreenHeight, kScreenWidth); }

// Row by row: the left column's pixel, then the right column's.
void copyColumnPair(IntroImage& image, Machine& pc, int left, int right) {
    // Each row is a two-pixel copy whose stride is the gap between the columns: 319 for columns 0
    // and 319, 1 for 159 and 160. A pair therefore charges WipeCopy 200 times, where copyColumn
    // charges it once.
    for (int y = 0; y <= kLastRow; ++y) copyPixels(image, pc, left, y, 2, right - left);
}

// After each step's copy: cyclePalette (its retrace wait, then the slots),
// then one more retrace wait. Palette cycling goes on during the wipe.
void endStep(IntroImage& image, Machine& pc) {
    // With two retrace waits a step, the number of steps sets a wipe's length: 200 single rows
    // take 400 waits, 320 single columns 640, row pairs 200 and column pairs 320.
    cyclePalette(image, pc);
    waitRetrace(pc);
}
}  // namespace

void revealInstant(IntroImage& image, Machine& pc) {
    // The screen is off during the copy, so a half-copied picture doesn't show. There is no
    // endStep here, so the palette doesn't cycle.
    screenOff(pc);
    pc.writeBytes(kVideoSegment, 0, image.picturePixels.span(0), kPictureBytes);
    screenOn(pc);
}

void revealRowsBottomUp(IntroImage& image, Machine& pc) {
    for (int k = 0; k <= kLastRow; ++k) {
        copyRowRightToLeft(image, pc, kLastRow - k);
        endStep(image, pc);
    }
}

void revealRowsTopDown(IntroImage& image, Machine& pc) {
    for (int k = 0; k <= kLastRow; ++k) {
        copyRowLeftToRight(image, pc, k);
        endStep(image, pc);
    }
}

void revealColumnsRightToLeft(IntroImage& image, Machine& pc) {
    for (int k = 0; k <= kLastColumn; ++k) {
        copyColumn(image, pc, kLastColumn - k);
        endStep(image, pc);
    }
}

void revealColumnsLeftToRight(IntroImage& image, Machine& pc) {
    for (int k = 0; k <= kLastColumn; ++k) {
        copyColumn(image, pc, k);
        endStep(image, pc);
    }
}

void revealRowPairsInward(IntroImage& image, Machine& pc) {
    // Step 0 copies rows 0 and 199, step 99 rows 99 and 100; the even height means that no row is
    // missed or copied twice.
    for (int k = 0; k < kScreenHeight / 2; ++k) {
        copyRowLeftToRight(image, pc, k);
        copyRowLeftToRight(image, pc, kLastRow - k);
        endStep(image, pc);
    }
}

void revealRowPairsOutward(IntroImage& image, Machine& pc) {
    for (int k = 0; k < kScreenHeight / 2; ++k) {
        // Begins with rows 99 and 100 and ends with rows 0 and 199.
        copyRowLeftToRight(image, pc, kScreenHeight / 2 - 1 - k);
        copyRowLeftToRight(image, pc, kScreenHeight / 2 + k);
        endStep(image, pc);
    }
}

void revealColumnPairsInward(IntroImage& image, Machine& pc) {
    for (int k = 0; k < kScreenWidth / 2; ++k) {
        copyColumnPair(image, pc, k, kLastColumn - k);
        endStep(image, pc);
    }
}

void revealColumnPairsOutward(IntroImage& image, Machine& pc) {
    for (int k = 0; k < kScreenWidth / 2; ++k) {
        copyColumnPair(image, pc, kScreenWidth / 2 - 1 - k, kScreenWidth / 2 + k);
        endStep(image, pc);
    }
}

// The position is the stored setting, so the order must not change: kFadeInEntry (9) and
// kAnimatedFadeOutEntry (10) index the last two. An entry left out would leave a null pointer at
// the end.
const std::array<ShowOperation, kPictureTransitionCount> pictureTransitions{
    revealInstant,           revealRowsBottomUp,       revealRowsTopDown,
    revealColumnsRightToLeft, revealColumnsLeftToRight, revealRowPairsInward,
    revealRowPairsOutward,    revealColumnPairsInward,  revealColumnPairsOutward,
    fadeInPicture,            fadeOutAnimated};

bool clearExitPicture(IntroImage& image, int8_t exitIndex) {
    if (exitIndex == kAnimatedFadeOutEntry) return false;
    image.picturePixels.fill(0);
    return true;
}

int introTransitionEntry(int8_t setting) {
    // Tested before the range check, which would otherwise send 10 to entry 0.
    if (setting == kAnimatedFadeOutEntry) return kFadeInEntry;
    if (setting < 0 || setting > kFadeInEntry) return 0;
    return setting;
}

int exitTransitionEntry(int8_t setting) {
    if (setting < 0 || setting >= kPictureTransitionCount) return 0;
    return setting;
}

void runIntroTransition(IntroImage& image, Machine& pc) {
    pictureTransitions[static_cast<size_t>(introTransitionEntry(image.introTransition))](image, pc);
}

// Doesn't clear the picture itself; clearExitPicture has to run first for a reveal to wipe the
// screen to colour 0.
void runExitTransition(IntroImage& image, Machine& pc) {
    pictureTransitions[static_cast<size_t>(exitTransitionEntry(image.exitTransition))](image, pc);
}

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "show/driver.hpp"

#include "helpers/video_ops.hpp"
#include "music/player.hpp"
#include "palette/cycling.hpp"
#include "scroller/band.hpp"
#include "scroller/fonts.hpp"
#include "scroller/strip.hpp"
#include "transitions/picture.hpp"
#include "transitions/start.hpp"

namespace retrace {

namespace {
constexpr uint8_t kTimerTickVector = 0x1C;
constexpr uint8_t kGraphicsMode = 0x13;
constexpr uint8_t kTextMode = 0x03;
constexpr uint16_t kTextSegment = 0xB800;
constexpr uint8_t kLightGrey = 0x07;
constexpr uint8_t kCarriageReturn = 0x0D;

// The handler gets a single void pointer, so both objects it needs travel behind it. The instance
// is a local of runIntro, which must put the old vector back before it returns.
struct TickContext {
    IntroImage* image;
    Machine* pc;
};

void tickHandler(void* context) {
    auto* tick = static_cast<TickContext*>(context);
    musicTick(*tick->image, *tick->pc);
}
}  // namespace

// XOR undoes itself, so a second call would scramble the line again; runIntro calls this once,
// before showCreditLine.
void unscrambleCredit(IntroImage& image) {
    for (auto& byte : image.creditLine) byte = static_cast<uint8_t>(byte ^ image.creditKey);
}

// A text cell is a character byte followed by its attribute byte: character 3 goes to offset 6 and
// its colour to offset 7.
void showCreditLine(IntroImage& image, Machine& pc) {
    for (uint16_t i = 0; i < kCreditBytes; ++i) {
        pc.writeByte(kTextSegment, static_cast<uint16_t>(i * 2), image.creditLine[i]);
        pc.writeByte(kTextSegment, static_cast<uint16_t>(i * 2 + 1), kLightGrey);
    }
}

void loadPicturePalette(IntroImage& image, Machine& pc) {
    writeDacColours(pc, 0, 256, image.picturePalette.data());
}

void loadNoteCount(IntroImage& image) {
    image.noteCount = musicBlockNotes(image);
}

uint8_t runIntro(IntroImage& image, Machine& pc) {
    TickContext tick{&image, &pc};

    runStartTransition(image, pc);
    unscrambleCredit(image);
    pc.biosSetMode(kGraphicsMode);
    loadNoteCount(image);
    // The old vector must be read before the next line replaces it, since the way out restores it
    // from here.
    image.savedTickVector = pc.dosGetVector(kTimerTickVector);
    pc.dosSetVector(kTimerTickVector, pc.nativeHandlerAddress(&tickHandler, &tick));
    loadPicturePalette(image, pc);
    runIntroTransition(image, pc);
    // Has to come before the loop: scrollerStep takes its glyph height, font address and words per
    // strip row from what this sets.
    setupFont(image, pc);

    for (;;) {
        pc.work(Work::Pass);
        cyclePalette(image, pc);
        scrollerStep(image, pc);
        moveBand(image);
        composeBand(image, pc);
        // The key is looked at after a full pass, so at least one frame is composed, and the pass
        // that finds the key is still counted.
        bool keyWaiting = pc.biosKeyWaiting();
        pc.countPass();
        if (keyWaiting) break;
    }

    pc.biosReadKey();
    if (clearExitPicture(image, image.exitTransition)) pc.work(Work::ClearPicture);
    runExitTransition(image, pc);
    // With the old vector back, no tick can reach musicTick and start a note after the speaker is
    // turned off.
    pc.dosSetVector(kTimerTickVector, image.savedTickVector);
    speakerOff(pc);
    // Setting the mode clears the screen, so the credit line can only be written afterwards.
    pc.biosSetMode(kTextMode);
    showCreditLine(image, pc);
    pc.dosPutChar(kCarriageReturn);
    pc.dosExit(0);
    return 0;
}

}  // namespace retrace

/*
 * Gives an IntroImage its starting values in two independent steps. One writes the show's fixed
 * settings and clears its running state and work buffers, but leaves the credit alone; the other
 * stores the credit line XORed with a key kept beside it.
 */
#include "core/intro_image.hpp"

namespace retrace {

void setAsBuiltSettings(IntroImage& image) {
    image.startTransition = 1;
    image.introTransition = 9;
    image.exitTransition = 10;

    // Every slot gets the same filler first, then slots 0 and 1 are overwritten, so the fills must
    // stay ahead of them.
    image.cycleFirst.fill(21);
    image.cycleLast.fill(21);
    image.cycleSpeed.fill(21);
    image.cycleMode.fill(2);
    image.cycleCounter.fill(0);
    image.cycleFirst[0] = 208;
    image.cycleLast[0] = 216;
    image.cycleSpeed[0] = 0;
    image.cycleMode[0] = 0;
    image.cycleFirst[1] = 0;
    image.cycleLast[1] = 79;
    image.cycleSpeed[1] = 0;
    image.cycleMode[1] = 0;

    image.bandY = 158;
    image.bandTop = 157;
    image.bandBottom = 165;
    image.clipLeft = 0;
    image.clipRight = 319;
    image.bandMotion = 4;
    image.maskColours.fill(277);

    image.glyphColours.fill(208);
    image.fontNumber = 2;
    image.doubleHeight = 0;
    // Entries pair up by index and match the video BIOS font query (INT 10h, AX=1130h): selector 3
    // is 8x8, 2 is 8x14, 6 is 8x16.
    image.fontHeights = {8, 14, 16, 16, 16, 16, 16, 16};
    image.fontRomSelectors = {3, 2, 6, 6, 6, 6, 6, 6};

    image.scrollStep = 4;
    image.musicEnabled = 0;

    // In 16 bits, adding one to 0xFFFF wraps to index 0.
    image.textIndex = 0xFFFF;
    image.glyphPixelCount = 8;
    image.noteIndex = 0xFFFF;
    image.noteCount = 0;
    image.noteTickCount = 0;
    image.noteTicks = 0;
    image.noteSoundTicks = 0;
    image.noteEndTicks = 0;
    image.noteOctave = 0;
    image.noteSemitone = 0;
    image.noteArticulation = 0;
    image.savedTickVector = {};

    image.glyphHeight = 0;
    image.fontAddress = {};
    image.glyphTopOffset = 0;
    image.stripRowWords = 0;

    image.scrollStrip.fill(0);
    image.glyphColumn.fill(0);
    image.bandBuffer.fill(0);
    image.paletteWork.fill(0);
    image.colourScratch.fill(0);
    image.paramBuffer.fill(0);
}

// The array type admits only a literal of exactly kCreditBytes characters; its terminator is not
// stored. XOR with the same key restores the text: 0x41 with key 0x20 gives 0x61, and back.
void scrambleCredit(IntroImage& image, const char (&text)[kCreditBytes + 1], uint8_t key) {
    image.creditKey = key;
    for (int i = 0; i < kCreditBytes; ++i) {
        image.creditLine[i] = static_cast<uint8_t>(static_cast<uint8_t>(text[i]) ^ key);
    }
}

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/cycling.hpp"

#include "helpers/video_ops.hpp"

namespace retrace {

namespace {
constexpr uint16_t kDacReadIndex = 0x3C7;
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;

// The index is set anew for every colour: the DAC moves on after every third
// transfer, and a read index and a write index are separate registers.
void readColour(Machine& pc, uint8_t index, uint8_t* rgb) {
    pc.out(kDacReadIndex, index);
    rgb[0] = pc.in(kDacData);
    rgb[1] = pc.in(kDacData);
    rgb[2] = pc.in(kDacData);
}

void writeColour(Machine& pc, uint8_t index, const uint8_t* rgb) {
    pc.out(kDacWriteIndex, index);
    pc.out(kDacData, rgb[0]);
    pc.out(kDacData, rgb[1]);
    pc.out(kDacData, rgb[2]);
}

// Interrupts are off from the index write to the last transfer of each group.
void readColourMasked(Machine& pc, uint8_t index, uint8_t* rgb) {
    pc.cli();
    readColour(pc, index, rgb);
    pc.sti();
}

void writeColourMasked(Machine& pc, uint8_t index, const uint8_t* rgb) {
    pc.cli();
    writeColour(pc, index, rgb);
    pc.sti();
}

// One move: colour `from` into colour `to`, as one masked group.
void moveColour(Machine& pc, uint8_t from, uint8_t to) {
    uint8_t rgb[3];
    pc.cli();
    readColour(pc, from, rgb);
    writeColour(pc, to, rgb);
    pc.sti();
}

bool validSlot(int slot) { return slot >= 0 && slot < kCycleSlots; }
}  // namespace

void cyclePalette(IntroImage& image, Machine& pc) {
    waitRetrace(pc);
    for (int slot = 0; slot < kCycleSlots; ++slot) {
        if (image.cycleMode[slot] == kCycleOff) continue;
        pc.work(Work::CycleSlot);
        image.cycleCounter[slot] = static_cast<int8_t>(image.cycleCounter[slot] + 1);
        // Both signed: speeds 0, 1 and 128..255 step on every call.
        if (image.cycleCounter[slot] >= image.cycleSpeed[slot]) {
            image.cycleCounter[slot] = 0;
            pc.work(Work::CycleRotation);
            if (image.cycleMode[slot] == kCycleTowardLower) {
                rotateTowardLower(image, pc, slot);
            } else {
                rotateTowardHigher(image, pc, slot);
            }
        }
    }
}

// Each colour takes the next higher one's value; the first's goes to the last.
// With first == last the loop runs the whole ring: 256 moves.
void rotateTowardLower(IntroImage& image, Machine& pc, int slot) {
    if (!validSlot(slot)) return;
    const uint8_t first = image.cycleFirst[slot];
    const uint8_t last = image.cycleLast[slot];
    const uint8_t end = static_cast<uint8_t>(last + 1);
    readColourMasked(pc, first, image.colourScratch.data());
    uint8_t c = static_cast<uint8_t>(first + 1);
    do {
        pc.work(Work::CycleMove);
        moveColour(pc, c, static_cast<uint8_t>(c - 1));
        c = static_cast<uint8_t>(c + 1);
    } while (c != end);
    writeColourMasked(pc, last, image.colourScratch.data());
}

// Each colour takes the next lower one's value; the last's goes to the first.
void rotateTowardHigher(IntroImage& image, Machine& pc, int slot) {
    if (!validSlot(slot)) return;
    const uint8_t first = image.cycleFirst[slot];
    const uint8_t last = image.cycleLast[slot];
    const uint8_t end = static_cast<uint8_t>(first - 1);
    readColourMasked(pc, last, image.colourScratch.data());
    uint8_t c = static_cast<uint8_t>(last - 1);
    do {
        pc.work(Work::CycleMove);
        moveColour(pc, c, static_cast<uint8_t>(c + 1));
        c = static_cast<uint8_t>(c - 1);
    } while (c != end);
    writeColourMasked(pc, first, image.colourScratch.data());
}

}  // namespace retrace

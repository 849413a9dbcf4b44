// SPDX-License-Identifier: GPL-3.0-or-later
#include "scroller/script.hpp"

#include <algorithm>
#include <array>

#include "helpers/video_ops.hpp"
#include "scroller/fonts.hpp"

namespace retrace {

namespace {

// A command's operation, given the values of its parameters in order (read
// by readCommands, scroller/commands.hpp).
using CommandOp = void (*)(IntroImage& image, Machine& pc, const uint16_t* p);

constexpr uint8_t kMusicRestart = 2;
constexpr uint8_t kMotionToggle = 3;
constexpr uint16_t kBeforeFirstNote = 0xFFFF;

uint8_t low8(uint16_t value) { return static_cast<uint8_t>(value & 0xFF); }

// ---- C: palette-cycling slots. A slot of 16 or more changes nothing. ----

bool validSlot(uint16_t slot) { return slot < kCycleSlots; }

void cycleAll(IntroImage& image, Machine&, const uint16_t* p) {
    if (validSlot(p[0])) {
        image.cycleFirst[p[0]] = low8(p[1]);
        image.cycleLast[p[0]] = low8(p[2]);
        image.cycleMode[p[0]] = low8(p[3]);
        image.cycleSpeed[p[0]] = static_cast<int8_t>(low8(p[4]));
    }
}

void cycleSpeedOf(IntroImage& image, Machine&, const uint16_t* p) {
    if (validSlot(p[0])) image.cycleSpeed[p[0]] = static_cast<int8_t>(low8(p[1]));
}

void cycleModeOf(IntroImage& image, Machine&, const uint16_t* p) {
    if (validSlot(p[0])) image.cycleMode[p[0]] = low8(p[1]);
}

void cycleFirstOf(IntroImage& image, Machine&, const uint16_t* p) {
    if (validSlot(p[0])) image.cycleFirst[p[0]] = low8(p[1]);
}

void cycleLastOf(IntroImage& image, Machine&, const uint16_t* p) {
    if (validSlot(p[0])) image.cycleLast[p[0]] = low8(p[1]);
}

// ---- M: music. The speaker goes off before the note index moves, and the
// switch is stored last: a timer tick in between sees a consistent tune. ----

void music(IntroImage& image, Machine& pc, const uint16_t* p) {
    if (low8(p[0]) == kMusicRestart) {
        speakerOff(pc);
        image.noteIndex = kBeforeFirstNote;
        image.musicEnabled = 1;
    } else {
        image.musicEnabled = low8(p[0]);
    }
}

// ---- P: DAC colours ----

void paletteColour(IntroImage& image, Machine& pc, const uint16_t* p) {
    image.colourScratch = {low8(p[1]), low8(p[2]), low8(p[3])};
    writeDacColours(pc, low8(p[0]), 1, image.colourScratch.data());
}

// Colours past 255 are not written; a count of 0 stands for all colours from
// first up, as a 16-bit count of 0 does. A first colour past 255 writes nothing.
void paletteRestore(IntroImage& image, Machine& pc, const uint16_t* p) {
    const uint16_t first = p[0];
    if (first < 256) {
        const uint32_t wanted = p[1] == 0 ? 0x10000u : p[1];
        const auto count = static_cast<uint16_t>(std::min<uint32_t>(wanted, 256u - first));
        writeDacColours(pc, static_cast<uint8_t>(first), count, &image.picturePalette[first * 3u]);
    }
}

// ---- S: screen ----

void screenBlank(IntroImage&, Machine& pc, const uint16_t* p) {
    if (low8(p[0]) == 0) {
        screenOff(pc);
    } else {
        screenOn(pc);
    }
}

void screenWait(IntroImage&, Machine& pc, const uint16_t* p) { delayCentiseconds(pc, p[0]); }

// ---- T: text scroller ----

// A font number above 7 (in its low 8 bits) is ignored.
void textFont(IntroImage& image, Machine& pc, const uint16_t* p) {
    if (low8(p[0]) < kFontNumbers) {
        image.fontNumber = low8(p[0]);
        setupFont(image, pc);
    }
}

void textDouble(IntroImage& image, Machine& pc, const uint16_t* p) {
    image.doubleHeight = low8(p[0]);
    setupFont(image, pc);
}

// Speeds 0 to 3 give 2, 4, 8 and 8 pixels a frame; any higher speed gives 8.
void textSpeed(IntroImage& image, Machine& pc, const uint16_t* p) {
    const uint16_t speed = p[0];
    image.scrollStep = speed < 2 ? static_cast<uint16_t>((speed + 1) * 2) : uint16_t{8};
    setupFont(image, pc);
}

void textColour(IntroImage& image, Machine&, const uint16_t* p) { image.glyphColours.fill(low8(p[0])); }

// Gradient entries 0 to size run from start upward in 8 bits.
void textIncrement(IntroImage& image, Machine&, const uint16_t* p) {
    if (p[0] < kColourPatterns) {
        const uint8_t size = patternSizes[p[0]];
        for (int k = 0; k <= size; ++k) image.paletteWork[k] = static_cast<uint8_t>(p[1] + k);
        buildGlyphColours(image, static_cast<uint8_t>(p[0]));
    }
}

// As many colours as the pattern's size follow the pattern; the entry after
// them keeps its contents. A pattern above 8 reads no colours.
void textGradient(IntroImage& image, Machine&, const uint16_t* p) {
    if (p[0] < kColourPatterns) {
        const uint8_t size = patternSizes[p[0]];
        for (int k = 0; k < size; ++k) image.paletteWork[k] = low8(p[k + 1]);
        buildGlyphColours(image, static_cast<uint8_t>(p[0]));
    }
}

// Motion 3 flips between moving down (0) and up (1); a still band starts up.
void textMotion(IntroImage& image, Machine&, const uint16_t* p) {
    if (low8(p[0]) == kMotionToggle) {
        image.bandMotion = static_cast<uint8_t>((image.bandMotion & 1) ^ 1);
    } else {
        image.bandMotion = low8(p[0]);
    }
}

void textClipLeft(IntroImage& image, Machine&, const uint16_t* p) { image.clipLeft = p[0]; }
void textClipRight(IntroImage& image, Machine&, const uint16_t* p) { image.clipRight = p[0]; }
void textBandTop(IntroImage& image, Machine&, const uint16_t* p) { image.bandTop = p[0]; }
void textBandBottom(IntroImage& image, Machine&, const uint16_t* p) { image.bandBottom = p[0]; }

// The first value written goes to the last entry.
void textMask(IntroImage& image, Machine&, const uint16_t* p) {
    for (int k = 0; k < kMaskColours; ++k) image.maskColours[kMaskColours - 1 - k] = p[k];
}

// The glyph keeps inside the 32 cell rows: the offset stops at 32 - glyphHeight.
void textVertical(IntroImage& image, Machine&, const uint16_t* p) {
    const uint16_t highest = image.glyphHeight <= 32 ? static_cast<uint16_t>(32 - image.glyphHeight) : uint16_t{0};
    image.glyphTopOffset = std::min(p[0], highest);
}

// In the order of each family's letter list (scroller/commands.hpp).
constexpr std::array<CommandOp, 5> kCycleOps{cycleAll, cycleSpeedOf, cycleModeOf, cycleFirstOf, cycleLastOf};
constexpr std::array<CommandOp, 2> kPaletteOps{paletteColour, paletteRestore};
constexpr std::array<CommandOp, 13> kTextOps{textFont,     textDouble,    textSpeed,    textColour,    textIncrement,
                                             textGradient, textMotion,    textClipLeft, textClipRight, textBandTop,
                                             textBandBottom, textMask,    textVertical};
constexpr std::array<CommandOp, 2> kScreenOps{screenBlank, screenWait};

static_assert(kCycleOps.size() == sizeof kCycleLetters - 1);
static_assert(kPaletteOps.size() == sizeof kPaletteLetters - 1);
static_assert(kTextOps.size() == sizeof kTextLetters - 1);
static_assert(kScreenOps.size() == sizeof kScreenLetters - 1);

CommandOp operationOf(const CommandSpec& spec) {
    switch (spec.family) {
        case 'C': return kCycleOps[findLetter(static_cast<uint8_t>(spec.letter), kCycleLetters)];
        case 'P': return kPaletteOps[findLetter(static_cast<uint8_t>(spec.letter), kPaletteLetters)];
        case 'T': return kTextOps[findLetter(static_cast<uint8_t>(spec.letter), kTextLetters)];
        case 'S': return kScreenOps[findLetter(static_cast<uint8_t>(spec.letter), kScreenLetters)];
        default: return music;
    }
}

// The image's scrollText as readCommands reads it: textIndex is the place,
// paramBuffer keeps the parameter's characters.
struct ImageText {
    IntroImage& image;
    Machine* pc;  // none while a lone parameter is read

    uint8_t read() { return nextScriptChar(image); }
    bool ended() const { return atTextAreaEnd(image); }
    void unread() { --image.textIndex; }
    void store(int i, uint8_t ch) { image.paramBuffer[i] = ch; }
    uint16_t storedValue() const { return parseDecimal(image); }
    void opening() {}
    void run(const CommandSpec& spec, const uint16_t* values) { operationOf(spec)(image, *pc, values); }
};
static_assert(ScriptText<ImageText>);

}  // namespace

bool atTextAreaEnd(const IntroImage& image) { return image.textIndex >= kScrollTextBytes; }

uint8_t nextScriptChar(IntroImage& image) {
    const auto next = static_cast<uint16_t>(image.textIndex + 1);
    if (next >= kScrollTextBytes) {
        image.textIndex = kScrollTextBytes;
        return 0;
    }
    image.textIndex = next;
    return image.scrollText.get(next);
}

uint16_t parseDecimal(const IntroImage& image) { return commands::leadingValue(image.paramBuffer); }

uint16_t readParameter(IntroImage& image) {
    ImageText text{image, nullptr};
    return readParameterOf(text);
}

int interpretCommands(IntroImage& image, Machine& pc, uint8_t ch) {
    ImageText text{image, &pc};
    return readCommands(text, ch);
}

}  // namespace retrace

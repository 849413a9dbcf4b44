// SPDX-License-Identifier: GPL-3.0-or-later
#include "scroller/script.hpp"

#include <algorithm>
#include <array>

#include "helpers/video_ops.hpp"
#include "scroller/fonts.hpp"

namespace retrace {

namespace {

using CommandOp = void (*)(IntroImage& image, Machine& pc);

constexpr uint8_t kMusicRestart = 2;
constexpr uint8_t kMotionToggle = 3;
constexpr uint16_t kBeforeFirstNote = 0xFFFF;
constexpr int kMostParameters = 39;  // T g with patterns 4 to 7: pattern and 38 colours

uint8_t low8(uint16_t value) { return static_cast<uint8_t>(value & 0xFF); }

bool isDigit(uint8_t ch) { return ch >= '0' && ch <= '9'; }

// value * 10 + digit, held at 65535 once it gets there.
uint32_t addDigit(uint32_t value, uint8_t digit) {
    return std::min<uint32_t>(value * 10 + (digit - '0'), 0xFFFF);
}

// Reads count parameters in order. False when the text area ended inside
// them: the command is then dropped and changes nothing.
bool readParameters(IntroImage& image, uint16_t* values, int count) {
    for (int i = 0; i < count; ++i) {
        values[i] = readParameter(image);
        if (atTextAreaEnd(image)) return false;
    }
    return true;
}

// The character after the last parameter, normally the "]".
void closeCommand(IntroImage& image) { nextScriptChar(image); }

// ---- C: palette-cycling slots. A slot of 16 or more changes nothing. ----

bool validSlot(uint16_t slot) { return slot < kCycleSlots; }

void cycleAll(IntroImage& image, Machine&) {
    uint16_t p[5];
    if (!readParameters(image, p, 5)) return;
    if (validSlot(p[0])) {
        image.cycleFirst[p[0]] = low8(p[1]);
        image.cycleLast[p[0]] = low8(p[2]);
        image.cycleMode[p[0]] = low8(p[3]);
        image.cycleSpeed[p[0]] = static_cast<int8_t>(low8(p[4]));
    }
    closeCommand(image);
}

void cycleSpeedOf(IntroImage& image, Machine&) {
    uint16_t p[2];
    if (!readParameters(image, p, 2)) return;
    if (validSlot(p[0])) image.cycleSpeed[p[0]] = static_cast<int8_t>(low8(p[1]));
    closeCommand(image);
}

void cycleModeOf(IntroImage& image, Machine&) {
    uint16_t p[2];
    if (!readParameters(image, p, 2)) return;
    if (validSlot(p[0])) image.cycleMode[p[0]] = low8(p[1]);
    closeCommand(image);
}

void cycleFirstOf(IntroImage& image, Machine&) {
    uint16_t p[2];
    if (!readParameters(image, p, 2)) return;
    if (validSlot(p[0])) image.cycleFirst[p[0]] = low8(p[1]);
    closeCommand(image);
}

void cycleLastOf(IntroImage& image, Machine&) {
    uint16_t p[2];
    if (!readParameters(image, p, 2)) return;
    if (validSlot(p[0])) image.cycleLast[p[0]] = low8(p[1]);
    closeCommand(image);
}

// ---- M: music. The speaker goes off before the note index moves, and the
// switch is stored last: a timer tick in between sees a consistent tune. ----

void music(IntroImage& image, Machine& pc) {
    uint16_t n;
    if (!readParameters(image, &n, 1)) return;
    if (low8(n) == kMusicRestart) {
        speakerOff(pc);
        image.noteIndex = kBeforeFirstNote;
        image.musicEnabled = 1;
    } else {
        image.musicEnabled = low8(n);
    }
    closeCommand(image);
}

// ---- P: DAC colours ----

void paletteColour(IntroImage& image, Machine& pc) {
    uint16_t p[4];
    if (!readParameters(image, p, 4)) return;
    image.colourScratch = {low8(p[1]), low8(p[2]), low8(p[3])};
    writeDacColours(pc, low8(p[0]), 1, image.colourScratch.data());
    closeCommand(image);
}

// Colours past 255 are not written; a count of 0 stands for all colours from
// first up, as a 16-bit count of 0 does. A first colour past 255 writes nothing.
void paletteRestore(IntroImage& image, Machine& pc) {
    uint16_t p[2];
    if (!readParameters(image, p, 2)) return;
    const uint16_t first = p[0];
    if (first < 256) {
        const uint32_t wanted = p[1] == 0 ? 0x10000u : p[1];
        const auto count = static_cast<uint16_t>(std::min<uint32_t>(wanted, 256u - first));
        writeDacColours(pc, static_cast<uint8_t>(first), count, &image.picturePalette[first * 3u]);
    }
    closeCommand(image);
}

// ---- S: screen ----

void screenBlank(IntroImage& image, Machine& pc) {
    uint16_t n;
    if (!readParameters(image, &n, 1)) return;
    if (low8(n) == 0) {
        screenOff(pc);
    } else {
        screenOn(pc);
    }
    closeCommand(image);
}

void screenWait(IntroImage& image, Machine& pc) {
    uint16_t n;
    if (!readParameters(image, &n, 1)) return;
    delayCentiseconds(pc, n);
    closeCommand(image);
}

// ---- T: text scroller ----

// A font number above 7 (in its low 8 bits) is ignored.
void textFont(IntroImage& image, Machine& pc) {
    uint16_t font;
    if (!readParameters(image, &font, 1)) return;
    if (low8(font) < kFontNumbers) {
        image.fontNumber = low8(font);
        setupFont(image, pc);
    }
    closeCommand(image);
}

void textDouble(IntroImage& image, Machine& pc) {
    uint16_t flag;
    if (!readParameters(image, &flag, 1)) return;
    image.doubleHeight = low8(flag);
    setupFont(image, pc);
    closeCommand(image);
}

// Speeds 0 to 3 give 2, 4, 8 and 8 pixels a frame; any higher speed gives 8.
void textSpeed(IntroImage& image, Machine& pc) {
    uint16_t speed;
    if (!readParameters(image, &speed, 1)) return;
    image.scrollStep = speed < 2 ? static_cast<uint16_t>((speed + 1) * 2) : uint16_t{8};
    setupFont(image, pc);
    closeCommand(image);
}

void textColour(IntroImage& image, Machine&) {
    uint16_t colour;
    if (!readParameters(image, &colour, 1)) return;
    image.glyphColours.fill(low8(colour));
    closeCommand(image);
}

// Gradient entries 0 to size run from start upward in 8 bits.
void textIncrement(IntroImage& image, Machine&) {
    uint16_t p[2];
    if (!readParameters(image, p, 2)) return;
    if (p[0] < kColourPatterns) {
        const uint8_t size = patternSizes[p[0]];
        for (int k = 0; k <= size; ++k) image.paletteWork[k] = static_cast<uint8_t>(p[1] + k);
        buildGlyphColours(image, static_cast<uint8_t>(p[0]));
    }
    closeCommand(image);
}

// As many colours as the pattern's size follow the pattern; the entry after
// them keeps its contents. A pattern above 8 reads no colours.
void textGradient(IntroImage& image, Machine&) {
    uint16_t p[kMostParameters];
    if (!readParameters(image, p, 1)) return;
    if (p[0] < kColourPatterns) {
        const uint8_t size = patternSizes[p[0]];
        if (!readParameters(image, p + 1, size)) return;
        for (int k = 0; k < size; ++k) image.paletteWork[k] = low8(p[k + 1]);
        buildGlyphColours(image, static_cast<uint8_t>(p[0]));
    }
    closeCommand(image);
}

// Motion 3 flips between moving down (0) and up (1); a still band starts up.
void textMotion(IntroImage& image, Machine&) {
    uint16_t motion;
    if (!readParameters(image, &motion, 1)) return;
    if (low8(motion) == kMotionToggle) {
        image.bandMotion = static_cast<uint8_t>((image.bandMotion & 1) ^ 1);
    } else {
        image.bandMotion = low8(motion);
    }
    closeCommand(image);
}

void textClipLeft(IntroImage& image, Machine&) {
    uint16_t column;
    if (!readParameters(image, &column, 1)) return;
    image.clipLeft = column;
    closeCommand(image);
}

void textClipRight(IntroImage& image, Machine&) {
    uint16_t column;
    if (!readParameters(image, &column, 1)) return;
    image.clipRight = column;
    closeCommand(image);
}

void textBandTop(IntroImage& image, Machine&) {
    uint16_t row;
    if (!readParameters(image, &row, 1)) return;
    image.bandTop = row;
    closeCommand(image);
}

void textBandBottom(IntroImage& image, Machine&) {
    uint16_t row;
    if (!readParameters(image, &row, 1)) return;
    image.bandBottom = row;
    closeCommand(image);
}

// The first value written goes to the last entry.
void textMask(IntroImage& image, Machine&) {
    uint16_t p[kMaskColours];
    if (!readParameters(image, p, kMaskColours)) return;
    for (int k = 0; k < kMaskColours; ++k) image.maskColours[kMaskColours - 1 - k] = p[k];
    closeCommand(image);
}

// The glyph keeps inside the 32 cell rows: the offset stops at 32 - glyphHeight.
void textVertical(IntroImage& image, Machine&) {
    uint16_t rows;
    if (!readParameters(image, &rows, 1)) return;
    const uint16_t highest = image.glyphHeight <= 32 ? static_cast<uint16_t>(32 - image.glyphHeight) : uint16_t{0};
    image.glyphTopOffset = std::min(rows, highest);
    closeCommand(image);
}

constexpr std::array<CommandOp, 5> kCycleCommands{cycleAll, cycleSpeedOf, cycleModeOf, cycleFirstOf, cycleLastOf};
constexpr std::array<CommandOp, 2> kPaletteCommands{paletteColour, paletteRestore};
constexpr std::array<CommandOp, 13> kTextCommands{textFont,     textDouble,    textSpeed,   textColour, textIncrement,
                                                  textGradient, textMotion,    textClipLeft, textClipRight,
                                                  textBandTop,  textBandBottom, textMask,    textVertical};
constexpr std::array<CommandOp, 2> kScreenCommands{screenBlank, screenWait};

static_assert(kCycleCommands.size() == sizeof kCycleLetters - 1);
static_assert(kPaletteCommands.size() == sizeof kPaletteLetters - 1);
static_assert(kTextCommands.size() == sizeof kTextLetters - 1);
static_assert(kScreenCommands.size() == sizeof kScreenLetters - 1);

struct Family {
    const char* letters;       // nullptr: no sub-letter (M)
    const CommandOp* commands;
};

// In the order of kFamilyLetters.
constexpr std::array<Family, 5> kFamilies{{
    {kCycleLetters, kCycleCommands.data()},
    {nullptr, nullptr},
    {kPaletteLetters, kPaletteCommands.data()},
    {kTextLetters, kTextCommands.data()},
    {kScreenLetters, kScreenCommands.data()},
}};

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

int findLetter(uint8_t ch, const char* list) {
    for (int i = 0; list[i] != 0; ++i) {
        if (static_cast<uint8_t>(list[i]) == ch) return i;
    }
    return -1;
}

uint16_t parseDecimal(const IntroImage& image) {
    uint32_t value = 0;
    for (uint8_t ch : image.paramBuffer) {
        if (!isDigit(ch)) break;
        value = addDigit(value, ch);
    }
    return static_cast<uint16_t>(value);
}

// The first character is stored whatever it is; a "," or "]" after it ends
// the parameter. Past four characters only the terminator is stored (after
// the fourth), and the value then counts every leading digit, held at 65535.
uint16_t readParameter(IntroImage& image) {
    int length = 0;          // characters before the terminator
    uint32_t number = 0;     // value of the leading digits, all of them
    bool inNumber = true;
    for (;;) {
        const uint8_t ch = nextScriptChar(image);
        if (atTextAreaEnd(image)) break;
        if (length > 0 && (ch == ',' || ch == ']')) {
            image.paramBuffer[std::min(length, kParameterChars)] = ch;
            if (ch == ']') --image.textIndex;  // the command's closing read takes it
            break;
        }
        if (length < kParameterChars) image.paramBuffer[length] = ch;
        if (inNumber && isDigit(ch)) {
            number = addDigit(number, ch);
        } else {
            inNumber = false;
        }
        ++length;
    }
    return length <= kParameterChars ? parseDecimal(image) : static_cast<uint16_t>(number);
}

int interpretCommands(IntroImage& image, Machine& pc, uint8_t ch) {
    const auto read = [&image]() { return nextScriptChar(image); };
    for (;;) {
        if (atTextAreaEnd(image)) return kEndMarker;
        if (ch != '[') return ch;

        ch = read();
        if (atTextAreaEnd(image)) return kEndMarker;
        if (ch == '[') return '[';  // "[[" draws one bracket

        if (ch == 'E') {
            // The character that breaks "[END]" is drawn as it stands, "[" too.
            for (char expected : {'N', 'D', ']'}) {
                ch = read();
                if (atTextAreaEnd(image)) return kEndMarker;
                if (ch != static_cast<uint8_t>(expected)) return ch;
            }
            return kEndMarker;
        }

        const int family = findLetter(ch, kFamilyLetters);
        if (family < 0) return ch;  // the "[" is dropped, the letter drawn

        ch = read();
        if (atTextAreaEnd(image)) return kEndMarker;
        const Family& f = kFamilies[family];
        if (f.letters == nullptr) {
            music(image, pc);  // the character read was the separator
        } else {
            const int sub = findLetter(ch, f.letters);
            if (sub >= 0) {
                read();  // separator, never examined
                if (atTextAreaEnd(image)) return kEndMarker;
                f.commands[sub](image, pc);
            }
        }

        ch = read();
    }
}

}  // namespace retrace

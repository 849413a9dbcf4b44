// SPDX-License-Identifier: GPL-3.0-or-later
// The bracket-command language of the scroll text, declared once: the letter
// lists, what each command reads and the valid range of each parameter, and
// the reading itself (readCommands, readParameterOf) over any text that
// offers the ScriptText members. The player's reader (scroller/script.cpp)
// runs it on the image; the image's validator and the tools' checker read a
// text as the player will by the same table.
//
// A command is "[", a family letter, a sub-letter (none for M), one separator
// character that is never examined, the parameters separated by single
// commas, and "]". docs/scroller.md describes the language for authors.
//
// Freestanding and header-only (the DOS build compiles it): no heap, no
// exceptions.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>

namespace retrace {

// readCommands gives a character 0..255 or this end marker.
inline constexpr int kEndMarker = -1;

// The letter after "[": C cycling slots, M music, P palette, T text scroller, S screen.
inline constexpr char kFamilyLetters[] = "CMPTS";
inline constexpr char kCycleLetters[] = "csdfl";
inline constexpr char kPaletteLetters[] = "cr";
inline constexpr char kTextLetters[] = "fdscigwlrtbmv";
inline constexpr char kScreenLetters[] = "bw";

// Characters of a parameter kept in paramBuffer before its terminator.
inline constexpr int kParameterChars = 4;

// The glyph-colour patterns of T i and T g, and the size of each: T i sets
// size + 1 gradient entries, T g reads size colours after the pattern.
inline constexpr int kColourPatterns = 9;
inline constexpr std::array<uint8_t, kColourPatterns> patternSizes{32, 32, 8, 8, 38, 38, 38, 38, 18};

// What a parameter's value may be. Values outside it are beyond the data model.
enum class Range : uint8_t {
    Any,        // any 16-bit value
    Byte,       // its low 8 bits are used
    UpTo,       // 0..most
    Component,  // a 6-bit DAC component, 0..63
};

struct ParameterSpec {
    const char* name = "";  // "": no parameter here
    Range range = Range::Any;
    uint16_t most = 0xFFFF;  // the largest valid value
};

inline constexpr int kMostListedParameters = 8;  // T m
// T g: the pattern, then as many colours (parameters[1]) as its size.
inline constexpr int kMostParameters = 1 + 38;

// What the reader needs of a command. The ranges of its parameters are in
// kCommandParameters below, which only the tools use (the DOS program is
// built without them).
struct CommandSpec {
    char family;     // a letter of kFamilyLetters
    char letter;     // the sub-letter; 0 for M
    uint8_t count;   // parameters read (T g: 1 + the pattern's size)
    bool gradient = false;  // T g
};

struct CommandParameters {
    char family, letter;
    ParameterSpec parameters[kMostListedParameters];  // T g: the pattern, then each colour
};

namespace commands {
inline constexpr ParameterSpec kSlot{"slot", Range::UpTo, 15};
inline constexpr ParameterSpec kFirst{"first colour", Range::Byte, 255};
inline constexpr ParameterSpec kLast{"last colour", Range::Byte, 255};
inline constexpr ParameterSpec kMode{"mode", Range::Byte, 255};
inline constexpr ParameterSpec kSpeed{"speed", Range::Byte, 255};
inline constexpr ParameterSpec kColour{"colour", Range::Byte, 255};
inline constexpr ParameterSpec kPattern{"pattern", Range::UpTo, kColourPatterns - 1};
inline constexpr ParameterSpec kMask{"mask colour"};
}  // namespace commands

// In the order of each family's letter list.
inline constexpr CommandSpec kCycleCommands[] = {
    {'C', 'c', 5}, {'C', 's', 2}, {'C', 'd', 2}, {'C', 'f', 2}, {'C', 'l', 2},
};
inline constexpr CommandSpec kMusicCommand{'M', 0, 1};
inline constexpr CommandSpec kPaletteCommands[] = {{'P', 'c', 4}, {'P', 'r', 2}};
inline constexpr CommandSpec kTextCommands[] = {
    {'T', 'f', 1}, {'T', 'd', 1}, {'T', 's', 1}, {'T', 'c', 1}, {'T', 'i', 2}, {'T', 'g', 1, true}, {'T', 'w', 1},
    {'T', 'l', 1}, {'T', 'r', 1}, {'T', 't', 1}, {'T', 'b', 1}, {'T', 'm', 8}, {'T', 'v', 1},
};
inline constexpr CommandSpec kScreenCommands[] = {{'S', 'b', 1}, {'S', 'w', 1}};

// Every command's parameters, named, with their valid ranges.
inline constexpr CommandParameters kCommandParameters[] = {
    {'C', 'c', {commands::kSlot, commands::kFirst, commands::kLast, commands::kMode, commands::kSpeed}},
    {'C', 's', {commands::kSlot, commands::kSpeed}},
    {'C', 'd', {commands::kSlot, commands::kMode}},
    {'C', 'f', {commands::kSlot, commands::kFirst}},
    {'C', 'l', {commands::kSlot, commands::kLast}},
    {'M', 0, {{"the music value", Range::Byte, 255}}},
    {'P', 'c',
     {commands::kColour, {"red", Range::Component, 63}, {"green", Range::Component, 63},
      {"blue", Range::Component, 63}}},
    {'P', 'r', {{"first colour"}, {"count"}}},  // first + count within 1..256: the checker's own rule
    {'T', 'f', {{"font", Range::UpTo, 7}}},
    {'T', 'd', {{"flag", Range::Byte, 255}}},
    {'T', 's', {{"speed", Range::UpTo, 3}}},
    {'T', 'c', {commands::kColour}},
    {'T', 'i', {commands::kPattern, {"start colour", Range::Byte, 255}}},
    {'T', 'g', {commands::kPattern, commands::kColour}},
    {'T', 'w', {{"motion", Range::Byte, 255}}},
    {'T', 'l', {{"column"}}},
    {'T', 'r', {{"column"}}},
    {'T', 't', {{"row"}}},
    {'T', 'b', {{"row"}}},
    {'T', 'm',
     {commands::kMask, commands::kMask, commands::kMask, commands::kMask, commands::kMask, commands::kMask,
      commands::kMask, commands::kMask}},
    {'T', 'v', {{"rows"}}},
    {'S', 'b', {{"blank", Range::Byte, 255}}},
    {'S', 'w', {{"centiseconds"}}},
};

// Where a command's parameters are in kCommandParameters (-1: not listed, a
// fault of this header).
constexpr int parametersIndex(const CommandSpec& spec) {
    for (int i = 0; i < static_cast<int>(sizeof kCommandParameters / sizeof kCommandParameters[0]); ++i) {
        if (kCommandParameters[i].family == spec.family && kCommandParameters[i].letter == spec.letter) return i;
    }
    return -1;
}
// The spec of parameter i of a command (T g: every colour is parameter 1).
constexpr const ParameterSpec& parameterOf(const CommandSpec& spec, int i) {
    return kCommandParameters[parametersIndex(spec)].parameters[spec.gradient && i > 1 ? 1 : i];
}

struct CommandFamily {
    const char* letters;            // nullptr: no sub-letter (M)
    const CommandSpec* commands;    // in the order of letters
};

// In the order of kFamilyLetters.
inline constexpr CommandFamily kCommandFamilies[] = {
    {kCycleLetters, kCycleCommands},
    {nullptr, &kMusicCommand},
    {kPaletteLetters, kPaletteCommands},
    {kTextLetters, kTextCommands},
    {kScreenLetters, kScreenCommands},
};

// Position of ch in a zero-terminated letter list, or -1. A zero character is
// never found.
constexpr int findLetter(uint8_t ch, const char* list) {
    for (int i = 0; list[i] != 0; ++i) {
        if (static_cast<uint8_t>(list[i]) == ch) return i;
    }
    return -1;
}

namespace commands {
constexpr bool listed(const char* letters, const CommandSpec* specs, int count, char family) {
    for (int i = 0; i < count; ++i) {
        if (letters[i] == 0 || specs[i].letter != letters[i] || specs[i].family != family) return false;
    }
    return letters[count] == 0;
}
static_assert(listed(kCycleLetters, kCycleCommands, 5, 'C'));
static_assert(listed(kPaletteLetters, kPaletteCommands, 2, 'P'));
static_assert(listed(kTextLetters, kTextCommands, 13, 'T'));
static_assert(listed(kScreenLetters, kScreenCommands, 2, 'S'));
static_assert(sizeof kFamilyLetters - 1 == sizeof kCommandFamilies / sizeof kCommandFamilies[0]);
// Each command's parameters are named, as many as it reads.
constexpr bool named(const CommandSpec* specs, int count) {
    for (int i = 0; i < count; ++i) {
        const int at = parametersIndex(specs[i]);
        if (at < 0) return false;
        const int listed = specs[i].gradient ? 2 : specs[i].count;
        for (int k = 0; k < kMostListedParameters; ++k) {
            const bool hasName = kCommandParameters[at].parameters[k].name[0] != 0;
            if ((k < listed) != hasName) return false;
        }
    }
    return true;
}
static_assert(named(kCycleCommands, 5) && named(&kMusicCommand, 1) && named(kPaletteCommands, 2) &&
              named(kTextCommands, 13) && named(kScreenCommands, 2));
static_assert(sizeof kCommandParameters / sizeof kCommandParameters[0] == 5 + 1 + 2 + 13 + 2);
}  // namespace commands

// A text the reading runs over. read() gives the next character (the first
// call the first one); once ended() the text area has run out and what read()
// gave is not a character of the text. unread() steps back one character.
// store(i, ch) keeps character i of the parameter being read (i up to
// kParameterChars, the terminator), storedValue() the value of the leading
// digits kept so far. opening() is told of every "[" that starts a reading
// of a command; run() carries a command out with its parameters' values.
template <class Text>
concept ScriptText = requires(Text& text, const Text& c, uint8_t ch, int i, const CommandSpec& spec,
                              const uint16_t* values) {
    { text.read() } -> std::same_as<uint8_t>;
    { c.ended() } -> std::same_as<bool>;
    text.unread();
    text.store(i, ch);
    { c.storedValue() } -> std::same_as<uint16_t>;
    text.opening();
    text.run(spec, values);
};

namespace commands {
constexpr bool isDigit(uint8_t ch) { return ch >= '0' && ch <= '9'; }
// value * 10 + digit, held at 65535 once it gets there.
constexpr uint32_t addDigit(uint32_t value, uint8_t digit) {
    const uint32_t next = value * 10 + static_cast<uint32_t>(digit - '0');
    return next < 0xFFFF ? next : 0xFFFF;
}
// The value of a stored parameter's leading digits (0 when it starts with none).
template <class Chars>
constexpr uint16_t leadingValue(const Chars& chars) {
    uint32_t value = 0;
    for (uint8_t ch : chars) {
        if (!isDigit(ch)) break;
        value = addDigit(value, ch);
    }
    return static_cast<uint16_t>(value);
}
}  // namespace commands

// The first character is stored whatever it is; a "," or "]" after it ends
// the parameter, and a "]" is given back for the command's closing read. Past
// four characters only the terminator is stored (after the fourth), and the
// value then counts every leading digit, held at 65535.
template <ScriptText Text>
uint16_t readParameterOf(Text& text) {
    int length = 0;       // characters before the terminator
    uint32_t number = 0;  // value of the leading digits, all of them
    bool inNumber = true;
    for (;;) {
        const uint8_t ch = text.read();
        if (text.ended()) break;
        if (length > 0 && (ch == ',' || ch == ']')) {
            text.store(length < kParameterChars ? length : kParameterChars, ch);
            if (ch == ']') text.unread();  // the command's closing read takes it
            break;
        }
        if (length < kParameterChars) text.store(length, ch);
        if (inNumber && commands::isDigit(ch)) {
            number = commands::addDigit(number, ch);
        } else {
            inNumber = false;
        }
        ++length;
    }
    return length <= kParameterChars ? text.storedValue() : static_cast<uint16_t>(number);
}

// interpretCommands over any text: takes the character just read, carries
// out the commands it opens and gives the next character to draw, or
// kEndMarker (also when the text area runs out).
template <ScriptText Text>
int readCommands(Text& text, uint8_t ch) {
    for (;;) {
        if (text.ended()) return kEndMarker;
        if (ch != '[') return ch;
        text.opening();

        ch = text.read();
        if (text.ended()) return kEndMarker;
        if (ch == '[') return '[';  // "[[" draws one bracket

        if (ch == 'E') {
            // The character that breaks "[END]" is drawn as it stands, "[" too.
            for (char expected : {'N', 'D', ']'}) {
                ch = text.read();
                if (text.ended()) return kEndMarker;
                if (ch != static_cast<uint8_t>(expected)) return ch;
            }
            return kEndMarker;
        }

        const int family = findLetter(ch, kFamilyLetters);
        if (family < 0) return ch;  // the "[" is dropped, the letter drawn

        ch = text.read();
        if (text.ended()) return kEndMarker;
        const CommandFamily& f = kCommandFamilies[family];
        const CommandSpec* spec = nullptr;
        if (f.letters == nullptr) {
            spec = f.commands;  // the character read was the separator
        } else if (const int sub = findLetter(ch, f.letters); sub >= 0) {
            text.read();  // separator, never examined
            if (text.ended()) return kEndMarker;
            spec = &f.commands[sub];
        }
        if (spec != nullptr) {
            // Parameters in order; a text area that ends inside them drops
            // the command. A T g pattern above 8 reads no colours.
            uint16_t values[kMostParameters];
            int count = spec->count;
            bool complete = true;
            for (int i = 0; i < count; ++i) {
                values[i] = readParameterOf(text);
                if (text.ended()) {
                    complete = false;
                    break;
                }
                if (spec->gradient && i == 0 && values[0] < kColourPatterns) count += patternSizes[values[0]];
            }
            if (complete) {
                text.run(*spec, values);
                text.read();  // the character after the last parameter, normally the "]"
            }
        }

        ch = text.read();
    }
}

}  // namespace retrace

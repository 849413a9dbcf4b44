// SPDX-License-Identifier: GPL-3.0-or-later
// Text in code page 437 (the PC's character set) and its UTF-8 form in
// project files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace retrace {

// Where a converted byte came from in its source file (1-based).
struct TextPlace {
    int line = 1;
    int column = 1;
};

struct Cp437Text {
    std::vector<uint8_t> bytes;
    std::vector<TextPlace> places;  // one per byte
    TextPlace end;                  // the place just after the last character
};

struct TextError {
    TextPlace place;
    std::string message;
};

// The code page 437 byte for a code point: ASCII as itself, control code
// points U+0000..U+001F and U+007F as their own value, the PC's glyphs for
// 01h..1Fh and 7Fh (smiley, heart, ..., house) and 80h..FFh as their byte.
std::optional<uint8_t> cp437FromUnicode(char32_t codePoint);

// The code point a code page 437 byte is written as: 20h..7Eh as ASCII,
// 00h as U+0000, the other bytes as the PC's glyph.
char32_t cp437ToUnicode(uint8_t byte);

// Appends the UTF-8 form of a code point.
void utf8Append(std::string& out, char32_t codePoint);

// UTF-8 text to code page 437. Rules: a byte order mark at the start is
// skipped; every line break inside the text (LF, CR LF or CR) becomes one
// space; line breaks at the end of the text are dropped. An invalid UTF-8
// sequence or a character code page 437 lacks is an error at its line and
// column.
std::optional<TextError> utf8ToCp437(std::string_view utf8, Cp437Text& out);

// Code page 437 bytes to UTF-8, one code point per byte (no line breaks).
std::string cp437ToUtf8(const uint8_t* bytes, size_t count);

}  // namespace retrace

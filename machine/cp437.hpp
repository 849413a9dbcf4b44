// SPDX-License-Identifier: GPL-3.0-or-later
// Code page 437: the character set of the PC's text screen and ROM fonts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace retrace {

// Unicode code point of each code page 437 code, with the PC's glyph
// meanings for the control codes (01h is a smiley, 7Fh a house).
extern const std::array<char32_t, 256> kCp437ToUnicode;

// Appends the UTF-8 form of one code point.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace retrace

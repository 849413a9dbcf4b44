// SPDX-License-Identifier: GPL-3.0-or-later
// Script reader and the bracket-command language of the scroll text.
//
// A command is "[", a family letter, a sub-letter (none for M), one separator
// character that is never examined, the parameters separated by single
// commas, and "]". The letters are looked up in zero-terminated lists, each
// paired with a table of operations in the same order. docs/scroller.md
// describes the language for authors.
#pragma once

#include <cstdint>

#include "image/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

// interpretCommands gives a character 0..255 or this end marker.
inline constexpr int kEndMarker = -1;

// The letter after "[": C cycling slots, M music, P palette, T text scroller, S screen.
inline constexpr char kFamilyLetters[] = "CMPTS";
inline constexpr char kCycleLetters[] = "csdfl";
inline constexpr char kPaletteLetters[] = "cr";
inline constexpr char kTextLetters[] = "fdscigwlrtbmv";
inline constexpr char kScreenLetters[] = "bw";

// Characters of a parameter kept in paramBuffer before its terminator.
inline constexpr int kParameterChars = 4;

// Increments textIndex (0xFFFF wraps to 0) and gives the character there.
// Reading past the last byte of scrollText leaves textIndex at
// kScrollTextBytes and gives 0: the end of the area counts as the end marker.
uint8_t nextScriptChar(IntroImage& image);
// True once the reader has run past the last byte of scrollText.
bool atTextAreaEnd(const IntroImage& image);
// Takes the character just read; carries out the commands it opens and gives
// the next character to draw, or kEndMarker.
int interpretCommands(IntroImage& image, Machine& pc, uint8_t ch);
// Reads one parameter up to its "," or "]" into paramBuffer; a closing "]" is
// given back to the text. Gives its value.
uint16_t readParameter(IntroImage& image);
// Value of the leading decimal digits in paramBuffer, 0 when there are none.
uint16_t parseDecimal(const IntroImage& image);
// Position of ch in a zero-terminated letter list, or -1.
int findLetter(uint8_t ch, const char* list);

}  // namespace retrace

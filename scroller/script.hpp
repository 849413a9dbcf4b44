// SPDX-License-Identifier: GPL-3.0-or-later
// Script reader of the scroll text: the bracket-command language of
// scroller/commands.hpp read from the image's scrollText and carried out on
// the image and the machine.
#pragma once

#include <cstdint>

#include "image/intro_image.hpp"
#include "machine/machine.hpp"
#include "scroller/commands.hpp"

namespace retrace {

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

}  // namespace retrace

// Script reader and the bracket-command language of the scroll text.
#pragma once

#include <cstdint>

#include "core/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

// interpretCommands gives a character 0..255 or this end marker.
inline constexpr int kEndMarker = -1;

uint8_t nextScriptChar(IntroImage& image);
int interpretCommands(IntroImage& image, Machine& pc, uint8_t ch);
uint16_t readParameter(IntroImage& image);
uint16_t parseDecimal(const IntroImage& image);
// Position of ch in a zero-terminated letter list, or -1.
int findLetter(uint8_t ch, const char* list);

}  // namespace retrace

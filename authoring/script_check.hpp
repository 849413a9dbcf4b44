// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a scroll text the way the player's script reader does and reports
// every construct outside the command language's limits or likely not meant
// as written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/intro_image.hpp"

namespace retrace {

struct ScriptFinding {
    bool error = false;   // false: a warning (the player shows what was meant)
    size_t start = 0;     // byte of the text where the construct begins
    size_t end = 0;       // one past its last byte
    std::string message;
};

struct ScriptScan {
    std::vector<ScriptFinding> findings;
    bool reachesEnd = false;  // the reader meets "[END]" inside the text
    size_t endMarker = 0;     // where that "[END]" begins
    // Where each command the reader carries out begins (its "["), first round.
    std::vector<size_t> commandStarts;
};

// Reads the text from its first byte to the end marker, twice (settings
// changed by commands carry over into the second round, as when the text
// starts again). `image` gives the settings at start.
ScriptScan scanScript(const uint8_t* text, size_t size, const IntroImage& image);

// Whether a palette-cycling slot from `first` to `last` moves colour c: the
// range runs upward modulo 256, and with equal ends every other colour moves.
inline bool cycleRangeMoves(uint8_t first, uint8_t last, uint8_t c) {
    if (first == last) return c != first;
    return first < last ? first <= c && c <= last : c >= first || c <= last;
}

// The command's text for a message: bytes [start, end) in UTF-8, shortened.
std::string commandText(const uint8_t* text, size_t size, size_t start, size_t end);

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// Tunes for the music block: RTTTL ring tones and plain note lists.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/text_codec.hpp"
#include "image/intro_image.hpp"

namespace retrace {

using MusicBlock = std::array<uint8_t, kMusicBlockBytes>;

// Timer ticks per second (the BIOS tick: 1193182 / 65536).
inline constexpr double kTicksPerSecond = 1193182.0 / 65536.0;

struct TuneError {
    TextPlace place;
    std::string message;
};

// An RTTTL tune, "name:d=4,o=6,b=63:8c#6,4p,4e.,..." onto note records.
// Keys absent from the defaults take d=4, o=6, b=63. A note lasts
// 60 / b * 4 / duration seconds (a dot adds half), rounded to whole timer
// ticks on a running total so that the tempo does not drift. RTTTL octave
// o is octave o of scientific pitch (A4 = 440 Hz), record octave o - 1.
// Tones get `articulation`; pauses are rests. The name goes into the
// header's first 20 bytes.
std::optional<TuneError> parseRtttl(std::string_view text, int articulation, MusicBlock& out,
                                    std::vector<TextPlace>* notePlaces = nullptr);

// A plain note list: one note per line, "PITCH DURATION [ARTICULATION]";
// PITCH is C4, F#3, Bb2 (scientific octaves 1 to 9) or R for a rest;
// DURATION is in 1/48 tick (0..12287) or whole ticks with a "t" suffix
// (0..255); ";" starts a comment; a line "@name TEXT" gives the header's
// name (up to 20 characters). notePlaces, when given, gets each note's place.
std::optional<TuneError> parseNoteList(std::string_view text, int articulation, MusicBlock& out,
                                       std::vector<TextPlace>* notePlaces = nullptr);

// The music block as a note list that parses back to the same bytes; "" when
// the block holds something a list cannot say (odd records, bytes past the
// notes).
std::string noteListFromBlock(const MusicBlock& block);

}  // namespace retrace

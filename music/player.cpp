// SPDX-License-Identifier: GPL-3.0-or-later
// The speaker tune. musicTick runs on every BIOS timer tick (INT 1Ch, about
// 18.2 per second); a note is a number of ticks with the tone on for the
// first part and off for the rest.
//
// Music block: bytes 20-21 the note count (little-endian), 4-byte records
// from byte 36: octave, (semitone + 1) << 4 | articulation, duration in 1/48
// of a tick (little-endian). Formats and limits in docs/music.md.
#include "music/player.hpp"

#include <algorithm>

#include "helpers/video_ops.hpp"

namespace retrace {

namespace {
constexpr int kNoteRecordBytes = 4;
constexpr uint16_t kDurationUnitsPerTick = 48;
constexpr uint8_t kSemitones = 12;
constexpr uint32_t kFactorScale = 10000;
constexpr uint32_t kTenths = 10;
}  // namespace

void musicTick(IntroImage& image, Machine& pc) {
    if (image.musicEnabled == 0) {
        speakerOff(pc);
        return;
    }
    ++image.noteTickCount;
    if (image.noteTickCount < image.noteSoundTicks) return;
    speakerOff(pc);
    if (image.noteTickCount < image.noteEndTicks) return;
    nextNote(image, pc);
}

bool tuneCanSound(const IntroImage& image) { return musicBlockNotes(image) > 0; }

void nextNote(IntroImage& image, Machine& pc) {
    // An empty tune starts no note: the index stays before the first note.
    if (image.noteCount == 0) return;
    // The block holds at most kMaxNotes records; a larger count plays those
    // and goes on with the first, so no read leaves the block.
    const uint16_t count = std::min<uint16_t>(image.noteCount, kMaxNotes);
    uint16_t index = static_cast<uint16_t>(image.noteIndex + 1);
    if (index >= count) index = 0;
    image.noteIndex = index;

    const auto at = static_cast<uint16_t>(kMusicHeaderBytes + index * kNoteRecordBytes);
    const uint8_t octave = image.musicBlock.get(at);
    const uint8_t pitchByte = image.musicBlock.get(static_cast<uint16_t>(at + 1));
    const uint16_t duration = static_cast<uint16_t>(image.musicBlock.get(static_cast<uint16_t>(at + 2)) |
                                                    (image.musicBlock.get(static_cast<uint16_t>(at + 3)) << 8));

    image.noteOctave = octave;
    image.noteSemitone = static_cast<uint8_t>((pitchByte >> 4) - 1);  // a high nibble of 0 gives 255: a rest
    image.noteArticulation = static_cast<uint8_t>(pitchByte & 0x0F);
    // Durations of 12288 and more give more than 255 ticks; the quotient is kept whole.
    image.noteTicks = static_cast<uint16_t>(duration / kDurationUnitsPerTick);
    image.noteTickCount = 0;

    // An octave above the table's last is a rest like a semitone out of range.
    if (image.noteSemitone < kSemitones && image.noteOctave < octaveBaseHz.size()) {
        const uint32_t hertz =
            uint32_t{semitoneFactors[image.noteSemitone]} * octaveBaseHz[image.noteOctave] / kFactorScale;
        setSpeakerFrequency(pc, static_cast<uint16_t>(hertz));  // the divisor is loaded before the gate opens
        speakerOn(pc);
        // Articulations above the last entry sound as the last: the shortest tone.
        const size_t articulation = std::min<size_t>(image.noteArticulation, articulationTenths.size() - 1);
        image.noteSoundTicks =
            static_cast<uint16_t>(uint32_t{image.noteTicks} * articulationTenths[articulation] / kTenths);
        image.noteEndTicks = image.noteTicks;
    } else {
        // A rest leaves the timer as it was.
        image.noteSoundTicks = image.noteTicks;
        image.noteEndTicks = image.noteTicks;
        speakerOff(pc);
    }
}

}  // namespace retrace

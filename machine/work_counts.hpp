// SPDX-License-Identifier: GPL-3.0-or-later
// The show's own work between machine accesses, counted in instructions of
// the real-mode build (the DOS program's code, g++ -m16 -Os): each kind of
// work the show reports through Machine::work costs the instructions below.
// They are fitted to counts the instruction-counting core takes from the DOS
// program (tools/work_counts/, `retrace_measure_work --fit`), and a test
// (tests/work_counts/work_counts_test.cpp) holds model and code together.
// The DOS program's machine ignores the reports.
#pragma once

#include <array>
#include <cstdint>

namespace retrace {

enum class Work : uint8_t {
    Pass,           // the main loop around its steps, the keyboard test's call
    CycleSlot,      // cyclePalette: a slot that is on
    CycleRotation,  // a rotation of a slot's range
    CycleMove,      // one colour moved in a rotation
    StripByte,      // a byte of the strip moved
    Glyph,          // a new character column: fetched, built, copied in
    GlyphRow,       // a glyph row built
    GlyphPixel,     // a set pixel of a glyph row coloured
    Frame,          // a frame's fixed part: the strip's rows moved on, the band's rows copied, the mask colours sorted
    ComposeBlankGroup,   // a group of 32 band pixels without strip pixels, passed over with one test
    ComposeTestedGroup,  // a group whose test found strip pixels
    ComposeShortGroup,   // the fewer than eight words left at a row's end
    ComposeWholeRow,     // a row whose words end with a whole group
    ComposeWord,         // four band pixels looked at as one word
    ComposeDrawnWord,    // a word with strip pixels laid over, no mask colours
    ComposeMaskedWord,   // the same with mask colours
    ComposeFront,        // a word or pixel with strip pixels tested against one mask colour
    ComposeTail,         // a band pixel past the last whole word
    ComposeTailDrawn,    // one of them with a strip pixel
    BandCopy,       // the band's copy to the screen around its bytes
    ClearPicture,   // the picture cleared for an exit wipe (64000 bytes)
    WipeCopy,       // a wipe's copy of a row, a column or two pixels called, besides its bytes
    FadeFrame,      // a step of the animated fade-out around its frame
    FadeInStart,    // the fade-in's blackening of the DAC besides its OUTs
    FadeOutStep,    // fadeOutStep besides its DAC accesses
    FadeInStep,     // fadeInStep besides its DAC accesses
};
inline constexpr int kWorkKinds = 26;

// Instructions of each kind, in sixteenths (a kind may cost a fraction of an
// instruction: a byte moved by REP MOVSD), in the order above
// (`retrace_measure_work --fit`).
inline constexpr uint32_t kWorkScale = 16;
inline constexpr std::array<uint32_t, kWorkKinds> kWorkSixteenths = {
    336, 0, 640, 550, 4, 0, 2022, 16, 84967, 286, 976, 403, 4, 25, 208, 444, 210, 294, 90, 958, 257287, 1599, 2921, 39620, 136272, 164188,
};

// The machine side's own loops, per byte besides the access itself: the
// retrace wait (TEST and the jump), a block of OUTs to one port (LODSB, DEC,
// the jump), a copy with a stride (the far read, two ADDs, DEC, the jump).
inline constexpr uint32_t kRetracePollWork = 2;
inline constexpr uint32_t kOutBytesWork = 3;
inline constexpr uint32_t kStridedCopyWork = 5;

}  // namespace retrace

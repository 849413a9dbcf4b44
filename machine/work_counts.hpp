// SPDX-License-Identifier: GPL-3.0-or-later
// The show's own work between machine accesses, counted in instructions of
// the real-mode build (the DOS program's code, g++ -m16 -Os): each kind of
// work the show reports through Machine::work costs the instructions below.
// They are fitted to counts the instruction-counting core takes from the DOS
// program (tools/work_counts/, `retrace_measure_work --fit`), and a test
// (tests/real_mode/work_counts_test.cpp) holds model and code together.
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
    StripWord,      // four bytes of the strip moved (REP MOVSD)
    Glyph,          // a new character column: fetched, built, copied in
    GlyphRow,       // a glyph row built
    GlyphPixel,     // a set pixel of a glyph row coloured
    Frame,          // a frame's fixed part: the strip's rows moved on, the band's rows copied, the mask colours sorted
    ComposeGroup,   // a group of 32 strip pixels tested for text at once
    ComposeWord,    // four strip pixels looked at, in a group with text
    ComposeDrawn,   // four strip pixels with text laid over the band
    ComposeMasked,  // those four tested against the mask colours
    ComposeFront,   // ... against one of them (or a last pixel against one)
    ComposeTail,    // a band pixel past the last whole four
    FadeOutStep,    // fadeOutStep besides its DAC accesses
    FadeInStep,     // fadeInStep besides its DAC accesses
};
inline constexpr int kWorkKinds = 17;

// Instructions of each kind, in the order above (`retrace_measure_work --fit`).
inline constexpr std::array<uint32_t, kWorkKinds> kWorkInstructions = {
    21, 0, 14, 33, 1, 1902, 0, 3, 4979, 17, 7, 18, 26, 11, 8, 8517, 10298,
};

// The machine side's own loops, per byte besides the access itself: the
// retrace wait (TEST and the jump), a block of OUTs to one port (LODSB, DEC,
// the jump), a copy with a stride (the far read, two ADDs, DEC, the jump).
inline constexpr uint32_t kRetracePollWork = 2;
inline constexpr uint32_t kOutBytesWork = 3;
inline constexpr uint32_t kStridedCopyWork = 5;

}  // namespace retrace

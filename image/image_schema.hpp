// SPDX-License-Identifier: GPL-3.0-or-later
// Every field of IntroImage, declared once: its role, its valid range as the
// loader checks it, its key in a project (show.toml) and whether the content
// image file stores it. The image file's writer and reader, its validator,
// the project's keys, the state JSON and the field table of
// docs/image-format.md are all loops over forEachImageField.
//
// A new setting: a member of IntroImage (image/intro_image.hpp) and one line
// here, in the order of the file (new stored fields go last, with a new
// format version). The tools' own checks that a plain range cannot say stay
// in validateImage (image/image_format.cpp).
//
// Host tools only; the show reads the record's members directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "image/intro_image.hpp"

namespace retrace {

enum class FieldRole : uint8_t {
    Block,    // content: the picture, fonts, text, tune, credit and title
    Setting,  // decides what the show does; a plain number (or numbers) of a project
    RunTime,  // state the show keeps, and work buffers: never stored, starts as built
};

// How one element is stored: raw bytes, or a number of this width.
enum class FieldKind : uint8_t { Bytes, U8, I8, U16, I16, FarPtr };

struct FieldSpec {
    const char* name;
    FieldRole role;
    FieldKind kind = FieldKind::Bytes;
    size_t count = 1;        // elements
    long lo = 0, hi = -1;    // the valid range of every element, when the loader checks a plain range
    const char* checked = "";  // what the loader checks, as docs/image-format.md says it
    const char* projectKey = nullptr;  // the project's key that gives it; nullptr: none
    uint16_t since = 1;      // the first format version that stores it; 0: never stored
    bool inState = true;     // part of the state JSON (render --state)

    bool stored() const { return since != 0; }
    bool rangeChecked() const { return lo <= hi; }
    size_t elementBytes() const { return kind == FieldKind::U16 || kind == FieldKind::I16 ? 2 : kind == FieldKind::FarPtr ? 4 : 1; }
    size_t bytes() const { return count * elementBytes(); }
};

namespace schema {

template <class T>
struct Shape {
    static constexpr FieldKind kind = std::is_same_v<T, uint8_t>    ? FieldKind::U8
                                      : std::is_same_v<T, int8_t>   ? FieldKind::I8
                                      : std::is_same_v<T, uint16_t> ? FieldKind::U16
                                      : std::is_same_v<T, int16_t>  ? FieldKind::I16
                                                                    : FieldKind::FarPtr;
    static constexpr size_t count = 1;
    static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, int8_t> || std::is_same_v<T, uint16_t> ||
                  std::is_same_v<T, int16_t> || std::is_same_v<T, FarPtr>);
};
template <class T, size_t N>
struct Shape<std::array<T, N>> {
    static constexpr FieldKind kind = Shape<T>::kind;
    static constexpr size_t count = N;
};
template <size_t N>
struct Shape<FarBytes<N>> {
    static constexpr FieldKind kind = FieldKind::Bytes;
    static constexpr size_t count = N;
};

// The spec of a member: its kind and count from its type; content blocks of
// bytes are stored as raw bytes.
template <class Member>
FieldSpec of(const Member&, FieldSpec spec) {
    using Plain = std::remove_cv_t<Member>;
    spec.count = Shape<Plain>::count;
    spec.kind = Shape<Plain>::kind;
    if (spec.role == FieldRole::Block && spec.kind == FieldKind::U8 && spec.count > 1) spec.kind = FieldKind::Bytes;
    return spec;
}

}  // namespace schema

// Visits every field of the record as visit(const FieldSpec&, member): the
// stored fields in the file's order first, then the run-time state. Image
// is IntroImage or const IntroImage.
template <class Image, class Visit>
void forEachImageField(Image& m, Visit&& visit) {
    using R = FieldRole;
    auto field = [&](auto& member, FieldSpec spec) { visit(schema::of(member, spec), member); };
    // ---- stored, in file order ----
    field(m.picturePalette, {"picturePalette", R::Block, {}, 0, 0, 63,
                             "256 colours × (red, green, blue), each 0..63", "picture"});
    field(m.picturePixels, {"picturePixels", R::Block, {}, 0, 0, -1,
                            "200 rows of 320 palette indices, top row first", "picture"});
    field(m.builtInFonts, {"builtInFonts", R::Block, {}, 0, 0, -1,
                           "fonts 3 to 7, 256 glyphs × 16 rows each, bit 7 leftmost", "builtInFonts"});
    field(m.scrollText, {"scrollText", R::Block, {}, 0, 0, -1,
                         "the script reader, reading from byte 0, meets \"[END]\" inside the 7000 bytes",
                         "scrollText"});
    field(m.musicBlock, {"musicBlock", R::Block, {}, 0, 0, -1,
                         "note count (bytes 20–21) at most 2491; each note: duration at most 12287, and for a "
                         "tone octave at most 8 and articulation at most 10",
                         "music"});
    field(m.creditLine, {"creditLine", R::Block, {}, 0, 0, -1, "the credit text, each byte XOR `creditKey`",
                         "creditLine"});
    field(m.creditKey, {"creditKey", R::Block, {}, 0, 0, -1, "", "creditKey"});
    field(m.startTransition, {"startTransition", R::Setting, {}, 0, 0, 3, "0..3", "startTransition"});
    field(m.introTransition, {"introTransition", R::Setting, {}, 0, 0, 9, "0..9", "introTransition"});
    field(m.exitTransition, {"exitTransition", R::Setting, {}, 0, 0, 10, "0..10", "exitTransition"});
    field(m.cycleFirst, {"cycleFirst", R::Setting, {}, 0, 0, -1, "", "cycleFirst"});
    field(m.cycleLast, {"cycleLast", R::Setting, {}, 0, 0, -1, "", "cycleLast"});
    field(m.cycleSpeed, {"cycleSpeed", R::Setting, {}, 0, 0, -1, "", "cycleSpeed"});
    field(m.cycleMode, {"cycleMode", R::Setting, {}, 0, 0, -1, "", "cycleMode"});
    field(m.bandY, {"bandY", R::Setting, {}, 0, 0, 165, "0..165", "bandY"});
    field(m.bandTop, {"bandTop", R::Setting, {}, 0, 0, -1, "below `bandY`", "bandTop"});
    field(m.bandBottom, {"bandBottom", R::Setting, {}, 0, 0, 166, "above `bandY`, at most 166", "bandBottom"});
    field(m.clipLeft, {"clipLeft", R::Setting, {}, 0, 0, -1, "below `clipRight`", "clipLeft"});
    field(m.clipRight, {"clipRight", R::Setting, {}, 0, 0, -1, "1..320", "clipRight"});
    field(m.bandMotion, {"bandMotion", R::Setting, {}, 0, 0, -1, "", "bandMotion"});
    field(m.maskColours, {"maskColours", R::Setting, {}, 0, 0, -1, "", "maskColours"});
    field(m.glyphColours, {"glyphColours", R::Setting, {}, 0, 0, -1, "", "glyphColours"});
    field(m.fontNumber, {"fontNumber", R::Setting, {}, 0, 0, 7, "0..7", "fontNumber"});
    field(m.doubleHeight, {"doubleHeight", R::Setting, {}, 0, 0, -1,
                           "when not 0, the current font's height is at most 16", "doubleHeight"});
    field(m.fontHeights, {"fontHeights", R::Setting, {}, 0, 0, -1, "each 1..32", "fontHeights"});
    field(m.fontRomSelectors, {"fontRomSelectors", R::Setting, {}, 0, 0, -1,
                               "the low 8 bits of entries 0 to 2 are not 0", "fontRomSelectors"});
    field(m.scrollStep, {"scrollStep", R::Setting, {}, 0, 0, -1, "2, 4 or 8", "scrollStep"});
    field(m.musicEnabled, {"musicEnabled", R::Setting, {}, 0, 0, -1, "", "musicEnabled"});
    field(m.title, {"title", R::Block, {}, 0, 0, -1, "UTF-8 without control characters, padded with zero bytes",
                    "title", 2, false});
    field(m.pc, {"pc", R::Block, {}, 0, 0, -1,
                 "empty (the default PC) or a PC's name (docs/machine.md), padded with zero bytes", "pc", 3, false});
    // ---- run-time state and work buffers, never stored ----
    auto runTime = [&](auto& member, const char* name) { field(member, {name, R::RunTime, {}, 0, 0, -1, "", nullptr, 0}); };
    runTime(m.cycleCounter, "cycleCounter");
    runTime(m.textIndex, "textIndex");
    runTime(m.glyphPixelCount, "glyphPixelCount");
    runTime(m.noteIndex, "noteIndex");
    runTime(m.noteCount, "noteCount");
    runTime(m.noteTickCount, "noteTickCount");
    runTime(m.noteTicks, "noteTicks");
    runTime(m.noteSoundTicks, "noteSoundTicks");
    runTime(m.noteEndTicks, "noteEndTicks");
    runTime(m.noteOctave, "noteOctave");
    runTime(m.noteSemitone, "noteSemitone");
    runTime(m.noteArticulation, "noteArticulation");
    runTime(m.savedTickVector, "savedTickVector");
    runTime(m.glyphHeight, "glyphHeight");
    runTime(m.fontAddress, "fontAddress");
    runTime(m.glyphTopOffset, "glyphTopOffset");
    runTime(m.stripRowWords, "stripRowWords");
    runTime(m.scrollStrip, "scrollStrip");
    runTime(m.glyphColumn, "glyphColumn");
    runTime(m.bandBuffer, "bandBuffer");
    runTime(m.paletteWork, "paletteWork");
    runTime(m.colourScratch, "colourScratch");
    runTime(m.paramBuffer, "paramBuffer");
}

// The field table of docs/image-format.md (Markdown, one row per stored
// field, then the run-time fields), as the schema gives it.
std::string imageFieldTable();

}  // namespace retrace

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
#include <span>
#include <string>
#include <type_traits>

#include "image/intro_image.hpp"

namespace retrace {

enum class FieldRole : uint8_t {
    Block,    // content: the picture, fonts, text, tune, credit and title
    Setting,  // decides what the show does; a plain number (or numbers) of a project
    RunTime,  // state the show keeps, and work buffers: never stored, starts as built
};

// A value of a setting that has a name of its own (a transition, a font, a
// mode), as the settings form offers it.
struct ValueName {
    long value;
    const char* name;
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
    const char* meaning = "";  // what the field decides, in a few words (the studio's settings form)
    std::span<const ValueName> names = {};  // values with names of their own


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

// The entries of the transition tables (transitions/start.cpp and
// transitions/picture.cpp) and the other settings whose values have names.
inline constexpr ValueName kStartTransitionNames[] = {
    {0, "nothing"}, {1, "the text fades to black"}, {2, "characters slide right"}, {3, "characters slide left"}};
inline constexpr ValueName kPictureTransitionNames[] = {
    {0, "instant"},        {1, "rows bottom up"},         {2, "rows top down"},
    {3, "columns right to left"}, {4, "columns left to right"}, {5, "row pairs inward"},
    {6, "row pairs outward"}, {7, "column pairs inward"}, {8, "column pairs outward"},
    {9, "fade in"},        {10, "animated fade out"}};
inline constexpr ValueName kFontNames[] = {
    {0, "VGA ROM 8x8"},    {1, "VGA ROM 8x14"},   {2, "VGA ROM 8x16"},   {3, "font 3 (builtInFonts)"},
    {4, "font 4 (builtInFonts)"}, {5, "font 5 (builtInFonts)"}, {6, "font 6 (builtInFonts)"},
    {7, "font 7 (builtInFonts)"}};
inline constexpr ValueName kCycleModeNames[] = {{0, "toward higher entries"}, {1, "toward lower entries"}, {2, "off"}};
inline constexpr ValueName kBandMotionNames[] = {{0, "moving down"}, {1, "moving up"}, {4, "standing still"}};
inline constexpr ValueName kScrollStepNames[] = {
    {2, "2 pixels a frame"}, {4, "4 pixels a frame"}, {8, "8 pixels a frame"}};
inline constexpr ValueName kOnOffNames[] = {{0, "off"}, {1, "on"}};

// Visits every field of the record as visit(const FieldSpec&, member): the
// stored fields in the file's order first, then the run-time state. Image
// is IntroImage or const IntroImage.
template <class Image, class Visit>
void forEachImageField(Image& m, Visit&& visit) {
    using R = FieldRole;
    auto field = [&](auto& member, FieldSpec spec, const char* meaning = "", std::span<const ValueName> names = {}) {
        spec.meaning = meaning;
        spec.names = names;
        visit(schema::of(member, spec), member);
    };
    // ---- stored, in file order ----
    field(m.picturePalette, {"picturePalette", R::Block, {}, 0, 0, 63,
                             "256 colours × (red, green, blue), each 0..63", "picture"},
          "the picture: a PNG, JPEG, GIF or BMP file, converted into 320x200 and 256 colours");
    field(m.picturePixels, {"picturePixels", R::Block, {}, 0, 0, -1,
                            "200 rows of 320 palette indices, top row first", "picture"});
    field(m.builtInFonts, {"builtInFonts", R::Block, {}, 0, 0, -1,
                           "fonts 3 to 7, 256 glyphs × 16 rows each, bit 7 leftmost", "builtInFonts"},
          "up to five font files (PSF or raw 8x16) for font numbers 3 to 7");
    field(m.scrollText, {"scrollText", R::Block, {}, 0, 0, -1,
                         "the script reader, reading from byte 0, meets \"[END]\" inside the 7000 bytes",
                         "scrollText"},
          "the message: a UTF-8 text file with commands in square brackets");
    field(m.musicBlock, {"musicBlock", R::Block, {}, 0, 0, -1,
                         "note count (bytes 20–21) at most 2491; each note: duration at most 12287, and for a "
                         "tone octave at most 8 and articulation at most 10",
                         "music"},
          "the tune: an RTTTL ring tone, a .notes list or a raw block; \"\" for none");
    field(m.creditLine, {"creditLine", R::Block, {}, 0, 0, -1, "the credit text, each byte XOR `creditKey`",
                         "creditLine"},
          "the line left on the text screen when the show ends: up to 64 characters");
    field(m.creditKey, {"creditKey", R::Block, {}, 0, 0, -1, "", "creditKey"},
          "the credit line is stored as each byte XOR this key");
    field(m.startTransition, {"startTransition", R::Setting, {}, 0, 0, 3, "0..3", "startTransition"},
          "what happens to the DOS text screen before the show", kStartTransitionNames);
    field(m.introTransition, {"introTransition", R::Setting, {}, 0, 0, 9, "0..9", "introTransition"},
          "how the picture comes onto the screen", std::span(kPictureTransitionNames).first(10));
    field(m.exitTransition, {"exitTransition", R::Setting, {}, 0, 0, 10, "0..10", "exitTransition"},
          "how the picture leaves after the key press", kPictureTransitionNames);
    field(m.cycleFirst, {"cycleFirst", R::Setting, {}, 0, 0, -1, "", "cycleFirst"},
          "each of 16 slots: the first palette entry of its range");
    field(m.cycleLast, {"cycleLast", R::Setting, {}, 0, 0, -1, "", "cycleLast"},
          "each slot: the last palette entry of its range (below the first: the range goes on from 0)");
    field(m.cycleSpeed, {"cycleSpeed", R::Setting, {}, 0, 0, -1, "", "cycleSpeed"},
          "each slot: frames per step; 1 or less steps every frame");
    field(m.cycleMode, {"cycleMode", R::Setting, {}, 0, 0, -1, "", "cycleMode"},
          "each slot: which way the colours move; 2 switches the slot off, any other value moves them up",
          kCycleModeNames);
    field(m.bandY, {"bandY", R::Setting, {}, 0, 0, 165, "0..165", "bandY"},
          "the screen row of the first of the band's 34 rows");
    field(m.bandTop, {"bandTop", R::Setting, {}, 0, 0, -1, "below `bandY`", "bandTop"},
          "the upper limit of the band's motion (exclusive)");
    field(m.bandBottom, {"bandBottom", R::Setting, {}, 0, 0, 166, "above `bandY`, at most 166", "bandBottom"},
          "the lower limit of the band's motion (exclusive)");
    field(m.clipLeft, {"clipLeft", R::Setting, {}, 0, 0, -1, "below `clipRight`", "clipLeft"},
          "the first column the text is drawn in");
    field(m.clipRight, {"clipRight", R::Setting, {}, 0, 0, -1, "1..320", "clipRight"},
          "the first column the text is no longer drawn in");
    field(m.bandMotion, {"bandMotion", R::Setting, {}, 0, 0, -1, "", "bandMotion"},
          "how the band moves: any value but 0 and 4 moves it up", kBandMotionNames);
    field(m.maskColours, {"maskColours", R::Setting, {}, 0, 0, -1, "", "maskColours"},
          "8 picture colours that stay in front of the text; above 255 matches none");
    field(m.glyphColours, {"glyphColours", R::Setting, {}, 0, 0, -1, "", "glyphColours"},
          "the text's colour at each of the 256 pixel places of its 8x32 cell (one number: all); 0 draws nothing");
    field(m.fontNumber, {"fontNumber", R::Setting, {}, 0, 0, 7, "0..7", "fontNumber"},
          "the font the message is drawn in; 3 to 7 are the fonts of builtInFonts where their fontRomSelectors "
          "entry is 0",
          kFontNames);
    field(m.doubleHeight, {"doubleHeight", R::Setting, {}, 0, 0, -1,
                           "when not 0, the current font's height is at most 16", "doubleHeight"},
          "not 0: every font row is drawn on two screen rows", kOnOffNames);
    field(m.fontHeights, {"fontHeights", R::Setting, {}, 0, 0, -1, "each 1..32", "fontHeights"},
          "rows per glyph of font numbers 0 to 7");
    field(m.fontRomSelectors, {"fontRomSelectors", R::Setting, {}, 0, 0, -1,
                               "the low 8 bits of entries 0 to 2 are not 0", "fontRomSelectors"},
          "for font numbers 0 to 7: the VGA ROM font drawn, 0 for the font of builtInFonts");
    field(m.scrollStep, {"scrollStep", R::Setting, {}, 0, 0, -1, "2, 4 or 8", "scrollStep"},
          "pixels the message moves left on each frame", kScrollStepNames);
    field(m.musicEnabled, {"musicEnabled", R::Setting, {}, 0, 0, -1, "", "musicEnabled"},
          "0 keeps the speaker silent until [M]; any other value plays the tune", kOnOffNames);
    field(m.title, {"title", R::Block, {}, 0, 0, -1, "UTF-8 without control characters, padded with zero bytes",
                    "title", 2, false},
          "the show's name, up to 64 bytes of UTF-8: the title of the window and of the web page");
    field(m.pc, {"pc", R::Block, {}, 0, 0, -1,
                 "empty (the default PC) or a PC's name (docs/machine.md), padded with zero bytes", "pc", 3, false},
          "the PC the window, the page, render and the standalone program pace the show on (docs/machine.md)");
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

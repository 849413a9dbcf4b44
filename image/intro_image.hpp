// SPDX-License-Identifier: GPL-3.0-or-later
// The one record the show runs from: content blocks, settings, run-time state
// and work buffers. Plain fixed-size arrays; nothing is allocated while the
// show runs. Field names, widths and values as built are the show's contract
// with content images (see docs/image-format.md).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "machine/far_bytes.hpp"
#include "machine/far_ptr.hpp"

namespace retrace {

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
inline constexpr int kPaletteBytes = 768;
inline constexpr int kPictureBytes = kScreenWidth * kScreenHeight;  // 64000
inline constexpr int kBuiltInFontCount = 5;
inline constexpr int kBuiltInFontBytes = 4096;                      // 256 glyphs x 16 rows
inline constexpr int kScrollTextBytes = 7000;
inline constexpr int kMusicBlockBytes = 10000;
inline constexpr int kMusicHeaderBytes = 36;
inline constexpr int kMaxNotes = (kMusicBlockBytes - kMusicHeaderBytes) / 4;  // 2491
inline constexpr int kCreditBytes = 64;
inline constexpr int kTitleBytes = 64;  // UTF-8, padded with zero bytes
inline constexpr int kPcNameBytes = 16; // a PC's name (machine/pc_profiles.hpp), padded with zero bytes
inline constexpr int kCycleSlots = 16;
inline constexpr int kMaskColours = 8;
inline constexpr int kGlyphCells = 256;  // 32 rows x 8 columns
inline constexpr int kStripRows = 34;
inline constexpr int kStripStride = 328;  // 320 visible + 8 hidden
inline constexpr int kStripBytes = kStripRows * kStripStride;  // 11152
inline constexpr int kBandBufferBytes = 11152;  // 34 rows of 320 + 272 bytes of the row below
inline constexpr int kFontNumbers = 8;

template <std::size_t N>
constexpr std::array<uint8_t, N> filled(uint8_t value) {
    std::array<uint8_t, N> a{};
    a.fill(value);
    return a;
}

// A default-constructed image holds every setting and run-time field at its
// value as built, and zero content blocks and buffers.
struct IntroImage {
    // ---- content blocks --------------------------------------------------
    // (the four large blocks are at the end of the record)
    std::array<uint8_t, kPaletteBytes> picturePalette{};   // 256 x (r, g, b), 6-bit
    std::array<uint8_t, kCreditBytes> creditLine{};        // stored scrambled
    uint8_t creditKey = 0;
    std::array<uint8_t, kTitleBytes> title{};              // the show's name (window title)
    // The PC the players pace the show on when no --pc names one; empty:
    // the default PC. The DOS program runs on the PC it is on.
    std::array<uint8_t, kPcNameBytes> pc{};

    // ---- transitions -----------------------------------------------------
    int8_t startTransition = 1;
    int8_t introTransition = 9;
    int8_t exitTransition = 10;

    // ---- palette-cycling slots (parallel arrays, slot 0 first) ------------
    std::array<uint8_t, kCycleSlots> cycleFirst{208, 0, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21};
    std::array<uint8_t, kCycleSlots> cycleLast{216, 79, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21};
    std::array<int8_t, kCycleSlots> cycleSpeed{0, 0, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21};
    std::array<uint8_t, kCycleSlots> cycleMode{0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    std::array<int8_t, kCycleSlots> cycleCounter{};

    // ---- band -------------------------------------------------------------
    uint16_t bandY = 158;
    uint16_t bandTop = 157;
    uint16_t bandBottom = 165;
    uint16_t clipLeft = 0;
    uint16_t clipRight = 319;
    uint8_t bandMotion = 4;
    std::array<uint16_t, kMaskColours> maskColours{277, 277, 277, 277, 277, 277, 277, 277};

    // ---- font and glyph colours --------------------------------------------
    std::array<uint8_t, kGlyphCells> glyphColours = filled<kGlyphCells>(208);
    uint8_t fontNumber = 2;
    uint8_t doubleHeight = 0;
    std::array<uint16_t, kFontNumbers> fontHeights{8, 14, 16, 16, 16, 16, 16, 16};
    std::array<uint16_t, kFontNumbers> fontRomSelectors{3, 2, 6, 6, 6, 6, 6, 6};

    // ---- scroll strip --------------------------------------------------------
    uint16_t scrollStep = 4;

    // ---- music ------------------------------------------------------------------
    uint8_t musicEnabled = 0;

    // ---- run-time state ------------------------------------------------------
    uint16_t textIndex = 0xFFFF;
    int16_t glyphPixelCount = 8;
    uint16_t noteIndex = 0xFFFF;
    uint16_t noteCount = 0;
    uint16_t noteTickCount = 0;
    uint16_t noteTicks = 0;
    uint16_t noteSoundTicks = 0;
    uint16_t noteEndTicks = 0;
    uint8_t noteOctave = 0;
    uint8_t noteSemitone = 0;
    uint8_t noteArticulation = 0;
    FarPtr savedTickVector{};

    // ---- computed by setupFont -------------------------------------------------
    uint16_t glyphHeight = 0;
    FarPtr fontAddress{};
    uint16_t glyphTopOffset = 0;
    uint16_t stripRowWords = 0;

    // ---- work buffers -----------------------------------------------------------
    std::array<uint8_t, kStripBytes> scrollStrip{};
    std::array<uint8_t, kStripRows * 8> glyphColumn{};
    std::array<uint8_t, kBandBufferBytes> bandBuffer{};
    std::array<uint8_t, kPaletteBytes> paletteWork{};  // first 39 bytes: gradient list
    std::array<uint8_t, 3> colourScratch{};
    std::array<uint8_t, 5> paramBuffer{};

    // ---- the large content blocks ----------------------------------------------
    // Each is reached through FarBytes (machine/far_bytes.hpp): in real mode
    // each is a segment of its own, and everything above stays in one.
    FarBytes<kPictureBytes> picturePixels{};               // 200 rows of 320
    FarBytes<kBuiltInFontCount * kBuiltInFontBytes> builtInFonts{};
    FarBytes<kScrollTextBytes> scrollText{};
    FarBytes<kMusicBlockBytes> musicBlock{};
};

// Everything before the large blocks has one layout on every target (no
// member aligns to more than 2 bytes): the real-mode program takes these
// bytes as the host made them.
inline constexpr std::size_t kNearRecordBytes = 24704;
static_assert(offsetof(IntroImage, picturePixels) == kNearRecordBytes);

// The tune's note count as the music block's header gives it (bytes 20 and
// 21, low byte first); the show loads it into noteCount as it starts.
inline uint16_t musicBlockNotes(const IntroImage& image) {
    return static_cast<uint16_t>(image.musicBlock.get(20) | (image.musicBlock.get(21) << 8));
}

// Segment under which the image's own data is addressed by far pointers
// (fontAddress pointing into builtInFonts). Offsets are relative to the start
// of builtInFonts. Chosen outside video memory, the BIOS data area and ROM.
inline constexpr uint16_t kImageDataSegment = 0x1000;

// Puts every setting back to its value as built, the run-time state to its
// start and the work buffers to zero. Content blocks are left as they are.
void setAsBuiltSettings(IntroImage& image);

// The title as text: the bytes before the first zero byte.
std::string showTitle(const IntroImage& image);
// Stores a title of at most kTitleBytes bytes (longer is cut at a character).
void setShowTitle(IntroImage& image, std::string_view title);
// The PC setting as text ("" for the default PC); stores one of at most
// kPcNameBytes bytes (the caller checks the name).
std::string showPc(const IntroImage& image);
void setShowPc(IntroImage& image, std::string_view name);

// The credit line as the as-built show stores it: text XOR creditKey.
void scrambleCredit(IntroImage& image, const char (&text)[kCreditBytes + 1], uint8_t key);

}  // namespace retrace

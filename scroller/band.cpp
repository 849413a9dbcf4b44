// SPDX-License-Identifier: GPL-3.0-or-later
#include "scroller/band.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "helpers/video_ops.hpp"

namespace retrace {

namespace {
constexpr uint16_t kVideoSegment = 0xA000;

// Four pixels as one 32-bit word, the bytes in memory order; the tests below
// work on each byte alone, so the order does not matter. The builtin is one
// load or store on every target (a freestanding build calls memcpy for
// std::memcpy, even for four bytes).
constexpr int kWordPixels = 4;
constexpr int kGroupPixels = 8 * kWordPixels;
constexpr uint32_t kLow7 = 0x7F7F7F7Fu;
constexpr uint32_t kHighBits = 0x80808080u;
constexpr uint32_t kEveryByte = 0x01010101u;

uint32_t loadWord(const uint8_t* p) {
    uint32_t w;
    __builtin_memcpy(&w, p, sizeof w);
    return w;
}
void storeWord(uint8_t* p, uint32_t w) { __builtin_memcpy(p, &w, sizeof w); }
// 80h in each byte of w that is not 0, 0 in each byte that is: the low seven
// bits carry into the eighth unless all are 0, and the eighth counts itself.
uint32_t nonZeroBytes(uint32_t w) { return (((w & kLow7) + kLow7) | w) & kHighBits; }
}  // namespace

// The band turns on the row where it meets a limit, so each end row shows
// for two frames. Besides bandTop and bandBottom, the picture's edges turn
// it: it never moves above row 0 or below row 165.
void moveBand(IntroImage& image) {
    if (image.bandMotion == kBandStill) return;
    if (image.bandMotion == kBandDown) {
        const auto next = static_cast<uint16_t>(image.bandY + 1);
        if (next >= image.bandBottom || next > kLowestBandRow) {
            image.bandMotion = kBandUp;
        } else {
            image.bandY = next;
        }
        return;
    }
    if (image.bandY == 0) {
        image.bandMotion = kBandDown;
        return;
    }
    const auto next = static_cast<uint16_t>(image.bandY - 1);
    if (next <= image.bandTop) {
        image.bandMotion = kBandDown;
    } else {
        image.bandY = next;
    }
}

// Entries are compared as 16-bit values, so one above 255 matches nothing.
bool isMaskColour(const IntroImage& image, uint8_t colour) {
    for (int k = kMaskColours - 1; k >= 0; --k) {
        if (image.maskColours[k] == colour) return true;
    }
    return false;
}

namespace {
// The picture colours that stay in front of the text, each once, and each as
// a word of four pixels of that colour.
struct FrontColours {
    std::array<uint8_t, kMaskColours> colour{};
    std::array<uint32_t, kMaskColours> word{};
    int count = 0;
};

FrontColours frontColours(const IntroImage& image) {
    FrontColours f;
    for (const uint16_t entry : image.maskColours) {
        if (entry > 0xFF) continue;  // matches no colour
        const auto c = static_cast<uint8_t>(entry);
        if (std::find(f.colour.begin(), f.colour.begin() + f.count, c) != f.colour.begin() + f.count) continue;
        f.word[f.count] = c * kEveryByte;
        f.colour[f.count++] = c;
    }
    return f;
}

// Lays the strip's columns left to right - 1 over the band. Four pixels a
// step: a word of strip pixels that is all 0 leaves the picture as it is, and
// a group of eight such words is passed over with one test; otherwise each
// byte is drawn where the strip pixel is not 0 and the picture's is none of
// the front colours. Without front colours (kMasked false) that last test
// falls away.
// What layStrip did, for the work it reports (machine/work_counts.hpp). The
// DOS program's machine takes no reports, and its build does no counting.
constexpr bool kCounting = Machine::kChargesWork;
struct LayCounts {
    uint32_t blankGroups = 0;   // groups of eight words passed over with one test
    uint32_t testedGroups = 0;  // groups whose test found strip pixels
    uint32_t shortGroups = 0;   // the fewer than eight words at a row's end
    uint32_t words = 0;         // words looked at one by one
    uint32_t drawnWords = 0;    // of them, words with strip pixels
    uint32_t tailPixels = 0;    // pixels past the last whole word
    uint32_t drawnTail = 0;     // of them, strip pixels
    uint32_t wholeRows = 0;     // rows whose words end with a whole group
};

template <bool kMasked>
LayCounts layStrip(IntroImage& image, const FrontColours& fronts, int left, int right) {
    LayCounts counts;
    constexpr int kGroupWords = kGroupPixels / kWordPixels;
    const int words = right > left ? (right - left) / kWordPixels : 0;
    const int tail = left + words * kWordPixels;
    if constexpr (kCounting) counts.wholeRows = words % kGroupWords == 0 ? kStripRows : 0;
    for (int r = 0; r < kStripRows; ++r) {
        const uint8_t* strip = &image.scrollStrip[r * kStripStride];
        uint8_t* band = &image.bandBuffer[r * kScreenWidth];
        const uint8_t* s = strip + left;
        uint8_t* d = band + left;
        int n = words;
        while (n != 0) {
            if (n >= kGroupWords && (loadWord(s) | loadWord(s + 4) | loadWord(s + 8) | loadWord(s + 12) |
                                     loadWord(s + 16) | loadWord(s + 20) | loadWord(s + 24) | loadWord(s + 28)) == 0) {
                if constexpr (kCounting) ++counts.blankGroups;
                s += kGroupPixels;
                d += kGroupPixels;
                n -= kGroupWords;
                continue;
            }
            if constexpr (kCounting) ++(n >= kGroupWords ? counts.testedGroups : counts.shortGroups);
            int m = n < kGroupWords ? n : kGroupWords;
            n -= m;
            if constexpr (kCounting) counts.words += static_cast<uint32_t>(m);
            do {
                const uint32_t p = loadWord(s);
                // The host lays every word of a tested group, a word of 0
                // drawing nothing, rather than guess at a branch; the DOS
                // program passes such words over.
                if (kCounting || p != 0) {
                    if constexpr (kCounting) counts.drawnWords += p != 0 ? 1 : 0;
                    const uint32_t b = loadWord(d);
                    uint32_t drawn = nonZeroBytes(p);
                    if constexpr (kMasked) {
                        for (int k = 0; k < fronts.count; ++k) drawn &= nonZeroBytes(b ^ fronts.word[k]);
                    }
                    const uint32_t bytes = (drawn >> 7) * 0xFFu;
                    storeWord(d, b ^ ((b ^ p) & bytes));
                }
                s += kWordPixels;
                d += kWordPixels;
            } while (--m != 0);
        }
        for (int x = tail; x < right; ++x) {
            if constexpr (kCounting) ++counts.tailPixels;
            const uint8_t p = strip[x];
            if (p == 0) continue;
            if constexpr (kCounting) ++counts.drawnTail;
            bool stays = false;
            for (int k = 0; k < fronts.count; ++k) stays = stays || band[x] == fronts.colour[k];
            if (!stays) band[x] = p;
        }
    }
    return counts;
}
}  // namespace

// The band is 34 picture rows plus the first 272 pixels of the row below.
// Strip pixels of 0 are transparent, and picture pixels of a mask colour stay
// in front. A band row past 165 is drawn at 165; columns past 319 are not drawn.
void composeBand(IntroImage& image, Machine& pc) {
    const uint32_t start = uint32_t{std::min(image.bandY, kLowestBandRow)} * kScreenWidth;
    image.picturePixels.copyOut(static_cast<uint16_t>(start), image.bandBuffer.data(), kBandBufferBytes);

    const FrontColours fronts = frontColours(image);
    const int left = image.clipLeft;
    const int right = std::min<int>(image.clipRight, kScreenWidth);
    const LayCounts laid =
        fronts.count == 0 ? layStrip<false>(image, fronts, left, right) : layStrip<true>(image, fronts, left, right);

    const auto frontCount = static_cast<uint32_t>(fronts.count);
    pc.work(Work::Frame);
    pc.work(Work::ComposeBlankGroup, laid.blankGroups);
    pc.work(Work::ComposeTestedGroup, laid.testedGroups);
    pc.work(Work::ComposeShortGroup, laid.shortGroups);
    pc.work(Work::ComposeWholeRow, laid.wholeRows);
    pc.work(Work::ComposeWord, laid.words);
    pc.work(fronts.count == 0 ? Work::ComposeDrawnWord : Work::ComposeMaskedWord, laid.drawnWords);
    pc.work(Work::ComposeFront, laid.drawnWords * frontCount);
    pc.work(Work::ComposeTail, laid.tailPixels);
    pc.work(Work::ComposeTailDrawn, laid.drawnTail);
    pc.work(Work::ComposeFront, laid.drawnTail * frontCount);

    waitRetrace(pc);
    pc.writeBytes(kVideoSegment, static_cast<uint16_t>(start), image.bandBuffer.data(), kBandBufferBytes);
    pc.work(Work::BandCopy);
}

}  // namespace retrace

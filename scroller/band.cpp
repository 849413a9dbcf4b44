// SPDX-License-Identifier: GPL-3.0-or-later
#include "scroller/band.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "machine/video_ops.hpp"

namespace retrace {

namespace {
constexpr uint16_t kVideoSegment = 0xA000;
constexpr int kLanes = 16;
typedef uint8_t Lanes __attribute__((vector_size(kLanes)));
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

// The band is 34 picture rows plus the first 272 pixels of the row below.
// Strip pixels of 0 are transparent, and picture pixels of a mask colour stay
// in front. A band row past 165 is drawn at 165; columns past 319 are not drawn.
void composeBand(IntroImage& image, Machine& pc) {
    const uint32_t start = uint32_t{std::min(image.bandY, kLowestBandRow)} * kScreenWidth;
    image.picturePixels.copyOut(static_cast<uint16_t>(start), image.bandBuffer.data(), kBandBufferBytes);

    // The picture colours that stay in front, each once; entries above 255 match nothing.
    std::array<uint8_t, kMaskColours> front{};
    int fronts = 0;
    for (const uint16_t colour : image.maskColours) {
        if (colour > 0xFF) continue;
        const auto c = static_cast<uint8_t>(colour);
        if (std::find(front.begin(), front.begin() + fronts, c) == front.begin() + fronts) front[fronts++] = c;
    }

    const int left = image.clipLeft;
    const int right = std::min<int>(image.clipRight, kScreenWidth);
    for (int r = 0; r < kStripRows; ++r) {
        const uint8_t* strip = &image.scrollStrip[r * kStripStride];
        uint8_t* band = &image.bandBuffer[r * kScreenWidth];
        int x = left;
        // 16 pixels a step, without a branch on the pixels' values.
        for (; x + kLanes <= right; x += kLanes) {
            Lanes p;
            Lanes b;
            std::memcpy(&p, strip + x, kLanes);
            std::memcpy(&b, band + x, kLanes);
            Lanes stays = reinterpret_cast<Lanes>(p == 0);
            for (int k = 0; k < fronts; ++k) stays |= reinterpret_cast<Lanes>(b == front[k]);
            b = (b & stays) | (p & ~stays);
            std::memcpy(band + x, &b, kLanes);
        }
        for (; x < right; ++x) {
            const uint8_t p = strip[x];
            if (p != 0 && !isMaskColour(image, band[x])) band[x] = p;
        }
    }

    // The work as the real-mode build does it: the same loops, a group of 16 at a time.
    const int width = std::max(right - left, 0);
    const auto groups = static_cast<uint32_t>(kStripRows * (width / kLanes));
    pc.work(Work::Frame);
    pc.work(Work::ComposeGroup, groups);
    pc.work(Work::ComposeFront, groups * static_cast<uint32_t>(fronts));
    pc.work(Work::ComposeTail, static_cast<uint32_t>(kStripRows * (width % kLanes)));

    waitRetrace(pc);
    pc.writeBytes(kVideoSegment, static_cast<uint16_t>(start), image.bandBuffer.data(), kBandBufferBytes);
}

}  // namespace retrace

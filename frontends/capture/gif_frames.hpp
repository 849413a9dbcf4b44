// SPDX-License-Identifier: GPL-3.0-or-later
// The images of an animated GIF, made from the pictures a run shows: pure
// functions of the picture, the picture the GIF's canvas already shows and
// the GIF's palette.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "frontends/capture/capture.hpp"
#include "frontends/capture/codec_module.hpp"

namespace retrace {

// Colour -> palette index for at most 256 colours: open addressing in a fixed
// table, cleared in constant time by a generation count.
class ColourIndex {
public:
    void clear() {
        if (++generation_ == 0) {
            std::fill(std::begin(stamp_), std::end(stamp_), 0u);
            generation_ = 1;
        }
        count_ = 0;
    }
    // The index of c, adding it when new; -1 when full.
    int find(uint32_t c) const {
        for (uint32_t h = hash(c);; h = (h + 1) & kMask) {
            if (stamp_[h] != generation_) return -1;
            if (key_[h] == c) return value_[h];
        }
    }
    int add(uint32_t c) {
        uint32_t h = hash(c);
        for (; stamp_[h] == generation_; h = (h + 1) & kMask)
            if (key_[h] == c) return value_[h];
        if (count_ == 256) return -1;
        stamp_[h] = generation_;
        key_[h] = c;
        value_[h] = static_cast<uint8_t>(count_);
        return count_++;
    }
    int size() const { return count_; }

private:
    static constexpr uint32_t kMask = 1023;
    static uint32_t hash(uint32_t c) { return (c * 2654435761u) >> 22; }
    uint32_t stamp_[kMask + 1] = {};
    uint32_t key_[kMask + 1] = {};
    uint8_t value_[kMask + 1] = {};
    uint32_t generation_ = 1;  // stamps start at 0: every slot free
    int count_ = 0;
};

// A GIF's global palette: its colours, the entry kept for transparency and
// the index of the colours the pictures may use.
struct GifPalette {
    std::vector<uint32_t> colours;  // empty: none, every image has a palette of its own
    int transparent = -1;           // the entry kept for transparency, -1: none
    ColourIndex index;              // colour -> entry, without the transparency entry
};

// The global palette for a GIF of this size from a run's colours
// (ColourSurvey::palette()): none for more than 256 colours; black added
// for the bars when the size is not 4:3, and an entry for transparency, as
// far as there is room.
GifPalette gifPaletteFor(const std::vector<uint32_t>& colours, CaptureSize size);

// One image of the GIF; the caller sets its delay and points image.indices
// at `indices`.
struct GifFrame {
    codecs::GifImage image;
    std::vector<uint8_t> indices;  // image.width * image.height
};

// The image that shows `picture` (width x height source pixels, 0x00RRGGBB)
// on a GIF canvas of `size` that shows `shown` (the source picture of the
// images before; null before the first image). The first image, and one
// after a change of the picture's size, covers the whole canvas, bars
// included; later ones cover only the part that changed, and in them the
// pixels the canvas already shows are transparent.
GifFrame makeGifFrame(const std::vector<uint32_t>& picture, int width, int height,
                      const std::vector<uint32_t>* shown, const GifPalette& palette, CaptureSize size);

}  // namespace retrace

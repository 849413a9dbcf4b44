// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/capture/gif_frames.hpp"

#include <algorithm>
#include <memory>

#include "frontends/capture/pictures.hpp"

namespace retrace {

namespace {

// Turns pictures of 0x00RRGGBB pixels into indexed GIF images that store only what changed.
// gifPaletteFor() prepares a global palette with a lookup index; makeGifFrame() uses it when it
// holds every colour of the picture and otherwise builds a local one, then finds the changed
// rectangle in source pixels and scales the indices into it. ColourSurvey gathers the colours of a
// run beforehand and counts how long each colour set is shown, to choose the colours for such a
// palette.
uint8_t blackIndex(const std::vector<uint32_t>& palette) {
    auto it = std::find(palette.begin(), palette.end(), 0u);
    return it == palette.end() ? 0 : static_cast<uint8_t>(it - palette.begin());
}

}  // namespace

GifPalette gifPaletteFor(const std::vector<uint32_t>& colours, CaptureSize size) {
    const int w = size.width, h = size.height;
    GifPalette p;
    // Above 256 colours the palette stays empty, which makes makeGifFrame() give each picture its
    // own.
    if (colours.size() <= 256) p.colours = colours;
    // Bars exist only where the fitted 4:3 rectangle is smaller than the output, so black is added
    // just then, if it is missing and there is room.
    if (!p.colours.empty() && std::find(p.colours.begin(), p.colours.end(), 0u) == p.colours.end() &&
        p.colours.size() < 256 && fitAspect(w, h).width * fitAspect(w, h).height != w * h)
        p.colours.push_back(0);  // black for the bars
    for (size_t i = 0; i < p.colours.size(); ++i)
        p.index.add(p.colours[i]);
    // The spare entry comes after the index is filled, so no colour lookup returns it: 16 colours
    // keep 0 to 15 and transparency is 16. With all 256 taken there is none.
    if (!p.colours.empty() && p.colours.size() < 256) {
        p.transparent = static_cast<int>(p.colours.size());
        p.colours.push_back(0);
    }
    return p;
}

GifFrame makeGifFrame(const std::vector<uint32_t>& picture, int width, int height,
                      const std::vector<uint32_t>* shown, const GifPalette& palette, CaptureSize size) {
    GifFrame frame;
    const int sw = width, sh = height;
    // Indices of the picture's colours: the global palette when it holds them all.
    std::vector<uint8_t> index(picture.size());
    std::vector<uint32_t> local;
    bool global = !palette.colours.empty();
    if (global) {
        // No pixel has this value, as their top byte is 0, so the first one is always looked up.
        // Runs of one colour then reuse lastIndex.
        uint32_t lastColour = ~0u;
        int lastIndex = 0;
        for (size_t i = 0; i < picture.size() && global; ++i) {
            if (picture[i] != lastColour) {
                lastColour = picture[i];
                lastIndex = palette.index.find(lastColour);
                // One colour outside the global palette ends the loop, and the local pass below
                // overwrites the indices written so far.
                global = lastIndex >= 0;
            }
            index[i] = static_cast<uint8_t>(lastIndex);
        }
    }
    if (!global) {
        ColourIndex localIndex;
        for (size_t i = 0; i < picture.size(); ++i) {
            // A new colour gets the number equal to the size before the call, so pushing it just
            // then keeps local[k] the colour of index k.
            const int before = localIndex.size();
            int k = localIndex.add(picture[i]);
            if (k == before) local.push_back(picture[i]);
            // More than 256 colours cannot happen on this VGA; keep the first 256.
            index[i] = static_cast<uint8_t>(k < 0 ? 255 : k);
        }
    }
    // The part of the picture that changed, in source pixels.
    int x0 = 0, y0 = 0, x1 = sw, y1 = sh;
    if (shown && shown->size() == picture.size()) {
        // The rectangle starts inside out, so the first row that differs sets it. If no row does,
        // x0 stays at sw and x1 at 0, which the check after the loop catches.
        x0 = sw, y0 = sh, x1 = 0, y1 = 0;
        for (int y = 0; y < sh; ++y) {
            const uint32_t* a = picture.data() + static_cast<ptrdiff_t>(y) * sw;
            const uint32_t* b = shown->data() + static_cast<ptrdiff_t>(y) * sw;
            if (std::equal(a, a + sw, b)) continue;
            y0 = std::min(y0, y);
            y1 = y + 1;
            // The row is known to differ, so both scans stop inside it. Changes at columns 10 and
            // 14 give l = 10 and r = 15, the end being exclusive.
            int l = 0, r = sw;
            while (a[l] == b[l]) ++l;
            while (a[r - 1] == b[r - 1]) --r;
            x0 = std::min(x0, l);
            x1 = std::max(x1, r);
        }
        if (x0 >= x1) x0 = 0, y0 = 0, x1 = 1, y1 = 1;  // a palette change alone: one pixel keeps the timing
    }
    // Scale the index picture by nearest neighbour into the output rectangle.
    const Rect fit = fitAspect(size.width, size.height);
    // Holding the pointer keeps the scaler alive while the references to its tap tables are in
    // use.
    const std::shared_ptr<const Scaler> held = scalerFor(sw, sh, fit.width, fit.height, ScaleFilter::Nearest);
    const Scaler& scaler = *held;
    const auto& cols = scaler.columnTaps();
    const auto& rows = scaler.rowTaps();
    const auto [oy0, oy1] = scaler.outputRows(y0, y1);
    // Finds the output columns that read from the changed source columns. At an exact doubling, x0
    // = 10 and x1 = 15 give ox0 = 20 and ox1 = 30.
    int ox0 = 0, ox1 = 0;
    while (ox0 < fit.width && cols[static_cast<size_t>(ox0)].first < x0) ++ox0;
    ox1 = ox0;
    while (ox1 < fit.width && cols[static_cast<size_t>(ox1)].first < x1) ++ox1;
    const bool whole = !shown || shown->size() != picture.size();
    if (whole) {
        // The first image covers the whole frame, bars included.
        frame.image.x = 0;
        frame.image.y = 0;
        frame.image.width = size.width;
        frame.image.height = size.height;
    } else {
        frame.image.x = fit.x + ox0;
        frame.image.y = fit.y + oy0;
        // When scaling down, a changed column may be read by no output column, leaving ox1 equal
        // to ox0; the image still needs one pixel.
        frame.image.width = std::max(1, ox1 - ox0);
        frame.image.height = std::max(1, oy1 - oy0);
    }
    const uint8_t black = blackIndex(global ? palette.colours : local);
    frame.image.palette = global ? std::vector<uint32_t>{} : local;
    // Pixels the picture below already shows are transparent: long runs of
    // one index, which LZW stores in a few bits. The global palette keeps
    // its last entry free for this; a local one gets an entry more.
    frame.image.transparent = -1;
    // A whole image has no picture below to show through. Keeping transparent at -1 also keeps the
    // pixel loop from reading shown, which may be null.
    if (!whole) {
        if (global && palette.transparent >= 0) {
            frame.image.transparent = palette.transparent;
        } else if (!global && local.size() < 256) {
            // The new entry follows the colours: 5 local colours take 0 to 4 and transparency is
            // 5. A full table of 256 goes without.
            frame.image.transparent = static_cast<int>(local.size());
            frame.image.palette.push_back(0);
        }
    }
    // Filling with black first lets the loops below simply skip the pixels that lie in the bars.
    frame.indices.assign(static_cast<size_t>(frame.image.width) * static_cast<size_t>(frame.image.height), black);
    for (int y = 0; y < frame.image.height; ++y) {
        // Turns an image row into a row of the fitted picture; in a whole image, rows above it
        // come out negative and stay black.
        const int fy = frame.image.y + y - fit.y;
        if (fy < 0 || fy >= fit.height) continue;
        const ptrdiff_t sy = static_cast<ptrdiff_t>(rows[static_cast<size_t>(fy)].first) * sw;
        const uint8_t* srcRow = index.data() + sy;
        uint8_t* out = frame.indices.data() + static_cast<ptrdiff_t>(y) * frame.image.width;
        for (int x = 0; x < frame.image.width; ++x) {
            const int fx = frame.image.x + x - fit.x;
            if (fx < 0 || fx >= fit.width) continue;
            // Nearest neighbour reads one source pixel per output pixel, so the tap's first column
            // is all that is needed and indices are never blended.
            const int sx = cols[static_cast<size_t>(fx)].first;
            if (frame.image.transparent >= 0 && picture[static_cast<size_t>(sy + sx)] == (*shown)[static_cast<size_t>(sy + sx)])
                out[x] = static_cast<uint8_t>(frame.image.transparent);
            else
                out[x] = srcRow[sx];
        }
    }
    // Without black in the local table the bars were filled with index 0, some other colour. They
    // are repainted here with the added entry: 16 local colours make it index 16.
    if (whole && !global && local.size() < 256 && std::find(local.begin(), local.end(), 0u) == local.end()) {
        // Bars are black: give black an entry.
        frame.image.palette.push_back(0);
        const uint8_t b = static_cast<uint8_t>(frame.image.palette.size() - 1);
        for (int y = 0; y < frame.image.height; ++y)
            for (int x = 0; x < frame.image.width; ++x) {
                const int fx = x - fit.x, fy = y - fit.y;
                if (fx < 0 || fy < 0 || fx >= fit.width || fy >= fit.height)
                    frame.indices[static_cast<size_t>(y) * static_cast<size_t>(frame.image.width) +
                                   static_cast<size_t>(x)] = b;
            }
    }
    return frame;
}

// ---- colour survey for GIF palettes -----------------------------------------------

void ColourSurvey::refreshFinished(const Frame& frame) {
    // An unchanged picture adds to its set's count without another scan. On the first call
    // current_ is empty, so previous_ is not compared.
    if (!current_.empty() && frame.samePicture(previous_)) {
        ++sets_[current_];
        return;
    }
    previous_ = frame;
    const SourceImage src = frameSource(frame);
    std::vector<uint32_t> colours;
    // One index serves all surveys and is cleared for each picture, so this method must run on one
    // thread at a time.
    static ColourIndex seen;
    seen.clear();
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            const uint32_t c = src.row(y)[x];
            const int before = seen.size();
            if (seen.add(c) == before) colours.push_back(c);
        }
    if (!tooMany_)
        for (uint32_t c : colours)
            if (std::find(all_.begin(), all_.end(), c) == all_.end()) {
                all_.push_back(c);
                // The 257th colour ends the collecting for good; from then on palette() relies on
                // the counted sets.
                if (all_.size() > 256) {
                    tooMany_ = true;
                    break;
                }
            }
    // Sorting makes pictures with the same colours in another order share one key, so their
    // refreshes add up.
    std::sort(colours.begin(), colours.end());
    current_ = std::move(colours);
    ++sets_[current_];
}

std::vector<uint32_t> ColourSurvey::palette() const {
    if (!tooMany_) return all_;
    const std::vector<uint32_t>* best = nullptr;
    uint64_t longest = 0;
    // The comparison is strict, so of two sets shown equally long the first in map order wins. If
    // no set fits in 256 colours, the result is empty.
    for (const auto& [set, refreshes] : sets_)
        if (refreshes > longest && set.size() <= 256) {
            longest = refreshes;
            best = &set;
        }
    return best ? *best : std::vector<uint32_t>{};
}

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// The animated GIF of a stretch of a run, from its refreshes: the images,
// their delays and the palette, handed to a GIF encoder. Shared by render's
// recorder and the studio.
#pragma once

#include <cstdint>
#include <vector>

#include "frontends/capture/capture.hpp"
#include "frontends/capture/codec_module.hpp"
#include "frontends/capture/gif_frames.hpp"

namespace retrace {

struct IntroImage;
struct RenderOptions;

// Output frame n of a recording from `start` at rateNum/rateDen frames a
// second shows the refresh on screen at start + (n + 1/2) / rate.
Picos outputInstant(Picos start, int64_t rateNum, int64_t rateDen, uint64_t n);

// A GIF's pictures a second for --fps (0: the most, 50): browsers slow
// delays under 2 hundredths to 10. As a fraction, to a thousandth.
void gifRate(double fps, int64_t& rateNum, int64_t& rateDen);

// The colours of the pictures a run of the image shows from `from` on (a
// run of its own, drawing nothing before), for one global palette
// (ColourSurvey::palette()).
std::vector<uint32_t> surveyGifColours(const IntroImage& image, const RenderOptions& options, Picos from);

class GifRecording {
public:
    // Images of `size` at `fps` (gifRate) from emulated time start, in the
    // global palette made by gifPaletteFor; the encoder is made with
    // palette().colours.
    GifRecording(const std::vector<uint32_t>& colours, CaptureSize size, double fps, Picos start);
    const GifPalette& palette() const { return palette_; }

    // The encoder the images go to, before the first refresh.
    void setEncoder(codecs::GifEncoder* encoder) { encoder_ = encoder; }
    // A finished refresh and its end time (RefreshClock). A new picture is
    // taken from `frame` (swapped with the one kept before). False once the
    // encoder failed.
    bool addFrame(Frame& frame, Picos end);
    // The last image, at emulated time end, and the encoder finished. False
    // when the encoder failed.
    bool finish(Picos end);
    uint64_t imagesWritten() const { return imagesWritten_; }

private:
    int delay(uint64_t n) const;
    void instant();
    void flushPending();
    bool failed();

    GifPalette palette_;
    CaptureSize size_;
    Picos start_ = 0;
    int64_t rateNum_ = 0, rateDen_ = 1;
    codecs::GifEncoder* encoder_ = nullptr;
    bool ok_ = true;
    uint64_t next_ = 0;                 // next output instant
    Frame frame_;                       // the refresh on screen
    bool haveFrame_ = false;
    std::vector<uint32_t> shownSource_;  // source picture on the GIF canvas (after pending)
    std::vector<uint32_t> pendingSource_;
    int pendingDelay_ = 0;
    codecs::GifImage pendingImage_;
    std::vector<uint8_t> pendingIndices_;
    bool havePending_ = false;
    uint64_t imagesWritten_ = 0;
};

}  // namespace retrace

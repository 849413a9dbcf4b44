// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/capture/gif_recording.hpp"

#include <algorithm>
#include <cmath>

#include "frontends/headless/headless.hpp"
#include "image/intro_image.hpp"
#include "player/seek.hpp"

namespace retrace {

// ---- refresh times and output instants ------------------------------------------

Picos RefreshClock::refreshEnded(const Frame& frame, Picos now) {
    const Machine::DisplayTiming timing = frame.mode == 0x13 ? Machine::kMode13Timing : Machine::kMode03Timing;
    // One refresh in picoseconds; exact to well under a nanosecond.
    const Picos period = static_cast<Picos>(std::llround(double(timing.dotsPerLine) * timing.linesPerRefresh *
                                                         double(kPicosPerSecond) / double(timing.dotClockHz)));
    Picos end = now;
    if (last_ >= 0 && frame.mode == mode_ && last_ + period <= now) end = last_ + period;
    mode_ = frame.mode;
    last_ = end;
    return end;
}

Picos outputInstant(Picos start, int64_t rateNum, int64_t rateDen, uint64_t n) {
    const int64_t q = static_cast<int64_t>(2 * n + 1) * rateDen, d = 2 * rateNum;
    return start + (q / d) * kPicosPerSecond + (q % d) * kPicosPerSecond / d;
}

void gifRate(double fps, int64_t& rateNum, int64_t& rateDen) {
    rateNum = std::lround((fps > 0 ? std::min(fps, 50.0) : 50.0) * 1000);
    rateDen = 1000;
}

// ---- the palette's run ------------------------------------------------------------

std::vector<uint32_t> surveyGifColours(const IntroImage& image, const RenderOptions& options, Picos from) {
    IntroImage copy = image;
    Machine survey(options.profile);
    ColourSurvey colours;
    SeekGate surveyFrom(survey, &colours);
    surveyFrom.seekTo(from);
    survey.setObserver(&surveyFrom);
    runHeadless(copy, survey, options);
    return colours.palette();
}

// ---- the images ---------------------------------------------------------------------

GifRecording::GifRecording(const std::vector<uint32_t>& colours, CaptureSize size, double fps, Picos start)
    : palette_(gifPaletteFor(colours, size)), size_(size), start_(start) {
    gifRate(fps, rateNum_, rateDen_);
}

// GIF delays are whole hundredths: output instant n stays on screen from
// n / rate to (n + 1) / rate, each end rounded to its nearest hundredth,
// so that the delays add up to the run's length however long it is.
int GifRecording::delay(uint64_t n) const {
    const auto hundredths = [this](uint64_t k) {
        return (static_cast<int64_t>(k) * 200 * rateDen_ + rateNum_) / (2 * rateNum_);
    };
    return static_cast<int>(hundredths(n + 1) - hundredths(n));
}

bool GifRecording::failed() {
    ok_ = false;
    return false;
}

bool GifRecording::addFrame(Frame& frame, Picos end) {
    if (!ok_ || !encoder_) return false;
    // Output instants before this refresh ended show it: earlier ones were
    // handled with the refreshes before.
    if (end <= start_) return true;
    if (!haveFrame_ || frame.mode != frame_.mode || !frame.samePicture(frame_)) std::swap(frame_, frame);
    haveFrame_ = true;
    while (ok_ && outputInstant(start_, rateNum_, rateDen_, next_) < end) instant();
    return ok_;
}

bool GifRecording::finish(Picos end) {
    if (!ok_ || !encoder_) return false;
    if (haveFrame_)
        while (ok_ && outputInstant(start_, rateNum_, rateDen_, next_) < end) instant();
    flushPending();
    if (ok_ && !encoder_->finish()) failed();
    return ok_;
}

// The picture on screen at output instant next_.
void GifRecording::instant() {
    const SourceImage src = frameSource(frame_);
    int width = 0;
    int height = 0;
    std::vector<uint32_t> picture = rawPicture(frame_, width, height);
    if (havePending_ && picture == pendingSource_) {
        pendingDelay_ += delay(next_);  // the same picture stays on: only its delay grows
    } else {
        flushPending();
        // The next image of the GIF shows the picture from this output instant on.
        GifFrame made = makeGifFrame(picture, src.width, src.height, imagesWritten_ > 0 ? &shownSource_ : nullptr,
                                     palette_, size_);
        pendingImage_ = std::move(made.image);
        pendingIndices_ = std::move(made.indices);
        pendingSource_ = std::move(picture);
        pendingDelay_ = delay(next_);
        havePending_ = true;
    }
    ++next_;
}

void GifRecording::flushPending() {
    if (!havePending_ || !ok_) return;
    pendingImage_.delay = pendingDelay_;
    pendingImage_.indices = pendingIndices_.data();
    if (!encoder_->addImage(pendingImage_)) failed();
    ++imagesWritten_;
    shownSource_ = pendingSource_;
    havePending_ = false;
}

}  // namespace retrace

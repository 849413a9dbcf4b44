// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's pictures of the show: the PNG of a moment, the bytes `retrace
// render PROJECT --until T --png F [--size WxH]` writes, and the GIF of a
// stretch, the bytes `retrace render PROJECT --from A --until B --video F.gif
// [--size WxH]` writes. Made by the same headless run, scaler and PNG writer
// (frontends/capture/pictures.cpp), palette survey, GIF images and giflib
// encoder (frontends/capture/gif_recording.cpp), the times and the size read
// as render reads them.
#include <emscripten.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run_limits.hpp"
#include "frontends/capture/capture.hpp"
#include "frontends/capture/codecs/gif_encoder.hpp"
#include "frontends/capture/gif_recording.hpp"
#include "frontends/headless/headless.hpp"
#include "image/image_format.hpp"
#include "machine/pc_profiles.hpp"
#include "player/seek.hpp"

namespace retrace {

namespace {

struct Picture {
    std::vector<uint8_t> bytes;
    std::string error;
};
Picture thePicture;

// Hands each refresh of the shown stretch to the GIF, with its end time.
class GifObserver final : public MachineObserver {
public:
    GifObserver(Machine& pc, GifRecording& gif) : pc_(pc), gif_(gif) {}
    void refreshFinished(const Frame& frame) override {
        const Picos end = clock_.refreshEnded(frame, pc_.now());
        copy_ = frame;
        if (!gif_.addFrame(copy_, end)) pc_.requestHalt();  // the rest could not be kept
    }

private:
    Machine& pc_;
    GifRecording& gif_;
    RefreshClock clock_;
    Frame copy_;
};

// The show the content image holds, the options of a render to `until`
// (as --until reads it) on the show's own PC; an error as render gives it.
std::optional<std::string> prepare(const uint8_t* bytes, int size, const char* until, std::unique_ptr<IntroImage>& image,
                                   RenderOptions& options) {
    DecodeResult decoded = decodeImage(bytes, static_cast<size_t>(std::max(size, 0)));
    if (!decoded.image) return "the content image is damaged: " + decoded.error;
    if (auto bad = parseRunLimits(until, "", {}, options)) return bad;
    options.profile = choosePc("", showPc(*decoded.image)).value_or(TimingProfile{});
    image = std::move(decoded.image);
    return std::nullopt;
}

std::optional<std::string> png(const uint8_t* bytes, int size, const char* until, const char* sizeText,
                               std::vector<uint8_t>& out) {
    std::unique_ptr<IntroImage> image;
    RenderOptions options;
    if (auto e = prepare(bytes, size, until, image, options)) return e;
    // The picture as the VGA draws it unless a size is given.
    std::optional<CaptureSize> pngSize;
    if (*sizeText) {
        CaptureSize parsed;
        if (auto bad = parseCaptureSize(sizeText, parsed)) return bad;
        pngSize = parsed;
    }
    options.picture = PictureDemand::LastOnly;
    Machine pc(options.profile);
    runHeadless(*image, pc, options);
    out = framePng(pc.lastFrame(), pngSize);
    if (out.empty()) return std::string("cannot encode the PNG");
    return std::nullopt;
}

std::optional<std::string> gif(const uint8_t* bytes, int size, const char* from, const char* until,
                               const char* sizeText, std::vector<uint8_t>& out) {
    std::unique_ptr<IntroImage> image;
    RenderOptions options;
    if (auto e = prepare(bytes, size, until, image, options)) return e;
    double fromSeconds = 0;
    if (*from) {
        if (auto bad = parseEmulatedSeconds("--from", from, fromSeconds)) return bad;
        if (fromSeconds >= options.untilSeconds) return std::string("--from must be before --until");
    }
    CaptureSize gifSize = kDefaultGifSize;
    if (*sizeText) {
        if (auto bad = parseCaptureSize(sizeText, gifSize)) return bad;
    }
    options.picture = PictureDemand::Every;
    const Picos start = picosOfSeconds(fromSeconds);
    GifRecording recording(surveyGifColours(*image, options, start), gifSize, 0, start);
    std::string why;
    const codecs::GifSettings settings{gifSize.width, gifSize.height, recording.palette().colours, -1};
    std::unique_ptr<codecs::GifEncoder> encoder(codecs::createGifEncoderInMemory(settings, &out, why));
    if (!encoder) return why;
    recording.setEncoder(encoder.get());
    Machine pc(options.profile);
    GifObserver observer(pc, recording);
    SeekGate shownFrom(pc, &observer);
    shownFrom.seekTo(start);
    pc.setObserver(&shownFrom);
    runHeadless(*image, pc, options);
    pc.setObserver(nullptr);
    if (pc.now() < start) {
        char said[96];
        std::snprintf(said, sizeof said, "the run ended at %.3f s, before --from %s", pc.seconds(), from);
        return std::string(said);
    }
    if (!recording.finish(pc.now())) return encoder->error();
    return std::nullopt;
}

const uint8_t* done(std::optional<std::string> error) {
    if (error) {
        thePicture.bytes.clear();
        thePicture.error = *error;
    }
    return thePicture.bytes.data();
}

}  // namespace

}  // namespace retrace

extern "C" {

// The PNG `retrace render --until UNTIL --png F --size SIZE` writes for the
// content image of `size` bytes at `image` ("" for SIZE: the option left
// out); its size in studio_picture_size, 0 when it cannot be made, and why
// in studio_picture_error, in render's words.
EMSCRIPTEN_KEEPALIVE const uint8_t* studio_png(const uint8_t* image, int size, const char* until, const char* pngSize) {
    retrace::thePicture = {};
    return retrace::done(retrace::png(image, size, until, pngSize, retrace::thePicture.bytes));
}

// The GIF `retrace render --from FROM --until UNTIL --video F.gif --size
// SIZE` writes for the content image of `size` bytes at `image` ("" for
// FROM or SIZE: the option left out), as studio_png gives it.
EMSCRIPTEN_KEEPALIVE const uint8_t* studio_gif(const uint8_t* image, int size, const char* from, const char* until,
                                               const char* gifSize) {
    retrace::thePicture = {};
    return retrace::done(retrace::gif(image, size, from, until, gifSize, retrace::thePicture.bytes));
}
EMSCRIPTEN_KEEPALIVE int studio_picture_size() { return static_cast<int>(retrace::thePicture.bytes.size()); }
EMSCRIPTEN_KEEPALIVE const char* studio_picture_error() { return retrace::thePicture.error.c_str(); }
}

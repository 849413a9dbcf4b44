// SPDX-License-Identifier: GPL-3.0-or-later
// What the program and the codec module (libretrace_codecs.so, loaded at run
// time so that start-up and plain renders never map FFmpeg or giflib) agree on.
// Only standard types cross; both sides are built from this one header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace retrace::codecs {

inline constexpr int kApiVersion = 3;

struct VideoSettings {
    std::string container;   // "mp4", "webm" or "matroska"
    std::string videoCodec;  // "h264", "vp9" or "ffv1"
    std::string audioCodec;  // "aac", "opus" or "" for no sound
    int width = 0;           // even for h264 and vp9
    int height = 0;
    int rateNum = 0;         // frames per second as a fraction
    int rateDen = 1;
    int sampleRate = 48000;  // mono, 16-bit samples in
    bool lossless = false;   // h264 at qp 0 in RGB, vp9 lossless, ffv1 always
    // The file written as the encode goes, from its start: a regular file
    // open for reading and writing (the MP4 index is moved to the front by
    // reading the file back). The caller keeps it open and closes it.
    int fd = -1;
};

// Frames are 0x00RRGGBB, one after another at the settings' rate; the sound is
// handed over as it comes. Packets are written to the file as they come out
// of the encoders, so a failed write (a full disk) fails the next call.
// finish() writes the rest and the index.
class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;
    virtual bool addFrame(const uint32_t* pixels, ptrdiff_t pitch) = 0;
    // The same picture already in BT.709 limited-range YUV 4:2:0 planes
    // (width, width / 2, width / 2 bytes a row); not for ffv1.
    virtual bool addFrameYuv(const uint8_t* y, const uint8_t* u, const uint8_t* v) = 0;
    virtual bool addAudio(const int16_t* samples, size_t count) = 0;
    virtual bool finish() = 0;
    virtual std::string error() const = 0;
};

struct GifSettings {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> globalPalette;  // 0x00RRGGBB, at most 256; empty: none
    int fd = -1;  // written from its start, in order (a pipe will do); the caller closes it
};

// One image of an animated GIF: a rectangle of palette indices, shown for
// delay hundredths of a second; palette empty means the global one.
struct GifImage {
    int x = 0, y = 0, width = 0, height = 0;
    const uint8_t* indices = nullptr;  // width * height
    std::vector<uint32_t> palette;
    int delay = 0;
    int transparent = -1;  // the index that leaves the picture below as it is; -1: none
};

class GifEncoder {
public:
    virtual ~GifEncoder() = default;
    virtual bool addImage(const GifImage& image) = 0;
    virtual bool finish() = 0;
    virtual std::string error() const = 0;
};

struct Api {
    int version;
    // Null with the reason in error when the settings cannot be met.
    VideoEncoder* (*createVideo)(const VideoSettings& settings, std::string& error);
    GifEncoder* (*createGif)(const GifSettings& settings, std::string& error);
};

}  // namespace retrace::codecs

// The one symbol the module exports.
extern "C" const retrace::codecs::Api* retrace_codecs_api();

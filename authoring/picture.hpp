// SPDX-License-Identifier: GPL-3.0-or-later
// A project's picture from any common file: PNG, JPEG, GIF or BMP of any
// size. An indexed 320x200 PNG is taken as it is; anything else is fitted
// into 320x200 as the monitor shows it (4:3) and quantised to a palette.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authoring/png_picture.hpp"

namespace retrace {

enum class PictureFit {
    Fit,      // the whole picture, centred, bars in colour 0
    Fill,     // the screen covered, the picture cut at two sides
    Stretch,  // the whole picture onto the whole screen, proportions lost
};

struct PictureOptions {
    PictureFit fit = PictureFit::Fit;
    int colours = 240;   // palette entries the quantiser may use, 1 to 255 (entry 0 is black)
    double dither = 1.0; // 0 (none) to 1 (full error diffusion)
};

struct DecodedPicture {
    PictureData data;
    bool converted = false;      // false: an indexed 320x200 PNG taken as it is
    std::string description;     // "640x480 JPEG", "320x200 indexed PNG"
    std::string conversion;      // what was done, for a note ("" when taken as it is)
    std::array<uint32_t, 256> usage{};  // pixels of each palette entry
    int coloursUsed() const;
    // Entries no pixel uses, from the highest down. A converted picture's
    // entry 0 is never among them: it is the bars' black, bars or not (the
    // exit wipe's colour too).
    std::vector<int> freeEntries() const;
};

// What a file's first bytes say it is: "PNG", "JPEG", "GIF", "BMP" or "".
std::string pictureKind(const uint8_t* bytes, size_t size);

// A picture as the decoder gives it, before it is fitted and quantised.
struct RgbaPicture {
    std::string kind;  // "PNG", "JPEG", "GIF", "BMP"
    int width = 0, height = 0;
    int channels = 0;  // in the file: 1 grey, 2 grey and alpha, 3 colour, 4 colour and alpha
    std::unique_ptr<unsigned char, void (*)(void*)> pixels{nullptr, nullptr};  // width * height RGBA
};

// Decodes any picture file of the four kinds into RGBA, of at most maxPixels
// (and never more than 40 million); `name` is for messages only. What the
// header says is read first, so that a refusal names the real reason (the
// pixel limit, the bit depth, a form the decoder does not read).
std::optional<std::string> decodePictureRgba(const std::vector<uint8_t>& bytes, const std::string& name,
                                             RgbaPicture& out, long maxPixels = 40L * 1000 * 1000);

// Decodes a picture from its bytes; `name` is for messages only. The error
// message names neither the file nor a place (the caller adds them).
std::optional<std::string> decodePicture(const std::vector<uint8_t>& bytes, const std::string& name,
                                         const PictureOptions& options, DecodedPicture& out);

// The displayed rectangle (x, y, width, height in 320x200 pixels) of a
// width x height picture of square pixels fitted into the 4:3 screen, and
// for Fill the part of the source that is kept (sx, sy, sw, sh).
struct PicturePlacement {
    int x = 0, y = 0, width = 320, height = 200;
    int sx = 0, sy = 0, sw = 0, sh = 0;
};
PicturePlacement placePicture(int width, int height, PictureFit fit);

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// The picture decoder alone, without fitting and quantising (which cost far
// more than decoding a small picture): the header reader, the refusals and
// stb_image for PNG, JPEG, GIF and BMP, and libpng for indexed 320x200 PNGs.
// Beyond memory safety: what stb_image itself decodes is taken (a refusal
// must not turn away a picture the decoder reads, and gives it the same
// size), and a picture taken has four bytes a pixel.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <stb_image.h>

#include "authoring/picture.hpp"
#include "authoring/png_picture.hpp"
#include "fuzz_support.hpp"

using namespace retrace;

namespace {
// Small pictures only: decoding cost grows with the pixels and the same code runs.
constexpr long kPixels = 1000L * 1000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT32_MAX) return 0;
    const std::vector<uint8_t> bytes(data, data + size);
    RgbaPicture picture;
    const auto error = decodePictureRgba(bytes, "picture", picture, kPixels);
    if (error) {
        RETRACE_FUZZ_ASSERT(!error->empty());
        RETRACE_FUZZ_ASSERT(!picture.pixels);
    } else {
        RETRACE_FUZZ_ASSERT(picture.pixels && picture.width > 0 && picture.height > 0);
        RETRACE_FUZZ_ASSERT(static_cast<long>(picture.width) * picture.height <= kPixels);
        RETRACE_FUZZ_ASSERT(picture.channels >= 1 && picture.channels <= 4);
        volatile unsigned char last = picture.pixels.get()[static_cast<size_t>(picture.width) * picture.height * 4 - 1];
        (void)last;
    }
    // The decoder's own answer for the four kinds: what it reads must be taken.
    int w = 0, h = 0, channels = 0;
    const bool kind = !pictureKind(data, size).empty();
    if (kind && stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &channels) != 0 && w > 0 &&
        std::abs(h) > 0 && static_cast<long>(w) * std::abs(h) <= kPixels) {
        stbi_uc* direct = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4);
        if (direct) {
            if (error) std::fprintf(stderr, "refused: %s\n", error->c_str());
            RETRACE_FUZZ_ASSERT(!error);
            // The sizes agree. (The pixels of some damaged BMPs do not: stb_image takes
            // colours from palette entries the file never gave, left as they were on the stack.)
            RETRACE_FUZZ_ASSERT(picture.width == w && picture.height == h);
            stbi_image_free(direct);
        }
    }
    // An indexed 320x200 PNG goes through libpng; anything else it refuses with a reason.
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) {
        PictureData indexed;
        if (auto e = decodePicturePng(bytes, indexed)) RETRACE_FUZZ_ASSERT(!e->empty());
    }
    return 0;
}

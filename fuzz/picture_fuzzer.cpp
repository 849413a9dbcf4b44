// SPDX-License-Identifier: GPL-3.0-or-later
// The picture readers. What decodes re-encodes and decodes to the same
// palette and pixels.
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <stb_image.h>

#include "authoring/picture.hpp"
#include "authoring/png_picture.hpp"
#include "fuzz_support.hpp"

using namespace retrace;

namespace {

// The one entry point for picture bytes: every format a project reads
// (indexed or true-colour PNG, JPEG, GIF, BMP) goes through it, fitted and
// quantised when it is not an indexed 320x200 PNG. The input's length picks
// the fit, so all three are reached.
std::optional<std::string> decodeAnyPicture(const std::vector<uint8_t>& bytes, PictureData& out) {
    PictureOptions options;
    options.fit = static_cast<PictureFit>(bytes.size() % 3);
    DecodedPicture decoded;
    if (auto error = decodePicture(bytes, "picture", options, decoded)) return error;
    out = decoded.data;
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Pictures the reader takes may hold up to 40 million pixels, which takes
    // seconds to fit under the sanitizers; the fuzzer keeps to small ones,
    // where the same code runs.
    int w = 0, h = 0, channels = 0;
    if (size <= INT32_MAX && stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &channels) != 0 &&
        static_cast<long>(w) * h > 1000L * 1000)
        return 0;
    const std::vector<uint8_t> bytes(data, data + size);
    PictureData picture;
    if (auto error = decodeAnyPicture(bytes, picture)) {
        RETRACE_FUZZ_ASSERT(!error->empty());
        return 0;
    }
    const std::vector<uint8_t> png = encodePicturePng(picture);
    RETRACE_FUZZ_ASSERT(!png.empty());
    PictureData again;
    RETRACE_FUZZ_ASSERT(!decodePicturePng(png, again));
    RETRACE_FUZZ_ASSERT(again.palette == picture.palette);
    RETRACE_FUZZ_ASSERT(again.pixels == picture.pixels);
    return 0;
}

// The picture readers. What decodes re-encodes and decodes to the same
// palette and pixels.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "authoring/png_picture.hpp"
#include "fuzz_support.hpp"

using namespace retrace;

namespace {

// The one entry point for picture bytes; every format the project reads
// goes through it.
std::optional<std::string> decodeAnyPicture(const std::vector<uint8_t>& bytes, PictureData& out) {
    return decodePicturePng(bytes, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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

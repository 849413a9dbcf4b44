// SPDX-License-Identifier: GPL-3.0-or-later
// The content image loader: size, magic, version, checksum and every value.
// What loads re-encodes to the same bytes; a small share of the images that
// pass every check also runs the show for a few refreshes.
#include <cstdint>
#include <vector>

#include "image/image_format.hpp"
#include "frontends/headless/headless.hpp"
#include "fuzz_support.hpp"

using namespace retrace;

namespace {

// An image of the current version re-encodes to its own bytes; an older one
// is written in the current version, which then reads back the same.
bool reencodes(const DecodeResult& decoded, const std::vector<uint8_t>& file) {
    const std::vector<uint8_t> again = encodeImage(*decoded.image);
    if (decoded.version == kImageFormatVersion) return again == file;
    const DecodeResult reread = decodeImage(again.data(), again.size(), false);
    return reread.image && encodeImage(*reread.image) == again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    // The mutator seldom keeps a CRC-32 right; for half of the inputs of the
    // right size put it right, so that the value checks behind it are reached.
    if (file.size() == kImageFileBytes && (file[kImageFileBytes - 1] & 1) == 0) {
        const uint32_t crc = crc32Of(file.data(), kImageFileBytes - 4);
        for (int i = 0; i < 4; ++i) file[kImageFileBytes - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    // The loader's own path: every check, values included.
    DecodeResult decoded = decodeImage(file.data(), file.size());
    if (!decoded.image) {
        RETRACE_FUZZ_ASSERT(!decoded.error.empty());
        // Without the value checks (as check does, to list every problem).
        DecodeResult raw = decodeImage(file.data(), file.size(), false);
        if (raw.image) RETRACE_FUZZ_ASSERT(reencodes(raw, file));
        return 0;
    }
    RETRACE_FUZZ_ASSERT(reencodes(decoded, file));
    // About one valid image in 512 (by its checksum) runs the show for a few
    // refreshes: a run costs some hundred loads.
    // (The checksum ends every version's file.)
    const unsigned crcLow = file[file.size() - 4] | (file[file.size() - 3] << 8);
    if ((crcLow & 511) == 0) {
        RenderOptions options;
        options.picture = PictureDemand::None;
        options.untilSeconds = 0.1;
        options.passes = 6;
        Machine pc(options.profile);
        runHeadless(*decoded.image, pc, options);
    }
    return 0;
}

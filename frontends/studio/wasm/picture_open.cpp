// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/studio/wasm/picture_open.hpp"

#include <array>

namespace retrace {

namespace {

// Converts a picture through decodePicture and keeps the last two results, so that the same bytes,
// name and options are answered with a copy. A failed conversion leaves both slots as they were.
struct Kept {
    std::vector<uint8_t> bytes;
    std::string name;
    PictureOptions options;
    DecodedPicture picture;
    bool set = false;
};

bool sameOptions(const PictureOptions& a, const PictureOptions& b) {
    return a.fit == b.fit && a.colours == b.colours && a.dither == b.dither;
}

}  // namespace

std::optional<std::string> convertedPicture(const std::vector<uint8_t>& bytes, const std::string& name,
                                            const PictureOptions& options, DecodedPicture& out) {
    static std::array<Kept, 2> kept;  // [0] the last converted
    for (size_t i = 0; i < kept.size(); ++i) {
        Kept& k = kept[i];
        if (k.set && k.name == name && sameOptions(k.options, options) && k.bytes == bytes) {
            out = k.picture;
            // A hit moves to the front, so the next new conversion drops the other picture.
            if (i != 0) std::swap(kept[0], kept[i]);
            return std::nullopt;
        }
    }
    if (auto e = decodePicture(bytes, name, options, out)) return e;
    // Moved down before slot 0 is overwritten.
    kept[1] = std::move(kept[0]);
    kept[0] = Kept{bytes, name, options, out, true};
    return std::nullopt;
}

}  // namespace retrace

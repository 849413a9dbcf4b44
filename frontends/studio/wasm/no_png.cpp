// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's WebAssembly has no PNG library: the project's picture comes
// converted from `retrace studio` (StudioInputs in studio_main.cpp), and
// nothing in the studio writes a PNG yet. These stand in for
// authoring/png_picture.cpp so that the project reader links.
#include "authoring/png_picture.hpp"

namespace retrace {

std::optional<std::string> decodePicturePng(const std::vector<uint8_t>&, PictureData&) {
    return std::string("the studio reads no PNG files yet");
}

std::vector<uint8_t> encodePicturePng(const PictureData&) { return {}; }

}  // namespace retrace

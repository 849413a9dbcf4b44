// SPDX-License-Identifier: GPL-3.0-or-later
// The picture of a project: a palettized 320x200 PNG.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/intro_image.hpp"

namespace retrace {

struct PictureData {
    std::array<uint8_t, kPaletteBytes> palette{};  // 6-bit components
    std::array<uint8_t, kPictureBytes> pixels{};
};

// Decodes PNG bytes: 320x200, palettized (bit depth 1 to 8), palette indices
// kept as they are, colour components 8 -> 6 bits (c >> 2), palette entries
// the file lacks black. Gives an error message (without the file name).
std::optional<std::string> decodePicturePng(const std::vector<uint8_t>& png, PictureData& out);

// Encodes a palettized 8-bit PNG with a full 256-colour palette; components
// 6 -> 8 bits as (c << 2) | (c >> 4), so that decoding gives them back.
std::vector<uint8_t> encodePicturePng(const PictureData& picture);

}  // namespace retrace

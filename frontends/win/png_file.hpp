// SPDX-License-Identifier: GPL-3.0-or-later
// A picture as a PNG file's bytes (8-bit RGB, no filter), for the Windows
// program's screenshots: Debian has no libpng for mingw-w64, zlib it has.
#pragma once

#include <cstdint>
#include <vector>

namespace retrace {

// pixels: width x height of 0x00RRGGBB, row after row.
std::vector<uint8_t> encodePng(const uint32_t* pixels, int width, int height);

}  // namespace retrace

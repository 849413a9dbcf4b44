// SPDX-License-Identifier: GPL-3.0-or-later
// Built-in font files: 4096 raw bytes, or PSF1/PSF2 fonts up to 8 pixels
// wide and 16 rows high, placed into the 256 cells of 16 rows a built-in font
// has.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/intro_image.hpp"

namespace retrace {

enum class FontFormat {
    Any,  // a PSF header decides, else 4096 bytes are raw
    Raw,  // 4096 bytes, whatever they begin with
    Psf,
};

struct FontFile {
    std::array<uint8_t, kBuiltInFontBytes> cells{};
    int rows = 16;              // the font's own glyph height (centred in the 16-row cells)
    std::string kind;           // "raw", "PSF1 8x14", "PSF2 8x16 with a Unicode table"
    std::vector<uint8_t> missing;  // code page 437 codes the font has no glyph for
};

// The declared format of a font file from its name: .bin and .raw are raw,
// .psf and .psfu PSF, anything else Any.
FontFormat fontFormatFromName(const std::string& path);

// Reads a font; an error message (without the file name) on failure.
std::optional<std::string> decodeFontFile(const std::vector<uint8_t>& bytes, FontFormat format, FontFile& out);

}  // namespace retrace

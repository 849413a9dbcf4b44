// SPDX-License-Identifier: GPL-3.0-or-later
// The GIF encoder (giflib): the codec module's, and the studio's, which
// keeps the file in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontends/capture/codec_module.hpp"

namespace retrace::codecs {

// Writes to settings.fd. Null with the reason in error when it cannot start.
GifEncoder* createGifEncoder(const GifSettings& settings, std::string& error);
// Appends the file to out in place of settings.fd (when out is not null).
GifEncoder* createGifEncoderInMemory(const GifSettings& settings, std::vector<uint8_t>* out, std::string& error);

}  // namespace retrace::codecs

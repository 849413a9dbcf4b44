// SPDX-License-Identifier: GPL-3.0-or-later
// A show as `retrace pack` wrote it, read back from the file: a content
// image, a standalone or Windows program (the image behind its end), a web
// page or a DOS program. `retrace unpack` and the studio read them so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_file.hpp"

namespace retrace {

// From the file's bytes; `path` names it in messages.
ImageLoad packedShowOf(std::vector<uint8_t> file, const std::string& path);

// From the file (a stream is read once, whole).
ImageLoad loadPackedShow(const std::string& path);

}  // namespace retrace

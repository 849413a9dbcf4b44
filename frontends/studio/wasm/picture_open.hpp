// SPDX-License-Identifier: GPL-3.0-or-later
// The project's picture in the studio, converted by authoring/picture.cpp as
// `retrace` converts it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "authoring/picture.hpp"

namespace retrace {

// As decodePicture, with the last two pictures converted kept (by their
// bytes, name and options): a build after an edit of the text takes the
// picture as it was, and a picture refused puts back the one before it at
// once.
std::optional<std::string> convertedPicture(const std::vector<uint8_t>& bytes, const std::string& name,
                                            const PictureOptions& options, DecodedPicture& out);

}  // namespace retrace

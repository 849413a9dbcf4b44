// SPDX-License-Identifier: GPL-3.0-or-later
// Content image files, standalone executables and the show built into the
// program.
#pragma once

#include <memory>
#include <string>

#include "image/file_kind.hpp"
#include "image/intro_image.hpp"
#include "image/standalone.hpp"

namespace retrace {

struct ImageLoad {
    std::unique_ptr<IntroImage> image;  // null on failure
    std::string error;                  // names the file, the place and what is wrong
};

// A content image file, or a standalone executable carrying one.
ImageLoad loadImageFile(const std::string& path);

// The image in bytes found by readImageBytes or imageBytesOf, decoded and
// checked; for bytes that are neither, the message names the file's kind
// (Unknown: none).
ImageLoad imageLoadOf(const ImageBytes& bytes, const std::string& path, FileKind kind);

// The show this program plays without arguments: the image appended to the
// running executable if it carries one, otherwise the show built in. The
// lean player has no show built in: without an appended image (or when it
// cannot find its own file) the load fails and says why.
ImageLoad defaultShow();

// The show built into the program, with every setting as built.
std::unique_ptr<IntroImage> builtInShow();

}  // namespace retrace

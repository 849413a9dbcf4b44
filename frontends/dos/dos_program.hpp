// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS program `retrace pack --dos` writes: the real-mode runtime built
// into this program (frontends/dos/runtime/, compiled with g++ -m16 when
// `retrace` is built) with a show's image behind it, compressed with LZ4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/intro_image.hpp"

namespace retrace {

// Whether this program was built with the DOS runtime (g++ -m16 was found).
bool haveDosRuntime();

// The runtime built into this program (empty without it).
std::span<const uint8_t> dosRuntime();

struct DosProgramSizes {
    size_t runtime = 0;  // the near segment's code and data as the file holds them
    size_t image = 0;    // the compressed image with its table of parts
    size_t total = 0;    // the whole .EXE, header included
    size_t memory = 0;   // the conventional memory it runs in, from its PSP to the end of its blocks
};

// The MZ program for an image; an error message when it cannot be made
// (no runtime built in, or an image that does not compress into the
// program's one-segment parts).
std::optional<std::string> dosProgram(const IntroImage& image, std::vector<uint8_t>& program,
                                      DosProgramSizes* sizes = nullptr);

// The same with a given runtime (the near segment as runtime.ld lays it out).
std::optional<std::string> dosProgramWith(const uint8_t* runtime, size_t runtimeBytes, const IntroImage& image,
                                          std::vector<uint8_t>& program, DosProgramSizes* sizes = nullptr);

// The parts of the compressed image in their order, as the runtime reads
// them: the record up to the large blocks, then the four blocks.
std::vector<std::vector<uint8_t>> dosImageParts(const IntroImage& image);

// The image a program dosProgram wrote carries, read back from the file's
// bytes (every part inflated to exactly its size, within the file) and
// written as content image file bytes, whose own checks then apply. An error
// says what is wrong (without the file name).
std::optional<std::string> dosProgramImage(const uint8_t* file, size_t size, std::vector<uint8_t>& image);

}  // namespace retrace

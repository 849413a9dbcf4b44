// SPDX-License-Identifier: GPL-3.0-or-later
// The reader of a standalone executable's trailer, on a whole file held in
// memory as a stream is read. Whatever it finds lies inside the file; a
// program with an image and a trailer appended gives that image back.
#include <cstdint>
#include <vector>

#include "image/image_format.hpp"
#include "image/standalone.hpp"
#include "fuzz_support.hpp"

using namespace retrace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    ImageBytes found = imageBytesOf(file, "fuzz");
    if (found.source == ImageSource::Executable && found.error.empty()) {
        RETRACE_FUZZ_ASSERT(found.bytes.size() <= size - kTrailerBytes);
        (void)decodeImage(found.bytes.data(), found.bytes.size());
    }
    if (found.source == ImageSource::ImageFile && found.error.empty()) RETRACE_FUZZ_ASSERT(found.bytes == file);

    // The input split into a "program" and an "image", put together as the packer does.
    if (size < 2) return 0;
    const size_t split = data[0] % size;
    std::vector<uint8_t> program(data + 1, data + 1 + split);
    if (!program.empty()) program[0] = 0x7F;  // never the image magic at byte 0
    const std::vector<uint8_t> image(data + program.size() + 1, data + size);
    std::vector<uint8_t> packed = program;
    packed.insert(packed.end(), image.begin(), image.end());
    for (int i = 0; i < 8; ++i) packed.push_back(static_cast<uint8_t>(uint64_t{image.size()} >> (8 * i)));
    packed.insert(packed.end(), kTrailerMagic, kTrailerMagic + 8);
    if (!program.empty()) {
        ImageBytes back = imageBytesOf(packed, "packed");
        RETRACE_FUZZ_ASSERT(back.source == ImageSource::Executable);
        RETRACE_FUZZ_ASSERT(back.bytes == image);
    }
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The show built into the program: content/ packed at build time into
// kBuiltInShowImage (generated/builtin_show_data.cpp).
#include <cstdio>

#include "authoring/image_file.hpp"
#include "authoring/image_format.hpp"
#include "authoring/standalone.hpp"

namespace retrace {

extern const unsigned char kBuiltInShowImage[];
extern const size_t kBuiltInShowImageSize;

std::unique_ptr<IntroImage> builtInShow() {
    DecodeResult decoded = decodeImage(kBuiltInShowImage, kBuiltInShowImageSize);
    if (decoded.image) return std::move(decoded.image);
    // The build checks the packed show; this stands in only if that failed.
    std::fprintf(stderr, "retrace: the built-in show is damaged: %s\n", decoded.error.c_str());
    auto image = std::make_unique<IntroImage>();
    setAsBuiltSettings(*image);
    const char marker[] = "[END]";
    for (int i = 0; i < 5; ++i) image->scrollText[i] = static_cast<uint8_t>(marker[i]);
    return image;
}

ImageLoad defaultShow() {
    const std::string self = runningExecutable();
    if (findAppendedImage(self)) return loadImageFile(self);
    return {builtInShow(), {}};
}

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// The show a program plays without being given one. retrace carries the
// show as built: content/ packed at build time into kBuiltInShowImage
// (generated/builtin_show_data.cpp). The lean player (RETRACE_LEAN_PLAYER)
// carries none: it plays the show appended to its own file, or nothing.
#include <cstdio>

#include "image/image_file.hpp"
#include "image/image_format.hpp"
#include "image/standalone.hpp"
#include "files/program_path.hpp"

namespace retrace {

#ifndef RETRACE_LEAN_PLAYER

extern const unsigned char kBuiltInShowImage[];
extern const size_t kBuiltInShowImageSize;

std::unique_ptr<IntroImage> builtInShow() {
    DecodeResult decoded = decodeImage(kBuiltInShowImage, kBuiltInShowImageSize);
    if (decoded.image) return std::move(decoded.image);
    // The build checks the packed show; this stands in only if that failed.
    std::fprintf(stderr, "%s: the built-in show is damaged: %s\n", programName().c_str(), decoded.error.c_str());
    auto image = std::make_unique<IntroImage>();
    setAsBuiltSettings(*image);
    const char marker[] = "[END]";
    for (int i = 0; i < 5; ++i) image->scrollText[i] = static_cast<uint8_t>(marker[i]);
    return image;
}

ImageLoad defaultShow() {
    const std::string self = programFile();
    if (!self.empty() && findAppendedImage(self)) return loadImageFile(self);
    return {builtInShow(), {}};
}

#else

ImageLoad defaultShow() {
    const std::string self = programFile();
    if (self.empty()) {
        return {nullptr, "cannot find this program's own file, which carries its show (looked at " +
                             programFileSearch() + ")"};
    }
    if (!findAppendedImage(self)) return {nullptr, self + ": no show is appended to this program"};
    return loadImageFile(self);
}

#endif

}  // namespace retrace

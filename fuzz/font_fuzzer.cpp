// SPDX-License-Identifier: GPL-3.0-or-later
// The font readers (raw 4096-byte tables, PSF1, PSF2) through the project
// reader, which is where fonts come in: the input is the font file a
// project names.
#include <cstdint>
#include <memory>

#include "image/image_file.hpp"
#include "authoring/project.hpp"
#include "fuzz_support.hpp"

using namespace retrace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unique_ptr<IntroImage> base = builtInShow();
    static const std::string project =
        fuzz::putFile("fonts.toml", "builtInFonts = [\"font.psf\", \"\", \"font.psf\"]\nfontRomSelectors = 0\n");
    fuzz::putFile("font.psf", data, size);
    const ProjectBuild build = buildProject(project, *base);
    if (build.hasErrors()) return 0;
    // A font that reads fills fonts 3 and 5 alike and leaves font 4 empty.
    const auto& fonts = build.image->builtInFonts;
    for (int i = 0; i < kBuiltInFontBytes; ++i) {
        RETRACE_FUZZ_ASSERT(fonts[i] == fonts[2 * kBuiltInFontBytes + i]);
        RETRACE_FUZZ_ASSERT(fonts[kBuiltInFontBytes + i] == 0);
    }
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The project reader: TOML, every key and value type, with a picture, a
// text, a tune and a font beside it to name. What packs, loads.
#include <cstdint>
#include <memory>
#include <vector>

#include "image/image_file.hpp"
#include "image/image_format.hpp"
#include "authoring/project.hpp"
#include "fuzz_support.hpp"

#ifndef RETRACE_SOURCE_DIR
#error "RETRACE_SOURCE_DIR names the source tree"
#endif

using namespace retrace;

namespace {

// Goes through putFile so the copy lands in the same scratch folder as show.toml; a source that
// cannot be opened leaves an empty file there.
void copyBeside(const std::string& from, const std::string& name) {
    std::vector<uint8_t> bytes;
    std::ifstream in(from, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fuzz::putFile(name, bytes.data(), bytes.size());
}

// Built once, on the first input, since neither the base show nor the files beside the project
// depend on the fuzzed bytes.
struct Setting {
    std::unique_ptr<IntroImage> base = builtInShow();
    Setting() {
        copyBeside(RETRACE_SOURCE_DIR "/content/picture.png", "picture.png");
        copyBeside(RETRACE_SOURCE_DIR "/content/text.txt", "text.txt");
        // Mixes defaults and overrides: c6 keeps length 4 but replaces octave 5, p is a rest, and
        // 2a. is a dotted half note.
        fuzz::putFile("tune.rtttl", "tune:d=4,o=5,b=120:8c,8e,8g,c6,p,2a.");
        fuzz::putFile("tune.notes", "C4 48\nR 1t\nF#3 12 2 ; a comment\n");
        std::vector<uint8_t> font(4096, 0x18);
        fuzz::putFile("font.bin", font.data(), font.size());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Setting setting;
    const std::string path = fuzz::putFile("show.toml", data, size);
    const ProjectBuild build = buildProject(path, *setting.base);
    // Checked before hasErrors, so a project with errors must still yield an image.
    RETRACE_FUZZ_ASSERT(build.image != nullptr);
    for (const Finding& f : build.findings) RETRACE_FUZZ_ASSERT(!formatFinding(f).empty());
    if (!build.hasErrors()) {
        const std::vector<uint8_t> bytes = encodeImage(*build.image);
        // The value checks stay on here, so a value the project reader accepts but the loader
        // refuses fails the next assertion.
        DecodeResult back = decodeImage(bytes.data(), bytes.size());
        RETRACE_FUZZ_ASSERT(back.image != nullptr);
        RETRACE_FUZZ_ASSERT(encodeImage(*back.image) == bytes);
    }
    return 0;
}

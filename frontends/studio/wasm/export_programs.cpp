// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's downloads of the Linux and the Windows program: the player
// `retrace studio` carries (LZ4-compressed in its bundle) with the content
// image and the trailer appended by the same code as `retrace pack --exe`
// and `--win` (image/standalone.cpp), so the same bytes.
#include <emscripten.h>

#include <lz4.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frontends/studio/wasm/export_bundle.hpp"
#include "image/image_format.hpp"
#include "image/standalone.hpp"

namespace retrace {

namespace {

std::map<std::string, std::vector<uint8_t>>& kept() {
    static std::map<std::string, std::vector<uint8_t>> entries;
    return entries;
}

struct Program {
    std::vector<uint8_t> bytes;
    std::string error;
};
Program theProgram;

const char* playerEntry(bool windows) { return windows ? ":player.exe" : ":player"; }

// The player's bytes from its bundle entry: u32 size, then one LZ4 block.
std::optional<std::string> player(bool windows, std::vector<uint8_t>& out) {
    const std::vector<uint8_t>* entry = bundleEntry(playerEntry(windows));
    if (!entry) {
        return std::string(windows ? "this studio was written by a retrace built without the Windows program"
                                   : "this studio was written by a retrace that found no working lean player (retrace-player) beside it");
    }
    constexpr size_t kLargestPlayer = 64u << 20;
    if (entry->size() < 4) return std::string("the studio's player is damaged");
    const size_t size = size_t{(*entry)[0]} | size_t{(*entry)[1]} << 8 | size_t{(*entry)[2]} << 16 |
                        size_t{(*entry)[3]} << 24;
    if (size > kLargestPlayer) return std::string("the studio's player is damaged");
    out.resize(size);
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(entry->data() + 4), reinterpret_cast<char*>(out.data()),
                                      static_cast<int>(entry->size() - 4), static_cast<int>(size));
    if (n < 0 || static_cast<size_t>(n) != size) return std::string("the studio's player is damaged");
    return std::nullopt;
}

}  // namespace

void keepBundleEntry(const std::string& name, std::vector<uint8_t> bytes) { kept()[name] = std::move(bytes); }

const std::vector<uint8_t>* bundleEntry(const std::string& name) {
    const auto e = kept().find(name);
    return e == kept().end() ? nullptr : &e->second;
}

}  // namespace retrace

extern "C" {

// Whether the studio carries the lean player (windows 0) or the Windows program (1).
EMSCRIPTEN_KEEPALIVE int studio_has_program(int windows) {
    return retrace::bundleEntry(retrace::playerEntry(windows != 0)) ? 1 : 0;
}

// The program `retrace pack --exe` (windows 0) or `--win` (1) writes for the
// content image of `size` bytes at `image`; its size in
// studio_program_size, 0 when it cannot be made, and why in
// studio_program_error.
EMSCRIPTEN_KEEPALIVE const uint8_t* studio_program(const uint8_t* image, int size, int windows) {
    retrace::Program& p = retrace::theProgram;
    p.bytes.clear();
    p.error.clear();
    const std::vector<uint8_t> bytes(image, image + std::max(size, 0));
    const retrace::DecodeResult decoded = retrace::decodeImage(bytes.data(), bytes.size());
    if (!decoded.image) {
        p.error = "the content image is damaged: " + decoded.error;
    } else if (auto e = retrace::player(windows != 0, p.bytes)) {
        p.error = *e;
    } else if (windows == 0) {
        retrace::standaloneProgramOf(p.bytes, bytes);
    } else if (auto w = retrace::windowsProgramOf(p.bytes, bytes, retrace::showTitle(*decoded.image),
                                                  "retrace-player.exe")) {
        p.error = *w;
    }
    if (!p.error.empty()) p.bytes.clear();
    return p.bytes.data();
}
EMSCRIPTEN_KEEPALIVE int studio_program_size() { return static_cast<int>(retrace::theProgram.bytes.size()); }
EMSCRIPTEN_KEEPALIVE const char* studio_program_error() { return retrace::theProgram.error.c_str(); }
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/studio/studio.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "image/image_file.hpp"
#include "image/image_format.hpp"
#include "authoring/new_project.hpp"
#include "frontends/dos/dos_program.hpp"
#include "frontends/web/page.hpp"
#include "files/elf_file.hpp"
#include "files/file_util.hpp"
#include "image/standalone.hpp"

#include <lz4hc.h>

#ifdef RETRACE_HAVE_STUDIO
extern "C" const char retrace_studio_page_bytes[];
extern "C" const char retrace_studio_page_end[];
#endif

namespace retrace {

namespace {

std::string_view studioTemplate() {
#ifdef RETRACE_HAVE_STUDIO
    return {retrace_studio_page_bytes, static_cast<size_t>(retrace_studio_page_end - retrace_studio_page_bytes)};
#else
    return {};
#endif
}

void put32(std::vector<uint8_t>& out, size_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One entry of the bundle the studio's WebAssembly reads
// (frontends/studio/wasm/studio_main.cpp): u32 name length, name, u32 size, bytes.
void add(std::vector<uint8_t>& bundle, const std::string& name, const uint8_t* bytes, size_t size) {
    put32(bundle, name.size());
    bundle.insert(bundle.end(), name.begin(), name.end());
    put32(bundle, size);
    bundle.insert(bundle.end(), bytes, bytes + size);
}

// A program the studio's downloads start from, as `pack` reads it: its size
// (u32), then its bytes as one LZ4 block (the studio decompresses it).
void addProgram(std::vector<uint8_t>& bundle, const std::string& name, const std::string& path) {
    std::vector<uint8_t> bytes;
    if (path.empty() || readWholeFile(path, 1u << 30, bytes)) return;
    std::vector<uint8_t> entry(4 + static_cast<size_t>(LZ4_compressBound(static_cast<int>(bytes.size()))));
    for (int i = 0; i < 4; ++i) entry[static_cast<size_t>(i)] = static_cast<uint8_t>(bytes.size() >> (8 * i));
    const int n = LZ4_compress_HC(reinterpret_cast<const char*>(bytes.data()), reinterpret_cast<char*>(entry.data() + 4),
                                  static_cast<int>(bytes.size()), static_cast<int>(entry.size() - 4), LZ4HC_CLEVEL_MAX);
    if (n <= 0) return;
    entry.resize(4 + static_cast<size_t>(n));
    add(bundle, name, entry.data(), entry.size());
}

}  // namespace

bool haveStudio() { return !studioTemplate().empty() && haveWebPlayer(); }

std::optional<std::string> studioPage(std::string& out) {
    if (!haveStudio()) return std::string("this program was built without the studio (building it needs em++)");
    std::vector<FolderFile> files;
    if (auto e = newProjectFiles(files)) return e;
    std::vector<uint8_t> bundle;
    for (const FolderFile& f : files) {
        add(bundle, f.name, f.bytes.data(), f.bytes.size());
    }
    const std::vector<uint8_t> base = encodeImage(*builtInShow());
    add(bundle, ":base", base.data(), base.size());
    const std::string_view page = webPageTemplate();
    add(bundle, ":page", reinterpret_cast<const uint8_t*>(page.data()), page.size());
    // The DOS program's runtime, for the studio's DOS export (none without it).
    const std::span<const uint8_t> dos = dosRuntime();
    if (!dos.empty()) add(bundle, ":dos", dos.data(), dos.size());
    // The lean player and the Windows program, for the downloads `pack --exe`
    // and `pack --win` would write (none where pack has none or would refuse
    // a damaged one).
    std::string missing;
    const std::string player = playerProgram(missing);
    if (!player.empty() && !elfFileProblem(player, ElfKind::Program)) addProgram(bundle, ":player", player);
#ifdef RETRACE_WIN_PLAYER
    addProgram(bundle, ":player.exe", windowsPlayerProgram(missing));
#endif
    out = std::string(studioTemplate());
    constexpr std::string_view kMarker = "<!--retrace:project-->";
    const size_t at = out.find(kMarker);
    if (at == std::string::npos) return std::string("the studio's page has no place for its project");
    out.replace(at, kMarker.size(), base64(bundle));
    return std::nullopt;
}

}  // namespace retrace

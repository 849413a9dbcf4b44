// SPDX-License-Identifier: GPL-3.0-or-later
// What the studio opens besides its text files: a font, a whole project
// (picked or dropped files, a dropped folder, a .zip of the folder) and a
// show `retrace pack` wrote (an image, a page, a program), read by the
// readers `retrace` itself uses. Each call either gives the files of the
// project to open (open_files) or one message (open_message) and changes
// nothing; the page (studio.html) then sets the project's files.
#include <emscripten.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "authoring/font_file.hpp"
#include "authoring/packed_show.hpp"
#include "authoring/project.hpp"
#include "files/file_util.hpp"
#include "frontends/studio/wasm/open_zip.hpp"
#include "image/file_kind.hpp"

namespace retrace {
namespace {

struct Opened {
    std::vector<uint8_t> files;  // the bundle the page reads (bundleOf)
    std::string projectFile;     // the project's .toml among them
    std::string message;         // why nothing was opened ("" when it was)
};

Opened opened;

void put32(std::vector<uint8_t>& out, size_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Files as the page reads them: per file u32 name length, name, u32 size, bytes.
std::vector<uint8_t> bundleOf(const std::map<std::string, std::vector<uint8_t>>& files) {
    std::vector<uint8_t> out;
    for (const auto& [name, bytes] : files) {
        put32(out, name.size());
        out.insert(out.end(), name.begin(), name.end());
        put32(out, bytes.size());
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

int refuse(const std::string& message) {
    opened = Opened{};
    opened.message = message;
    return 0;
}

int take(const std::map<std::string, std::vector<uint8_t>>& files, const std::string& projectFile) {
    opened = Opened{};
    opened.files = bundleOf(files);
    opened.projectFile = projectFile;
    return 1;
}

std::vector<uint8_t> bytesOf(const uint8_t* bytes, int size) { return {bytes, bytes + (size > 0 ? size : 0)}; }

}  // namespace
}  // namespace retrace

extern "C" {

// Why the last call opened nothing; the files it opened and their project file.
EMSCRIPTEN_KEEPALIVE const char* open_message() { return retrace::opened.message.c_str(); }
EMSCRIPTEN_KEEPALIVE const uint8_t* open_files() { return retrace::opened.files.data(); }
EMSCRIPTEN_KEEPALIVE int open_files_size() { return static_cast<int>(retrace::opened.files.size()); }
EMSCRIPTEN_KEEPALIVE const char* open_project_file() { return retrace::opened.projectFile.c_str(); }

// What a file is by its bytes (file_kind.hpp's names: "a content image", ...; "" unknown).
EMSCRIPTEN_KEEPALIVE const char* open_kind(const uint8_t* bytes, int size) {
    static std::string kind;
    kind = retrace::fileKindName(retrace::fileKindOf(retrace::bytesOf(bytes, size)));
    return kind.c_str();
}

// A font, checked as the project reader checks the fonts it names: 1 when
// it reads (the page then makes it the project's font), else 0 and why.
EMSCRIPTEN_KEEPALIVE int open_font(const char* name, const uint8_t* bytes, int size) {
    retrace::FontFile font;
    if (auto e = retrace::decodeFontFile(retrace::bytesOf(bytes, size), retrace::fontFormatFromName(name), font)) {
        return retrace::refuse(std::string(name) + ": " + *e);
    }
    retrace::opened = retrace::Opened{};
    return 1;
}

// A .zip of a project's folder.
EMSCRIPTEN_KEEPALIVE int open_zip(const char* name, const uint8_t* bytes, int size) {
    std::vector<retrace::ZipEntry> entries;
    if (auto e = retrace::readZip(bytes, static_cast<size_t>(size > 0 ? size : 0), name, entries)) {
        return retrace::refuse(*e);
    }
    retrace::ZipProject project;
    if (auto e = retrace::zipProject(entries, name, project)) return retrace::refuse(*e);
    return retrace::take(project.files, project.projectFile);
}

// Files picked or dropped together (a bundle of their paths and bytes, a
// dropped folder's paths with their folders): the project among them, found
// as in a .zip. `what` names them in messages.
EMSCRIPTEN_KEEPALIVE int open_folder(const char* what, const uint8_t* bundle, int size) {
    std::vector<retrace::ZipEntry> entries;
    const size_t n = static_cast<size_t>(size > 0 ? size : 0);
    for (size_t at = 0; at < n;) {
        if (n - at < 4 || n - at - 4 < retrace::le32(bundle + at)) return retrace::refuse("the files are cut short");
        const size_t nameSize = retrace::le32(bundle + at);
        std::string name(reinterpret_cast<const char*>(bundle + at + 4), nameSize);
        at += 4 + nameSize;
        if (n - at < 4 || n - at - 4 < retrace::le32(bundle + at)) return retrace::refuse("the files are cut short");
        const size_t fileSize = retrace::le32(bundle + at);
        entries.push_back({std::move(name), std::vector<uint8_t>(bundle + at + 4, bundle + at + 4 + fileSize)});
        at += 4 + fileSize;
    }
    retrace::ZipProject project;
    if (auto e = retrace::zipProject(entries, what, project)) return retrace::refuse(*e);
    return retrace::take(project.files, project.projectFile);
}

// A content image, or a page or program `retrace pack` wrote, read as
// `retrace unpack` reads it; its project is the files unpack writes.
EMSCRIPTEN_KEEPALIVE int open_packed(const char* name, const uint8_t* bytes, int size) {
    const retrace::ImageLoad load = retrace::packedShowOf(retrace::bytesOf(bytes, size), name);
    if (!load.image) return retrace::refuse(load.error);
    std::vector<retrace::FolderFile> files;
    if (auto e = retrace::unpackedFiles(*load.image, files)) return retrace::refuse(std::string(name) + ": " + *e);
    std::map<std::string, std::vector<uint8_t>> project;
    for (retrace::FolderFile& f : files) project[f.name] = std::move(f.bytes);
    return retrace::take(project, "show.toml");
}
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's WebAssembly: the project as the studio holds it (its files in
// memory), built by the project reader as `retrace pack` and `retrace check`
// build it, and the content image and the web page written from it by the
// same writers. The studio's page (frontends/studio/studio.html) calls the
// functions at the end; the show itself plays in the web page's own player.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "image/image_format.hpp"
#include "authoring/picture.hpp"
#include "authoring/project.hpp"
#include "image/image_schema.hpp"
#include "frontends/dos/dos_program.hpp"
#include "frontends/studio/wasm/build_cache.hpp"
#include "frontends/studio/wasm/export_bundle.hpp"
#include "frontends/studio/wasm/json_text.hpp"
#include "frontends/studio/wasm/project_zip.hpp"
#include "frontends/web/page.hpp"

// ---- the page's side (Module.studio in studio.html) ---------------------------
EM_JS(int, jsProjectSize, (), { return Module.studio.projectBytes().length; });
EM_JS(void, jsCopyProject, (uint8_t * to), { HEAPU8.set(Module.studio.projectBytes(), to); });

namespace retrace {
namespace {

constexpr const char* kProjectFile = "show.toml";

// Reads the project's files from memory; a picture is converted by
// authoring/picture.cpp as `retrace` converts it. What each build makes of
// the files is kept for the next (build_cache.hpp).
class StudioInputs final : public CachingInputs {
public:
    std::map<std::string, std::vector<uint8_t>> files;

    std::optional<std::string> read(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out) override {
        const auto f = files.find(path);
        // The words readWholeFile gives, so that the studio finds what check does.
        if (f == files.end()) return path + ": cannot open: No such file or directory";
        if (f->second.size() > maxBytes) {
            return path + ": too large (more than " + std::to_string(maxBytes) + " bytes)";
        }
        out = f->second;
        return std::nullopt;
    }

    std::optional<std::string> convertPicture(const std::vector<uint8_t>& bytes, const std::string& name,
                                              const PictureOptions& options, DecodedPicture& out) override {
        return decodePicture(bytes, name, options, out);
    }
};

struct Studio {
    StudioInputs inputs;
    std::unique_ptr<IntroImage> base;
    ProjectBuild build;
    std::vector<uint8_t> image;  // the content image of the last build without errors
    std::string page;            // its web page, made when asked for
    std::vector<uint8_t> zip;    // the project's files as a .zip, when asked for
    std::vector<uint8_t> dosRuntime;  // the DOS program's runtime `retrace studio` carries (none without it)
    std::vector<uint8_t> dos;         // the DOS program of the last build, when asked for
    std::string dosError;             // why it cannot be made ("" when it was)
    std::string findings;        // JSON of the last build's findings
    std::string error;           // why the studio cannot work at all
};

Studio* theStudio = nullptr;

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The bundle `retrace studio` puts into the page (frontends/studio/studio.hpp
// writes it): entries of u32 name length, name, u32 size, bytes.
std::optional<std::string> readBundle(const std::vector<uint8_t>& b, Studio& s) {
    size_t at = 0;
    std::map<std::string, std::vector<uint8_t>> entries;
    while (at < b.size()) {
        if (b.size() - at < 4) return std::string("the studio's project is cut short");
        const size_t nameSize = le32(&b[at]);
        at += 4;
        if (b.size() - at < nameSize + 4) return std::string("the studio's project is cut short");
        std::string name(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + nameSize));
        at += nameSize;
        const size_t size = le32(&b[at]);
        at += 4;
        if (b.size() - at < size) return std::string("the studio's project is cut short");
        entries[name].assign(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + size));
        at += size;
    }
    for (auto& [name, bytes] : entries) {
        if (name == ":base") {
            DecodeResult d = decodeImage(bytes.data(), bytes.size());
            if (!d.image) return "the studio's show as built is damaged: " + d.error;
            s.base = std::move(d.image);
        } else if (name == ":dos") {
            s.dosRuntime = bytes;
        } else if (name == ":page") {
            setWebPageTemplate(std::string(bytes.begin(), bytes.end()));
        } else if (!name.empty() && name[0] != ':') {
            s.inputs.files[name] = bytes;
        } else {
            keepBundleEntry(name, bytes);
        }
    }
    if (!s.base) return std::string("the studio's project has no show as built");
    if (!s.inputs.files.count(kProjectFile)) return std::string("the studio's project has no show.toml");
    return std::nullopt;
}

// The findings and notes as `retrace check` gives them, with their places.
std::string findingsJson(const ProjectBuild& b) {
    std::string out = "{\"findings\":[";
    bool first = true;
    for (const Finding& f : b.findings) {
        if (!first) out += ',';
        first = false;
        out += "{\"error\":";
        out += f.error ? "true" : "false";
        out += ",\"file\":";
        appendJson(out, f.file);
        out += ",\"line\":" + std::to_string(f.line) + ",\"column\":" + std::to_string(f.column) + ",\"message\":";
        appendJson(out, f.message);
        out += ",\"formatted\":";
        appendJson(out, formatFinding(f));
        out += '}';
    }
    out += "],\"notes\":[";
    first = true;
    for (const Finding& n : b.notes) {
        if (!first) out += ',';
        first = false;
        appendJson(out, formatNote(n));
    }
    out += "],\"errors\":" + std::to_string(std::count_if(b.findings.begin(), b.findings.end(),
                                                            [](const Finding& f) { return f.error; }));
    out += ",\"playable\":";
    out += !b.hasErrors() || b.onlyScriptErrors() ? "true" : "false";
    out += "}";
    return out;
}

template <class T>
void appendValues(std::string& out, const T& member) {
    if constexpr (std::is_integral_v<T>) {
        out += std::to_string(static_cast<long>(member));
    } else if constexpr (requires { member.size(); member[0]; }) {
        for (size_t i = 0; i < member.size(); ++i) {
            if (i > 0) out += ',';
            appendValues(out, member[i]);
        }
    }
}

// The project's settings with the values the last build gave them:
// [{key, count, checked, values}], as the image's field schema lists them.
std::string settingsJson(const IntroImage& image) {
    std::string out = "[";
    forEachImageField(image, [&out](const FieldSpec& spec, const auto& member) {
        if (spec.role != FieldRole::Setting || spec.projectKey == nullptr) return;
        if (out.size() > 1) out += ',';
        out += "{\"key\":";
        appendJson(out, spec.projectKey);
        out += ",\"count\":" + std::to_string(spec.count) + ",\"checked\":";
        appendJson(out, spec.checked);
        out += ",\"values\":[";
        appendValues(out, member);
        out += "]}";
    });
    return out + "]";
}

// Builds the project as it stands. The image and page follow only a build
// without errors, as `retrace pack` writes only such a one.
void rebuild(Studio& s) {
    s.inputs.products.startBuild();
    s.build = buildProject(kProjectFile, *s.base, &s.inputs.files[kProjectFile], &s.inputs);
    s.findings = findingsJson(s.build);
    const bool playable = !s.build.hasErrors() || s.build.onlyScriptErrors();
    if (!playable) {
        s.image.clear();
        s.page.clear();
        return;
    }
    s.image = encodeImage(*s.build.image);
    s.page.clear();
}

// The web page of the last build without errors, made the first time it is
// asked for: the preview's page takes each new image as it stands.
const std::string& pageOf(Studio& s) {
    if (s.page.empty() && !s.image.empty()) s.page = webPage(s.image, showTitle(*s.build.image)).value_or(std::string());
    return s.page;
}

}  // namespace
}  // namespace retrace

// ---- called by the page -------------------------------------------------------
extern "C" {

// Why the studio cannot work ("" when it can).
EMSCRIPTEN_KEEPALIVE const char* studio_error() { return retrace::theStudio->error.c_str(); }

// A file of the project (size bytes at `bytes`) set anew, and the project built.
EMSCRIPTEN_KEEPALIVE void studio_set_file(const char* name, const uint8_t* bytes, int size) {
    retrace::Studio& s = *retrace::theStudio;
    s.inputs.files[name].assign(bytes, bytes + std::max(size, 0));
    retrace::rebuild(s);
}

// A whole project set anew: its files put in or taken out one by one, then
// built once.
EMSCRIPTEN_KEEPALIVE void studio_put_file(const char* name, const uint8_t* bytes, int size) {
    retrace::theStudio->inputs.files[name].assign(bytes, bytes + std::max(size, 0));
}
EMSCRIPTEN_KEEPALIVE void studio_remove_file(const char* name) { retrace::theStudio->inputs.files.erase(name); }
EMSCRIPTEN_KEEPALIVE void studio_rebuild() { retrace::rebuild(*retrace::theStudio); }

// A file's bytes and size (0 for none) as the studio holds it.
EMSCRIPTEN_KEEPALIVE const uint8_t* studio_file(const char* name) {
    const auto& files = retrace::theStudio->inputs.files;
    const auto f = files.find(name);
    return f == files.end() ? nullptr : f->second.data();
}
EMSCRIPTEN_KEEPALIVE int studio_file_size(const char* name) {
    const auto& files = retrace::theStudio->inputs.files;
    const auto f = files.find(name);
    return f == files.end() ? 0 : static_cast<int>(f->second.size());
}

// The names of the project's files, one a line, in name order.
EMSCRIPTEN_KEEPALIVE const char* studio_file_names() {
    static std::string names;
    names.clear();
    for (const auto& f : retrace::theStudio->inputs.files) names += f.first + "\n";
    return names.c_str();
}

// The last build's findings (JSON: findings, notes, errors, playable).
EMSCRIPTEN_KEEPALIVE const char* studio_findings() { return retrace::theStudio->findings.c_str(); }

// The content image and the page of the last build (size 0 when it had errors).
EMSCRIPTEN_KEEPALIVE const uint8_t* studio_image() { return retrace::theStudio->image.data(); }
EMSCRIPTEN_KEEPALIVE int studio_image_size() { return static_cast<int>(retrace::theStudio->image.size()); }
EMSCRIPTEN_KEEPALIVE const char* studio_page() { return retrace::pageOf(*retrace::theStudio).c_str(); }
EMSCRIPTEN_KEEPALIVE int studio_page_size() { return static_cast<int>(retrace::pageOf(*retrace::theStudio).size()); }
// The project's files as a .zip in `folder`; its size in studio_zip_size
// (0 when it cannot be made).
EMSCRIPTEN_KEEPALIVE const uint8_t* studio_zip(const char* folder) {
    std::vector<uint8_t>& zip = retrace::theStudio->zip;
    if (retrace::projectZip(folder, retrace::theStudio->inputs.files, zip)) zip.clear();
    return zip.data();
}
EMSCRIPTEN_KEEPALIVE int studio_zip_size() { return static_cast<int>(retrace::theStudio->zip.size()); }

// Whether the studio carries the DOS program's runtime.
EMSCRIPTEN_KEEPALIVE int studio_has_dos() { return retrace::theStudio->dosRuntime.empty() ? 0 : 1; }
// The DOS program `retrace pack --dos` writes for the last build, made when
// asked for (LZ4 at its highest level takes a moment); its size in
// studio_dos_size, 0 when it cannot be made, and why in studio_dos_error.
EMSCRIPTEN_KEEPALIVE const uint8_t* studio_dos() {
    retrace::Studio& s = *retrace::theStudio;
    s.dos.clear();
    s.dosError.clear();
    if (s.dosRuntime.empty()) {
        s.dosError = "this studio was written by a retrace built without the DOS runtime";
    } else if (s.image.empty() || s.build.hasErrors()) {
        s.dosError = "the project has errors";
    } else if (auto e = retrace::dosProgramWith(s.dosRuntime.data(), s.dosRuntime.size(), *s.build.image, s.dos)) {
        s.dos.clear();
        s.dosError = *e;
    }
    return s.dos.data();
}
EMSCRIPTEN_KEEPALIVE int studio_dos_size() { return static_cast<int>(retrace::theStudio->dos.size()); }
EMSCRIPTEN_KEEPALIVE const char* studio_dos_error() { return retrace::theStudio->dosError.c_str(); }

// Reads the project the page carries and builds it.
EMSCRIPTEN_KEEPALIVE void studio_start() {
    static retrace::Studio studio;
    retrace::theStudio = &studio;
    std::vector<uint8_t> bundle(static_cast<size_t>(std::max(jsProjectSize(), 0)));
    if (!bundle.empty()) jsCopyProject(bundle.data());
    if (auto e = retrace::readBundle(bundle, studio)) {
        studio.error = *e;
        return;
    }
    retrace::rebuild(studio);
}

// The settings of the last build (JSON, settingsJson).
EMSCRIPTEN_KEEPALIVE const char* studio_settings() {
    static std::string settings;
    settings = retrace::settingsJson(*retrace::theStudio->build.image);
    return settings.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* studio_title() {
    static std::string title;
    title = retrace::showTitle(*retrace::theStudio->build.image);
    return title.c_str();
}
}

namespace retrace {
// The image of the last build (every field set, valid when it had no
// errors), for the settings form (form.cpp); nullptr before the start.
const IntroImage* studioBuiltImage() {
    return theStudio != nullptr && theStudio->build.image ? theStudio->build.image.get() : nullptr;
}
}  // namespace retrace

int main() { return 0; }

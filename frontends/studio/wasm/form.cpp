// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's settings form: every key of a project, as the image's field
// schema (image/image_schema.hpp) and the project reader's own options
// (authoring/project_options.hpp) describe it, in the form's sections, with
// its range, its meaning, the names of its values and the value the last
// build gave it; and the picture's palette for the colour picker. The page
// (frontends/studio/studio.html) builds the form from these alone.
#include <emscripten.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "authoring/project_options.hpp"
#include "frontends/studio/wasm/json_text.hpp"
#include "authoring/text_codec.hpp"
#include "image/image_schema.hpp"
#include "image/intro_image.hpp"
#include "machine/pc_profiles.hpp"

namespace retrace {

const IntroImage* studioBuiltImage();  // studio_main.cpp

namespace {

// The form's sections and the keys in each, in the order shown. A key of
// the schema or the options that no section names goes into the last one.
struct Section {
    const char* title;
    std::vector<std::string_view> keys;
};
const std::vector<Section>& sections() {
    static const std::vector<Section> all = {
        {"The show", {"title", "pc", "creditLine", "creditKey"}},
        {"Transitions", {"startTransition", "introTransition", "exitTransition"}},
        {"The message: font, colours and speed",
         {"fontNumber", "doubleHeight", "glyphColours", "scrollStep", "fontHeights", "fontRomSelectors",
          "builtInFonts"}},
        {"The band", {"bandY", "bandTop", "bandBottom", "bandMotion", "clipLeft", "clipRight", "maskColours"}},
        {"Palette cycling", {"cycleFirst", "cycleLast", "cycleSpeed", "cycleMode"}},
        {"Files and how they are read",
         {"picture", "pictureFit", "pictureColours", "pictureDither", "scrollText", "music", "musicFormat",
          "tuneArticulation", "musicEnabled"}},
    };
    return all;
}

// What the colour picker writes into a key: "first" and "last" for the ends
// of the cycling slots' ranges, "entry" for other palette entries, "" for a
// key that holds no palette entry.
const char* colourRole(std::string_view key) {
    if (key == "cycleFirst") return "first";
    if (key == "cycleLast") return "last";
    return key == "glyphColours" || key == "maskColours" ? "entry" : "";
}

// One field of the form as JSON.
struct Field {
    std::string key;
    std::string kind;     // number, list, text (a TOML string), value (a TOML value as typed)
    size_t count = 1;
    long lo = 0, hi = -1;  // what the field's width holds (number, list)
    std::string checked;  // the range the tools check
    std::string meaning;
    std::vector<std::pair<std::string, std::string>> names;  // value, name
    std::vector<std::string> values;  // the last build's value (empty: none known)
};

std::string json(const Field& f) {
    std::string out = "{\"key\":";
    appendJson(out, f.key);
    out += ",\"kind\":";
    appendJson(out, f.kind);
    out += ",\"count\":" + std::to_string(f.count) + ",\"lo\":" + std::to_string(f.lo) +
           ",\"hi\":" + std::to_string(f.hi);
    out += ",\"checked\":";
    appendJson(out, f.checked);
    out += ",\"meaning\":";
    appendJson(out, f.meaning);
    out += ",\"colour\":";
    appendJson(out, colourRole(f.key));
    out += ",\"names\":[";
    for (size_t i = 0; i < f.names.size(); ++i) {
        out += i ? ",[" : "[";
        appendJson(out, f.names[i].first);
        out += ',';
        appendJson(out, f.names[i].second);
        out += ']';
    }
    out += "],\"values\":[";
    for (size_t i = 0; i < f.values.size(); ++i) {
        if (i) out += ',';
        appendJson(out, f.values[i]);
    }
    return out + "]}";
}

template <class T>
void appendValues(std::vector<std::string>& out, const T& member) {
    if constexpr (std::is_integral_v<T>) {
        out.push_back(std::to_string(static_cast<long>(member)));
    } else if constexpr (requires { member.size(); member[0]; }) {
        if constexpr (std::is_integral_v<std::remove_cvref_t<decltype(member[0])>>) {
            for (size_t i = 0; i < member.size(); ++i) appendValues(out, member[i]);
        }
    }
}

// The PCs by the names `--pc` takes, the default first ("" in show.toml).
std::vector<std::pair<std::string, std::string>> pcChoices() {
    std::vector<std::pair<std::string, std::string>> out;
    out.emplace_back("", "the default, " + std::string(kDefaultPc) + ": " + pcDescription(kDefaultPc));
    const std::string all = pcNames();
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find(", ", at);
        if (end == std::string::npos) end = all.size();
        const std::string name = all.substr(at, end - at);
        if (pcProfile(name)) out.emplace_back(name, name + ": " + pcDescription(name));
        at = end + 2;
    }
    const std::string dosbox = "dosbox:3000";  // one of dosbox:N, the frame test's own
    out.emplace_back(dosbox, dosbox + ": " + pcDescription(dosbox) + " (any dosbox:N, 100 to 10000000)");
    return out;
}

std::vector<Field> fields(const IntroImage& image) {
    std::vector<Field> out;
    forEachImageField(image, [&](const FieldSpec& spec, const auto& member) {
        if (spec.projectKey == nullptr || spec.role == FieldRole::RunTime) return;
        for (const Field& f : out) {
            if (f.key == spec.projectKey) return;  // the picture's palette and pixels are one key
        }
        Field f;
        f.key = spec.projectKey;
        f.checked = spec.checked;
        f.meaning = spec.meaning;
        f.count = spec.count;
        for (const ValueName& n : spec.names) f.names.emplace_back(std::to_string(n.value), n.name);
        if (spec.role == FieldRole::Setting || f.key == "creditKey") {
            f.kind = spec.count == 1 ? "number" : "list";
            f.lo = spec.kind == FieldKind::I8 ? -128 : 0;
            f.hi = spec.kind == FieldKind::I8 ? 127 : spec.kind == FieldKind::U8 ? 255 : 65535;
            appendValues(f.values, member);
            // A setting the tools check no further takes what its width holds.
            if (f.checked.empty()) {
                f.checked = (f.count > 1 ? "each " : "") + std::to_string(f.lo) + ".." + std::to_string(f.hi);
            }
        } else if (f.key == "title") {
            f.kind = "text";
            f.values.push_back(showTitle(image));
        } else if (f.key == "pc") {
            f.kind = "text";
            f.names = pcChoices();
            f.values.push_back(showPc(image));
        } else if (f.key == "creditLine") {
            f.kind = "text";
            std::array<uint8_t, kCreditBytes> plain{};
            for (int i = 0; i < kCreditBytes; ++i) {
                plain[i] = static_cast<uint8_t>(image.creditLine[i] ^ image.creditKey);
            }
            std::string text = cp437ToUtf8(plain.data(), plain.size());
            while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
            f.values.push_back(text);
        } else if (f.key == "builtInFonts") {
            f.kind = "value";
        } else {
            f.kind = "text";  // a file's name
        }
        if (spec.role == FieldRole::Block && f.key != "creditKey") f.checked.clear();
        f.count = f.kind == "list" ? spec.count : 1;
        out.push_back(std::move(f));
    });
    for (const ProjectOption& o : kProjectOptions) {
        Field f;
        f.key = o.key;
        f.kind = o.lo <= o.hi ? "number" : o.names.empty() ? "value" : "text";
        f.lo = o.lo;
        f.hi = o.hi;
        f.checked = o.values;
        f.meaning = o.meaning;
        if (!o.names.empty()) f.names.emplace_back("", "not given: the default");
        for (const ValueName& n : o.names) f.names.emplace_back(n.name, n.name);
        out.push_back(std::move(f));
    }
    return out;
}

std::string formJson(const IntroImage& image) {
    const std::vector<Field> all = fields(image);
    std::vector<bool> shown(all.size(), false);
    std::string out = "[";
    auto section = [&](const char* title, const std::vector<size_t>& which) {
        if (which.empty()) return;
        if (out.size() > 1) out += ',';
        out += "{\"title\":";
        appendJson(out, title);
        out += ",\"fields\":[";
        for (size_t i = 0; i < which.size(); ++i) {
            if (i) out += ',';
            out += json(all[which[i]]);
            shown[which[i]] = true;
        }
        out += "]}";
    };
    for (const Section& s : sections()) {
        std::vector<size_t> which;
        for (std::string_view key : s.keys) {
            for (size_t i = 0; i < all.size(); ++i) {
                if (all[i].key == key) which.push_back(i);
            }
        }
        section(s.title, which);
    }
    std::vector<size_t> rest;
    for (size_t i = 0; i < all.size(); ++i) {
        if (!shown[i]) rest.push_back(i);
    }
    section("Other settings", rest);
    return out + "]";
}

}  // namespace
}  // namespace retrace

extern "C" {

// The settings form's sections and fields with the last build's values
// (JSON: [{title, fields: [{key, kind, count, lo, hi, checked, meaning,
// colour, names: [[value, name]], values}]}]; colour: what the palette
// picker writes there, "first", "last", "entry" or "").
EMSCRIPTEN_KEEPALIVE const char* studio_form() {
    static std::string form;
    const retrace::IntroImage* image = retrace::studioBuiltImage();
    form = image != nullptr ? retrace::formJson(*image) : std::string("[]");
    return form.c_str();
}

// The picture's palette of the last build: 256 entries of red, green, blue
// (0..63), and how many pixels use each entry (256 numbers).
EMSCRIPTEN_KEEPALIVE const uint8_t* studio_palette() {
    const retrace::IntroImage* image = retrace::studioBuiltImage();
    return image != nullptr ? image->picturePalette.data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE const uint32_t* studio_palette_usage() {
    static std::array<uint32_t, 256> usage{};
    usage.fill(0);
    if (const retrace::IntroImage* image = retrace::studioBuiltImage()) {
        for (const uint8_t c : image->picturePixels) usage[c] += 1;
    }
    return usage.data();
}
}

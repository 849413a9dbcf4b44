#include "authoring/project.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <type_traits>

#include "authoring/file_util.hpp"
#include "authoring/image_format.hpp"
#include "authoring/png_picture.hpp"
#include "authoring/script_check.hpp"
#include "authoring/tune.hpp"

namespace retrace {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxProjectBytes = 1 << 20;
constexpr size_t kMaxInputBytes = 32 << 20;
constexpr size_t kMaxTextChars = kScrollTextBytes - 5;  // 6995 before "[END]"
constexpr int kDefaultArticulation = 1;

struct SettingKey {
    const char* name;
    int count;
    long lo, hi;  // what the field's width holds
    void (*set)(IntroImage&, int, long);
    long (*get)(const IntroImage&, int);
};

#define RETRACE_SCALAR(field, lo, hi)                                                              \
    SettingKey {                                                                                   \
        #field, 1, lo, hi,                                                                         \
            [](IntroImage& m, int, long v) { m.field = static_cast<decltype(IntroImage::field)>(v); }, \
            [](const IntroImage& m, int) -> long { return m.field; }                               \
    }
#define RETRACE_ARRAY(field, lo, hi)                                                                     \
    SettingKey {                                                                                         \
        #field, static_cast<int>(std::tuple_size_v<decltype(IntroImage::field)>), lo, hi,                \
            [](IntroImage& m, int i, long v) {                                                           \
                m.field[i] = static_cast<typename decltype(IntroImage::field)::value_type>(v);           \
            },                                                                                           \
            [](const IntroImage& m, int i) -> long { return m.field[i]; }                                \
    }

// Every setting in file order, with the range of its width.
const std::vector<SettingKey>& settingKeys() {
    static const std::vector<SettingKey> keys = {
        RETRACE_SCALAR(startTransition, -128, 127),
        RETRACE_SCALAR(introTransition, -128, 127),
        RETRACE_SCALAR(exitTransition, -128, 127),
        RETRACE_ARRAY(cycleFirst, 0, 255),
        RETRACE_ARRAY(cycleLast, 0, 255),
        RETRACE_ARRAY(cycleSpeed, -128, 127),
        RETRACE_ARRAY(cycleMode, 0, 255),
        RETRACE_SCALAR(bandY, 0, 65535),
        RETRACE_SCALAR(bandTop, 0, 65535),
        RETRACE_SCALAR(bandBottom, 0, 65535),
        RETRACE_SCALAR(clipLeft, 0, 65535),
        RETRACE_SCALAR(clipRight, 0, 65535),
        RETRACE_SCALAR(bandMotion, 0, 255),
        RETRACE_ARRAY(maskColours, 0, 65535),
        RETRACE_ARRAY(glyphColours, 0, 255),
        RETRACE_SCALAR(fontNumber, 0, 255),
        RETRACE_SCALAR(doubleHeight, 0, 255),
        RETRACE_ARRAY(fontHeights, 0, 65535),
        RETRACE_ARRAY(fontRomSelectors, 0, 65535),
        RETRACE_SCALAR(scrollStep, 0, 65535),
        RETRACE_SCALAR(musicEnabled, 0, 255),
    };
    return keys;
}

#undef RETRACE_SCALAR
#undef RETRACE_ARRAY

const char* const kRunTimeFields[] = {"cycleCounter",  "textIndex",      "glyphPixelCount", "noteIndex",
                                      "noteCount",     "noteTickCount",  "noteTicks",       "noteSoundTicks",
                                      "noteEndTicks",  "noteOctave",     "noteSemitone",    "noteArticulation",
                                      "savedTickVector", "glyphHeight",  "fontAddress",     "glyphTopOffset",
                                      "stripRowWords", "scrollStrip",    "glyphColumn",     "bandBuffer",
                                      "paletteWork",   "colourScratch",  "paramBuffer"};

// Loads one built-in font: 4096 raw bytes, PSF1 or PSF2 with 8x16 glyphs.
std::optional<std::string> decodeFont(const std::vector<uint8_t>& b, uint8_t* out) {
    std::memset(out, 0, kBuiltInFontBytes);
    if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) {
        const int height = b[3];
        if (height != 16) return "PSF1 font with " + std::to_string(height) + "-row glyphs; 8x16 is needed";
        if (b.size() < 4 + static_cast<size_t>(kBuiltInFontBytes)) return std::string("PSF1 font is truncated");
        std::memcpy(out, b.data() + 4, kBuiltInFontBytes);
        return std::nullopt;
    }
    if (b.size() >= 32 && b[0] == 0x72 && b[1] == 0xB5 && b[2] == 0x4A && b[3] == 0x86) {
        auto u32 = [&](size_t at) {
            return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
                   (uint32_t{b[at + 3]} << 24);
        };
        const uint32_t headerSize = u32(8), length = u32(16), charSize = u32(20), height = u32(24), width = u32(28);
        if (width != 8 || height != 16 || charSize != 16) {
            return "PSF2 font with " + std::to_string(width) + "x" + std::to_string(height) +
                   " glyphs; 8x16 is needed";
        }
        const size_t glyphs = std::min<uint32_t>(length, 256);
        if (headerSize > b.size() || (b.size() - headerSize) / 16 < glyphs) return std::string("PSF2 font is truncated");
        std::memcpy(out, b.data() + headerSize, glyphs * 16);
        return std::nullopt;
    }
    if (b.size() == static_cast<size_t>(kBuiltInFontBytes)) {
        std::memcpy(out, b.data(), kBuiltInFontBytes);
        return std::nullopt;
    }
    return "not a font: " + std::to_string(b.size()) +
           " bytes; a font is 4096 raw bytes (256 glyphs of 8x16), a PSF1 or a PSF2 8x16 font";
}

std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

class Builder {
public:
    Builder(const std::string& projectPath, const IntroImage& base) : projectPath_(projectPath) {
        out_.image = std::make_unique<IntroImage>(base);
        setAsBuiltRunTime(*out_.image);
        dir_ = fs::path(projectPath).parent_path();
    }

    ProjectBuild run(const std::vector<uint8_t>* given) {
        std::vector<uint8_t> bytes;
        if (given != nullptr && given->size() > kMaxProjectBytes) {
            error(projectPath_, 0, 0, "too large (more than " + std::to_string(kMaxProjectBytes) + " bytes)");
            return std::move(out_);
        }
        if (given != nullptr) {
            bytes = *given;
        } else if (auto e = readWholeFile(projectPath_, kMaxProjectBytes, bytes)) {
            error(projectPath_, 0, 0, e->substr(std::min(e->size(), projectPath_.size() + 2)));
            return std::move(out_);
        }
        toml::table table;
        try {
            table = toml::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                projectPath_);
        } catch (const toml::parse_error& e) {
            error(projectPath_, static_cast<int>(e.source().begin.line), static_cast<int>(e.source().begin.column),
                  std::string(e.description()));
            return std::move(out_);
        }
        for (auto&& [key, node] : table) {
            const std::string name(key.str());
            places_[name] = placeOf(node);
            handleKey(name, node, table);
        }
        if (!out_.hasErrors()) validate();
        return std::move(out_);
    }

private:
    std::string projectPath_;
    fs::path dir_;
    ProjectBuild out_;
    std::map<std::string, TextPlace> places_;
    std::string musicFile_;
    std::string pictureFile_;

    static void setAsBuiltRunTime(IntroImage& m) {
        // Run-time state starts as built whatever the base held.
        IntroImage fresh{};
        setAsBuiltSettings(fresh);
        m.cycleCounter = fresh.cycleCounter;
        m.textIndex = fresh.textIndex;
        m.glyphPixelCount = fresh.glyphPixelCount;
        m.noteIndex = fresh.noteIndex;
        m.noteCount = fresh.noteCount;
        m.noteTickCount = fresh.noteTickCount;
        m.noteTicks = fresh.noteTicks;
        m.noteSoundTicks = fresh.noteSoundTicks;
        m.noteEndTicks = fresh.noteEndTicks;
        m.noteOctave = fresh.noteOctave;
        m.noteSemitone = fresh.noteSemitone;
        m.noteArticulation = fresh.noteArticulation;
        m.savedTickVector = fresh.savedTickVector;
        m.glyphHeight = fresh.glyphHeight;
        m.fontAddress = fresh.fontAddress;
        m.glyphTopOffset = fresh.glyphTopOffset;
        m.stripRowWords = fresh.stripRowWords;
        m.scrollStrip.fill(0);
        m.glyphColumn.fill(0);
        m.bandBuffer.fill(0);
        m.paletteWork.fill(0);
        m.colourScratch.fill(0);
        m.paramBuffer.fill(0);
    }

    static TextPlace placeOf(const toml::node& node) {
        return {static_cast<int>(node.source().begin.line), static_cast<int>(node.source().begin.column)};
    }

    void error(const std::string& file, int line, int column, std::string message, std::string text = {}) {
        out_.findings.push_back({true, file, line, column, {}, std::move(message), std::move(text)});
    }
    void keyError(const toml::node& node, const std::string& key, const std::string& message) {
        const TextPlace p = placeOf(node);
        error(projectPath_, p.line, p.column, key + ": " + message);
    }

    std::string resolve(const std::string& relative) const { return (dir_ / relative).string(); }

    // A file named by a key; false (with an error) when it cannot be read.
    bool readNamed(const toml::node& node, const std::string& key, std::string& path, std::vector<uint8_t>& bytes) {
        const auto* s = node.as_string();
        if (s == nullptr) {
            keyError(node, key, "expected a file name in quotes");
            return false;
        }
        path = resolve(s->get());
        if (auto e = readWholeFile(path, kMaxInputBytes, bytes)) {
            keyError(node, key, *e);
            return false;
        }
        return true;
    }

    void handleKey(const std::string& key, const toml::node& node, const toml::table& table) {
        IntroImage& m = *out_.image;
        if (key == "picture") return picture(node);
        if (key == "scrollText") return scrollText(node);
        if (key == "music") return music(node, table);
        if (key == "musicFormat" || key == "tuneArticulation") return;  // read with music
        if (key == "builtInFonts") return fonts(node);
        if (key == "creditLine" || key == "creditKey") {
            if (key == "creditKey" && table.contains("creditLine")) return;  // handled with the line
            return credit(table);
        }
        for (const SettingKey& s : settingKeys()) {
            if (key == s.name) return setting(s, node, m);
        }
        for (const char* f : kRunTimeFields) {
            if (key == f) return keyError(node, key, "is run-time state, not a setting; it always starts as built");
        }
        keyError(node, key, "unknown key");
    }

    bool number(const toml::node& node, const std::string& key, long lo, long hi, long& value) {
        if (const auto* b = node.as_boolean()) {
            // Only the two on/off settings take true and false.
            if (key != "doubleHeight" && key != "musicEnabled") {
                keyError(node, key, "expected a whole number, not " + std::string(b->get() ? "true" : "false"));
                return false;
            }
            value = b->get() ? 1 : 0;
        } else if (const auto* i = node.as_integer()) {
            const int64_t v = i->get();
            if (v < lo || v > hi) {
                keyError(node, key, std::to_string(v) + " does not fit the field (" + std::to_string(lo) + ".." +
                                        std::to_string(hi) + ")");
                return false;
            }
            value = static_cast<long>(v);
        } else {
            keyError(node, key, "expected a whole number");
            return false;
        }
        return true;
    }

    void setting(const SettingKey& s, const toml::node& node, IntroImage& m) {
        const std::string key = s.name;
        if (const auto* array = node.as_array()) {
            if (s.count == 1) return keyError(node, key, "expected one number, not a list");
            if (static_cast<int>(array->size()) != s.count) {
                return keyError(node, key, "expected " + std::to_string(s.count) + " entries, found " +
                                               std::to_string(array->size()));
            }
            for (int i = 0; i < s.count; ++i) {
                long v = 0;
                if (!number(*array->get(static_cast<size_t>(i)), key + " entry " + std::to_string(i), s.lo, s.hi, v)) return;
                s.set(m, i, v);
            }
            return;
        }
        long v = 0;
        if (!number(node, key, s.lo, s.hi, v)) return;
        for (int i = 0; i < s.count; ++i) s.set(m, i, v);
    }

    void picture(const toml::node& node) {
        std::string path;
        std::vector<uint8_t> bytes;
        if (!readNamed(node, "picture", path, bytes)) return;
        pictureFile_ = path;
        PictureData data;
        if (auto e = decodePicturePng(bytes, data)) return error(path, 0, 0, *e);
        out_.image->picturePalette = data.palette;
        out_.image->picturePixels = data.pixels;
    }

    void scrollText(const toml::node& node) {
        std::string path;
        std::vector<uint8_t> bytes;
        if (!readNamed(node, "scrollText", path, bytes)) return;
        out_.textFile = path;
        Cp437Text text;
        if (auto e = utf8ToCp437(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), text)) {
            return error(path, e->place.line, e->place.column, e->message);
        }
        const uint8_t marker[] = {'[', 'E', 'N', 'D', ']'};
        auto found = std::search(text.bytes.begin(), text.bytes.end(), marker, marker + 5);
        const size_t before = static_cast<size_t>(found - text.bytes.begin());
        if (found == text.bytes.end()) {
            text.bytes.insert(text.bytes.end(), marker, marker + 5);
            text.places.insert(text.places.end(), 5, text.end);
        }
        if (before > kMaxTextChars) {
            const TextPlace at = text.places[kMaxTextChars];
            return error(path, at.line, at.column,
                         std::to_string(before) + " characters before \"[END]\"; at most 6995 fit");
        }
        if (text.bytes.size() > static_cast<size_t>(kScrollTextBytes)) {
            const TextPlace at = text.places[kScrollTextBytes];
            return error(path, at.line, at.column, "the text is longer than 7000 characters");
        }
        out_.image->scrollText.fill(0);
        std::copy(text.bytes.begin(), text.bytes.end(), out_.image->scrollText.begin());
        out_.text = std::move(text);
    }

    void music(const toml::node& node, const toml::table& table) {
        const auto* s = node.as_string();
        if (s == nullptr) return keyError(node, "music", "expected a file name in quotes");
        if (s->get().empty()) {
            out_.image->musicBlock.fill(0);
            return;
        }
        std::string path;
        std::vector<uint8_t> bytes;
        if (!readNamed(node, "music", path, bytes)) return;
        musicFile_ = path;
        std::string format;
        if (const auto* f = table.get("musicFormat")) {
            const auto* fs = f->as_string();
            if (fs == nullptr || (fs->get() != "rtttl" && fs->get() != "notes" && fs->get() != "raw")) {
                return keyError(*f, "musicFormat", "expected \"rtttl\", \"notes\" or \"raw\"");
            }
            format = fs->get();
        } else {
            const std::string ext = lowerExtension(path);
            format = ext == ".notes" ? "notes" : (ext == ".bin" || ext == ".raw") ? "raw" : "rtttl";
        }
        long articulation = kDefaultArticulation;
        if (const auto* a = table.get("tuneArticulation")) {
            if (!number(*a, "tuneArticulation", 0, 10, articulation)) return;
        }
        if (format == "raw") {
            if (bytes.size() != static_cast<size_t>(kMusicBlockBytes)) {
                return error(path, 0, 0, std::to_string(bytes.size()) + " bytes; a raw music block has 10000");
            }
            std::copy(bytes.begin(), bytes.end(), out_.image->musicBlock.begin());
            return;
        }
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        MusicBlock block{};
        const auto e = format == "notes" ? parseNoteList(text, static_cast<int>(articulation), block)
                                         : parseRtttl(text, static_cast<int>(articulation), block);
        if (e) return error(path, e->place.line, e->place.column, e->message);
        out_.image->musicBlock = block;
    }

    void fonts(const toml::node& node) {
        const auto* list = node.as_array();
        if (list == nullptr) return keyError(node, "builtInFonts", "expected a list of up to five file names");
        if (list->size() > static_cast<size_t>(kBuiltInFontCount)) {
            return keyError(node, "builtInFonts", std::to_string(list->size()) + " fonts; at most five (fonts 3 to 7)");
        }
        for (size_t i = 0; i < list->size(); ++i) {
            const toml::node& entry = *list->get(i);
            uint8_t* dest = out_.image->builtInFonts.data() + i * kBuiltInFontBytes;
            const std::string key = "builtInFonts entry " + std::to_string(i) + " (font " + std::to_string(i + 3) + ")";
            const auto* s = entry.as_string();
            if (s != nullptr && s->get().empty()) {
                std::memset(dest, 0, kBuiltInFontBytes);
                continue;
            }
            std::string path;
            std::vector<uint8_t> bytes;
            if (!readNamed(entry, key, path, bytes)) continue;
            uint8_t glyphs[kBuiltInFontBytes];
            if (auto e = decodeFont(bytes, glyphs)) {
                error(path, 0, 0, *e);
                continue;
            }
            std::memcpy(dest, glyphs, kBuiltInFontBytes);
        }
    }

    void credit(const toml::table& table) {
        IntroImage& m = *out_.image;
        uint8_t key = m.creditKey;
        if (const auto* k = table.get("creditKey")) {
            long v = 0;
            if (!number(*k, "creditKey", 0, 255, v)) return;
            key = static_cast<uint8_t>(v);
        }
        std::array<uint8_t, kCreditBytes> plain{};
        for (int i = 0; i < kCreditBytes; ++i) plain[i] = static_cast<uint8_t>(m.creditLine[i] ^ m.creditKey);
        if (const auto* line = table.get("creditLine")) {
            if (const auto* s = line->as_string()) {
                Cp437Text text;
                if (auto e = utf8ToCp437(s->get(), text)) {
                    return keyError(*line, "creditLine", "column " + std::to_string(e->place.column) + ": " + e->message);
                }
                if (text.bytes.size() > static_cast<size_t>(kCreditBytes)) {
                    return keyError(*line, "creditLine",
                                    std::to_string(text.bytes.size()) + " characters; at most 64 fit");
                }
                plain.fill(' ');
                std::copy(text.bytes.begin(), text.bytes.end(), plain.begin());
            } else if (const auto* list = line->as_array()) {
                if (list->size() != static_cast<size_t>(kCreditBytes)) {
                    return keyError(*line, "creditLine", "a list of bytes must have 64 entries");
                }
                for (int i = 0; i < kCreditBytes; ++i) {
                    long v = 0;
                    if (!number(*list->get(static_cast<size_t>(i)), "creditLine entry " + std::to_string(i), 0, 255, v)) return;
                    plain[i] = static_cast<uint8_t>(v);
                }
            } else {
                return keyError(*line, "creditLine", "expected text in quotes (or a list of 64 byte values)");
            }
        }
        m.creditKey = key;
        for (int i = 0; i < kCreditBytes; ++i) m.creditLine[i] = static_cast<uint8_t>(plain[i] ^ key);
    }

    TextPlace keyPlace(const std::string& field, const std::vector<std::string>& related, bool& found) const {
        found = true;
        if (auto it = places_.find(field); it != places_.end()) return it->second;
        for (const auto& r : related) {
            if (auto it = places_.find(r); it != places_.end()) return it->second;
        }
        found = false;
        return {};
    }

    void validate() {
        for (const ImageProblem& p : validateImage(*out_.image)) {
            if (p.field == "scrollText" && !out_.textFile.empty()) {
                const TextPlace at = p.textByte < out_.text.places.size() ? out_.text.places[p.textByte] : out_.text.end;
                error(out_.textFile, at.line, at.column, p.message);
            } else if (p.field == "musicBlock" && !musicFile_.empty()) {
                error(musicFile_, 0, 0, p.message);
            } else if (p.field == "picturePalette" && !pictureFile_.empty()) {
                error(pictureFile_, 0, 0, p.message);
            } else {
                bool found = false;
                const TextPlace at = keyPlace(p.field, p.related, found);
                Finding f{true, projectPath_, found ? at.line : 0, found ? at.column : 0,
                          found ? std::string() : p.field + " (as built)", p.message, {}};
                out_.findings.push_back(std::move(f));
            }
        }
    }

};

std::string tomlString(const std::string& utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

bool ProjectBuild::hasErrors() const {
    return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.error; });
}

std::string formatFinding(const Finding& f) {
    std::string out = f.file;
    if (f.line > 0) out += ":" + std::to_string(f.line) + ":" + std::to_string(f.column);
    if (!f.place.empty()) out += ": " + f.place;
    out += f.error ? ": error: " : ": warning: ";
    out += f.message;
    if (!f.text.empty()) out += ": " + tomlString(f.text);
    return out;
}

ProjectBuild buildProject(const std::string& projectPath, const IntroImage& base,
                          const std::vector<uint8_t>* projectBytes) {
    return Builder(projectPath, base).run(projectBytes);
}

std::optional<std::string> unpackImage(const IntroImage& m, const std::string& dirName) {
    const fs::path dir(dirName);
    std::vector<FolderFile> files;  // written together at the end, all or none

    std::ostringstream toml;
    toml << "# A Retrace project (docs/authoring.md).\n";
    PictureData picture;
    picture.palette = m.picturePalette;
    picture.pixels = m.picturePixels;
    const std::vector<uint8_t> png = encodePicturePng(picture);
    if (png.empty()) return (dir / "picture.png").string() + ": cannot encode the picture";
    files.push_back({"picture.png", png});
    toml << "picture = \"picture.png\"\n";

    size_t last = m.scrollText.size();
    while (last > 0 && m.scrollText[last - 1] == 0) --last;
    const std::string text = cp437ToUtf8(m.scrollText.data(), last);
    files.push_back({"text.txt", std::vector<uint8_t>(text.begin(), text.end())});
    toml << "scrollText = \"text.txt\"\n";

    if (std::any_of(m.musicBlock.begin(), m.musicBlock.end(), [](uint8_t b) { return b != 0; })) {
        files.push_back({"music.bin", std::vector<uint8_t>(m.musicBlock.begin(), m.musicBlock.end())});
        toml << "music = \"music.bin\"\n";
    } else {
        toml << "music = \"\"  # no tune\n";
    }

    toml << "builtInFonts = [";
    for (int f = 0; f < kBuiltInFontCount; ++f) {
        const uint8_t* glyphs = m.builtInFonts.data() + f * kBuiltInFontBytes;
        std::string name;
        if (std::any_of(glyphs, glyphs + kBuiltInFontBytes, [](uint8_t b) { return b != 0; })) {
            name = "font" + std::to_string(f + 3) + ".bin";
            files.push_back({name, std::vector<uint8_t>(glyphs, glyphs + kBuiltInFontBytes)});
        }
        toml << (f ? ", " : "") << tomlString(name);
    }
    toml << "]\n";

    std::array<uint8_t, kCreditBytes> plain{};
    for (int i = 0; i < kCreditBytes; ++i) plain[i] = static_cast<uint8_t>(m.creditLine[i] ^ m.creditKey);
    if (std::find(plain.begin(), plain.end(), 0) == plain.end()) {
        toml << "creditLine = " << tomlString(cp437ToUtf8(plain.data(), plain.size())) << "\n";
    } else {
        toml << "creditLine = [";
        for (int i = 0; i < kCreditBytes; ++i) toml << (i ? ", " : "") << int{plain[i]};
        toml << "]\n";
    }
    toml << "creditKey = " << int{m.creditKey} << "\n\n";

    for (const SettingKey& s : settingKeys()) {
        toml << s.name << " = ";
        if (s.count == 1) {
            toml << s.get(m, 0) << "\n";
            continue;
        }
        bool same = true;
        for (int i = 1; i < s.count; ++i) same = same && s.get(m, i) == s.get(m, 0);
        if (same && s.count > 16) {
            toml << s.get(m, 0) << "  # every entry\n";
            continue;
        }
        toml << "[";
        for (int i = 0; i < s.count; ++i) {
            if (i > 0) toml << (i % 16 == 0 ? ",\n    " : ", ");
            toml << s.get(m, i);
        }
        toml << "]\n";
    }
    const std::string project = toml.str();
    files.push_back({"show.toml", std::vector<uint8_t>(project.begin(), project.end())});
    return writeFolderAtomic(dirName, files);
}

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/pc_profiles.hpp"
#include "authoring/project.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <type_traits>

#include "files/file_util.hpp"
#include "image/file_kind.hpp"
#include "image/image_format.hpp"
#include "image/image_schema.hpp"
#include "authoring/font_file.hpp"
#include "authoring/picture.hpp"
#include "authoring/png_picture.hpp"
#include "authoring/project_options.hpp"
#include "authoring/script_check.hpp"
#include "authoring/suggestions.hpp"
#include "authoring/tune.hpp"

namespace retrace {

namespace fs = std::filesystem;

// The result of parsing a project: when `error` is set the table is empty, so look at `error`
// first. It stands outside the unnamed namespace because ProjectInputs::settings, which other
// files can call, returns it.
struct ProjectSettings {
    toml::table table;
    std::optional<toml::parse_error> error;  // where and why the reader gave up
};

namespace {

// 1 MiB for the project file, which also holds for bytes handed over in memory; the files it names
// may each have 32 MiB.
constexpr size_t kMaxProjectBytes = 1 << 20;
constexpr size_t kMaxInputBytes = 32 << 20;
constexpr size_t kMaxTextChars = kScrollTextBytes - 5;  // 6995 before "[END]"
// Used when the project has no tuneArticulation.
constexpr int kDefaultArticulation = 1;
constexpr uint8_t kCycleOff = 2;           // cycleMode 2: the slot does not rotate
constexpr int kTicks48 = 48;               // note durations are in 1/48 tick
// The text colour a project with its own picture starts from: white, on a
// palette entry no pixel of the picture uses.
constexpr uint8_t kGlyphLight[3] = {63, 63, 63};

// A setting as a project gives it: one number per entry, within what the
// field's width holds. Read and written through the record's schema.
struct SettingKey {
    // Compared with the name of each field in set and get, although settingKeys fills it from the
    // project key. For a setting the two strings therefore have to be equal, or no field is found.
    const char* name;
    int count;
    long lo, hi;  // what the field's width holds

    // Visits every field of the record and writes the one whose name matches. The value is cast
    // without a check, so the caller must have held it to lo..hi, and `i` to the entry count; for
    // a single number `i` is ignored.
    void set(IntroImage& m, int i, long v) const {
        forEachImageField(m, [&](const FieldSpec& f, auto& member) {
            if (std::strcmp(f.name, name) != 0) return;
            using Member = std::remove_cvref_t<decltype(member)>;
            // The visitor is compiled for every member type of the record, so these tests must
            // happen at compile time; members that are neither integers nor lists of integers are
            // passed over.
            if constexpr (std::is_integral_v<Member>) {
                member = static_cast<Member>(v);
            } else if constexpr (requires { typename Member::value_type; }) {
                if constexpr (std::is_integral_v<typename Member::value_type>) {
                    member[static_cast<size_t>(i)] = static_cast<typename Member::value_type>(v);
                }
            }
        });
    }
    // The counterpart of set, used when a project is written out. A name that matches no field
    // gives 0.
    long get(const IntroImage& m, int i) const {
        long value = 0;
        forEachImageField(m, [&](const FieldSpec& f, const auto& member) {
            if (std::strcmp(f.name, name) != 0) return;
            using Member = std::remove_cvref_t<decltype(member)>;
            if constexpr (std::is_integral_v<Member>) {
                value = member;
            } else if constexpr (requires { typename Member::value_type; }) {
                if constexpr (std::is_integral_v<typename Member::value_type>) value = member[static_cast<size_t>(i)];
            }
        });
        return value;
    }
};

// Every setting in file order, with the range of its width.
const std::vector<SettingKey>& settingKeys() {
    // Built once, at the first call, by visiting a blank record. A field added to the schema with
    // the Setting role thus becomes a project key without a change here.
    static const std::vector<SettingKey> keys = [] {
        std::vector<SettingKey> out;
        const IntroImage probe{};
        forEachImageField(probe, [&](const FieldSpec& f, const auto&) {
            if (f.role != FieldRole::Setting) return;
            const long lo = f.kind == FieldKind::I8 ? -128 : 0;
            // Any kind other than I8 and U8 gets the range of an unsigned 16-bit field.
            const long hi = f.kind == FieldKind::I8 ? 127 : f.kind == FieldKind::U8 ? 255 : 65535;
            out.push_back({f.projectKey, static_cast<int>(f.count), lo, hi});
        });
        return out;
    }();
    return keys;
}

// The record's run-time state: a project that names it is told so.
const std::vector<const char*>& runTimeFields() {
    static const std::vector<const char*> names = [] {
        std::vector<const char*> out;
        const IntroImage probe{};
        forEachImageField(probe, [&](const FieldSpec& f, const auto&) {
            if (f.role == FieldRole::RunTime) out.push_back(f.name);
        });
        return out;
    }();
    return names;
}

// Every key a project may give: the record's fields by their keys, and the
// options of how the picture and the tune are read.
const std::vector<std::string>& projectKeys() {
    // The options come first, then the fields. The search keeps a key that both supply, or that
    // several fields share, from being listed twice. The list feeds the "did you mean" advice in
    // handleKey.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const ProjectOption& o : kProjectOptions) out.push_back(o.key);
        const IntroImage probe{};
        forEachImageField(probe, [&](const FieldSpec& f, const auto&) {
            if (f.projectKey != nullptr && std::find(out.begin(), out.end(), f.projectKey) == out.end()) {
                out.push_back(f.projectKey);
            }
        });
        return out;
    }();
    return keys;
}

// "songs/TUNE.NOTES" gives ".notes"; a name without an extension gives "". The character is taken
// as unsigned because tolower is not defined for negative values other than EOF.
std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Builds one show from one project: a copy of the base image is changed key by key, and problems
// are collected instead of ending the work. An object serves for a single run, which moves the
// result out, and `inputs` has to outlive it.
class Builder {
public:
    // Starting from a copy of the base means that a key the project leaves out keeps the base's
    // value. A project at demos/hello.toml looks for its files in demos and is titled "hello"
    // until a title key replaces that.
    Builder(const std::string& projectPath, const IntroImage& base, ProjectInputs& inputs)
        : projectPath_(projectPath), inputs_(inputs) {
        out_.image = std::make_unique<IntroImage>(base);
        setAsBuiltRunTime(*out_.image);
        dir_ = fs::path(projectPath).parent_path();
        setShowTitle(*out_.image, fs::path(projectPath).stem().string());  // unless the project names one
    }

    // With `given`, the bytes in memory stand for the project file, and the path still names it in
    // messages and locates its files. Otherwise the file is read. Only a project that cannot be
    // read or parsed ends the run early.
    ProjectBuild run(const std::vector<uint8_t>* given) {
        out_.sources.push_back(projectPath_);
        std::vector<uint8_t> bytes;
        // inputs_.read applies the limit to a file; bytes in memory do not pass through it and are
        // measured here.
        if (given != nullptr && given->size() > kMaxProjectBytes) {
            error(projectPath_, 0, 0, "too large (more than " + std::to_string(kMaxProjectBytes) + " bytes)");
            return std::move(out_);
        }
        if (given != nullptr) {
            bytes = *given;
        } else if (auto e = inputs_.read(projectPath_, kMaxProjectBytes, bytes)) {
            // A read may fail because the file is something else altogether, for example a program
            // over the size limit; then its kind is the more useful message.
            if (!notAProject(fileKindOfFile(projectPath_))) {
                // The reader's message begins with the file's name and ": ", which formatFinding
                // prints again, so that much is cut off: 11 characters for show.toml. The min
                // keeps substr from throwing on a shorter message.
                error(projectPath_, 0, 0, e->substr(std::min(e->size(), shownName(projectPath_).size() + 2)));
            }
            return std::move(out_);
        }
        // Held to the end of the run, since `table` and its nodes live inside it.
        const std::shared_ptr<const ProjectSettings> settings = inputs_.settings(projectPath_, bytes);
        if (settings->error) {
            // A file of another kind is named as such, not by where TOML gives up on it.
            if (!notAProject(fileKindOf(bytes))) syntaxError(bytes, *settings->error);
            return std::move(out_);
        }
        const toml::table& table = settings->table;
        // Keys come in the table's order, which need not be the file's. A handler that depends on
        // another key must look it up in the table and not count on its having been handled.
        for (auto&& [key, node] : table) {
            const std::string name(key.str());
            // Noted before the key is handled, and for refused keys too, so that later findings
            // can point at the line.
            places_[name] = placeOf(node);
            handleKey(name, node, table);
        }
        // Every error of the project in one run: the ranges are checked
        // whatever else is wrong, each with the values that are set.
        startingPoint(table);
        // Comes after startingPoint, so that the defaults set there are checked along with the
        // project's own values.
        validate();
        // The warnings judge the finished look and sound of the show, which means little while an
        // error has left some fields at the base's values.
        if (!out_.hasErrors() && !textOverrun_) showWarnings(table);
        // The script is checked only when the project's own text was accepted; scrollText stores
        // it in out_.text as its last step.
        if (!out_.textFile.empty() && !out_.text.bytes.empty()) {
            // With the text itself at fault the reader's overrun is already reported.
            const bool textError = textOverrun_ || std::any_of(out_.findings.begin(), out_.findings.end(), [&](const Finding& f) {
                                       return f.error && f.file == out_.textFile;
                                   });
            // Remembers where the script's findings begin, so that scriptErrors counts these alone
            // and onlyScriptErrors can compare it with the total.
            const size_t before = out_.findings.size();
            appendScriptFindings(out_.findings, *out_.image, out_.textFile, &out_.text, textError);
            out_.scriptErrors = static_cast<int>(std::count_if(out_.findings.begin() + static_cast<std::ptrdiff_t>(before),
                                                               out_.findings.end(), [](const Finding& f) { return f.error; }));
        }
        // The overrun follows from what the text's findings name: after them.
        if (textOverrun_) out_.findings.push_back(std::move(*textOverrun_));
        return std::move(out_);
    }

private:
    std::string projectPath_;
    ProjectInputs& inputs_;
    fs::path dir_;
    ProjectBuild out_;
    // Where each key of the project stands. A key missing here was not given, which is how
    // messages come to say "(as built)".
    std::map<std::string, TextPlace> places_;
    // Set once the tune's file has been read, even if its contents are then refused. It stays
    // empty for music = "" and for a project without music.
    std::string musicFile_;
    // Set as soon as the picture's file is read, so that a picture which does not decode can still
    // be found by followsFromAnError.
    std::string pictureFile_;
    std::optional<Finding> textOverrun_;  // the reader runs off the text: reported after its cause
    std::set<std::string> badKeys_;       // keys with an error: their fields keep the base's values
    // True only after the picture was decoded and stored; it decides whether startingPoint sets
    // neutral colours.
    bool ownPicture_ = false;
    std::array<int, kBuiltInFontCount> fontRows_{};  // 0: not given in this project
    // The place in the tune file of each note, in order. A raw block leaves it empty, as does a
    // tune that comes from the base.
    std::vector<TextPlace> notePlaces_;
    std::array<uint32_t, 256> usage_{};  // pixels of the picture in each colour

    // TOML's own words, or plain ones for a value that lacks its quotes.
    void syntaxError(const std::vector<uint8_t>& bytes, const toml::parse_error& e) {
        // TOML counts lines from 1; the loop below moves `at` to the start of that line, or to
        // npos when the text has fewer lines.
        const int line = static_cast<int>(e.source().begin.line);
        const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        size_t at = 0;
        for (int l = 1; l < line && at != std::string_view::npos; ++l) {
            at = all.find('\n', at);
            if (at != std::string_view::npos) ++at;
        }
        std::string key, value;
        if (at != std::string_view::npos && bareValue(all.substr(at, all.find('\n', at) - at), key, value)) {
            // Tells a bare word given for a number from text that lacks its quotes, so that the
            // advice shows the right form. Three number keys are added by hand: two are options of
            // the reading, and the credit has a handler of its own.
            const bool numeric = std::any_of(settingKeys().begin(), settingKeys().end(),
                                             [&key](const SettingKey& k) { return key == k.name; }) ||
                                 key == "tuneArticulation" || key == "pictureColours" || key == "creditKey";
            // The value is looked for from the start of the line, so its offset plus 1 is the
            // column.
            const size_t column = static_cast<size_t>(all.substr(at).find(value)) + 1;
            const std::string shown = shownName(value);
            const std::string plain = numeric ? key + ": " + shown + " is not a number (write a whole number: " + key + " = 1)"
                                              : key + ": " + shown + " is not in quotes (text and file names go in quotes: " +
                                                    key + " = \"" + shown + "\")";
            error(projectPath_, line, static_cast<int>(column), plain);
            return;
        }
        error(projectPath_, line, static_cast<int>(e.source().begin.column), std::string(e.description()));
    }

    // A project file that is a file of another kind: an error saying what
    // it is and what to do; false when it is no kind known.
    bool notAProject(FileKind kind) {
        if (kind == FileKind::Unknown) return false;
        error(projectPath_, 0, 0,
              fileKindName(kind) + ", not a project: " + notAProjectAdvice(kind, shownName(projectPath_)));
        return true;
    }

    // Goes to `notes`, not `findings`: it tells what was done and has no bearing on hasErrors or
    // on the count of script errors.
    void note(const std::string& file, std::string message) {
        out_.notes.push_back({false, file, 0, 0, {}, std::move(message), {}});
    }
    // Without a file the warning belongs to the project, and its place is looked up from the
    // field, then from the related keys. With a file, `at` is used as given and `field` is not
    // looked at.
    void warning(const std::string& field, const std::vector<std::string>& related, std::string message,
                 std::string file = {}, TextPlace at = {0, 0}) {
        Finding f{false, file.empty() ? projectPath_ : file, at.line, at.column, {}, std::move(message), {}};
        if (file.empty()) {
            bool found = false;
            const TextPlace p = keyPlace(field, related, found);
            f.line = found ? p.line : 0;
            f.column = found ? p.column : 0;
            // The project gives none of the keys concerned, so there is no line to point at; the
            // field's name takes its place.
            if (!found) f.place = field + " (as built)";
        }
        out_.findings.push_back(std::move(f));
    }

    static void setAsBuiltRunTime(IntroImage& m) {
        // Run-time state starts as built whatever the base held.
        IntroImage fresh{};
        // The fields are copied one by one from a record with the built-in settings. A run-time
        // field added to the record needs a line here too, or it keeps what the base held.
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
        // The work buffers are cleared outright and not copied from the fresh record.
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

    // Records the error and returns; the caller decides whether to go on. A line of 0 means that
    // the file as a whole is meant.
    void error(const std::string& file, int line, int column, std::string message, std::string text = {}) {
        out_.findings.push_back({true, file, line, column, {}, std::move(message), std::move(text)});
    }
    void keyError(const toml::node& node, const std::string& key, const std::string& message) {
        // Only the part before the first blank is kept, because validateImage names whole fields.
        // followsFromAnError looks the names up here.
        badKeys_.insert(key.substr(0, key.find(' ')));  // "cycleFirst entry 3": cycleFirst
        const TextPlace p = placeOf(node);
        error(projectPath_, p.line, p.column, key + ": " + message);
    }

    // With the project in demos, "pic.png" becomes demos/pic.png; an absolute path replaces the
    // directory.
    std::string resolve(const std::string& relative) const { return (dir_ / relative).string(); }

    // A file named by a key; false (with an error) when it cannot be read.
    bool readNamed(const toml::node& node, const std::string& key, std::string& path, std::vector<uint8_t>& bytes) {
        const auto* s = node.as_string();
        if (s == nullptr) {
            keyError(node, key, "expected a file name in quotes");
            return false;
        }
        path = resolve(s->get());
        // Listed before the read, so a file that is missing or unreadable is among the sources as
        // well.
        out_.sources.push_back(path);
        if (auto e = inputs_.read(path, kMaxInputBytes, bytes)) {
            // The error stands at the key in the project, where the wrong name can be corrected,
            // and marks the key as bad.
            keyError(node, key, *e);
            return false;
        }
        return true;
    }

    // Keys with a meaning of their own come first, then the plain settings, then run-time state,
    // which is refused by name. What is left is unknown, and the nearest known key is suggested if
    // there is one.
    void handleKey(const std::string& key, const toml::node& node, const toml::table& table) {
        IntroImage& m = *out_.image;
        if (key == "picture") return picture(node, table);
        if (key == "pictureFit" || key == "pictureColours" || key == "pictureDither") {
            // Only the missing picture is reported here; the values are checked in picture().
            if (!table.contains("picture")) keyError(node, key, "has no picture to apply to (give picture = \"FILE\")");
            return;  // read with the picture
        }
        if (key == "scrollText") return scrollText(node);
        if (key == "music") return music(node, table);
        if (key == "musicFormat" || key == "tuneArticulation") return;  // read with music
        if (key == "builtInFonts") return fonts(node);
        if (key == "title") return title(node);
        if (key == "pc") return pc(node);
        if (key == "creditLine" || key == "creditKey") {
            // credit() deals with both keys at once. When both are given it runs for creditLine
            // alone, so its errors are not reported twice.
            if (key == "creditKey" && table.contains("creditLine")) return;  // handled with the line
            return credit(table);
        }
        for (const SettingKey& s : settingKeys()) {
            if (key == s.name) return setting(s, node, m);
        }
        for (const char* f : runTimeFields()) {
            if (key == f) return keyError(node, key, "is run-time state, not a setting; it always starts as built");
        }
        const std::string meant = closestName(key, projectKeys());
        keyError(node, key, meant.empty() ? "unknown key" : "unknown key; did you mean " + meant + "?");
    }

    // Leaves `value` alone and reports the reason when the node is refused. A number with a
    // fraction is refused as well, since the node must be a TOML integer.
    bool number(const toml::node& node, const std::string& key, long lo, long hi, long& value) {
        if (const auto* b = node.as_boolean()) {
            // Only the two on/off settings take true and false.
            if (key != "doubleHeight" && key != "musicEnabled") {
                keyError(node, key, "expected a whole number, not " + std::string(b->get() ? "true" : "false"));
                return false;
            }
            value = b->get() ? 1 : 0;
        } else if (const auto* i = node.as_integer()) {
            // Compared in TOML's own 64 bits before the cast, so that a huge number cannot wrap
            // round into the range.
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

    // A list needs exactly the field's number of entries, while a single number fills them all:
    // cycleMode = 2 sets every slot to 2. A list with a bad entry keeps the entries before it, but
    // the error has marked the key.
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
                // The entry's number is added for the message; keyError strips it again when it
                // marks the key.
                if (!number(*array->get(static_cast<size_t>(i)), key + " entry " + std::to_string(i), s.lo, s.hi, v)) return;
                s.set(m, i, v);
            }
            return;
        }
        long v = 0;
        if (!number(node, key, s.lo, s.hi, v)) return;
        for (int i = 0; i < s.count; ++i) s.set(m, i, v);
    }

    // Reads its options from the table, wherever they stand in the project. Any error returns
    // before the image is touched, so the base's picture and palette stay together.
    void picture(const toml::node& node, const toml::table& table) {
        std::string path;
        std::vector<uint8_t> bytes;
        if (!readNamed(node, "picture", path, bytes)) return;
        pictureFile_ = path;
        PictureOptions options;
        if (const auto* f = table.get("pictureFit")) {
            const auto* fs = f->as_string();
            if (fs != nullptr && fs->get() == "fit") options.fit = PictureFit::Fit;
            else if (fs != nullptr && fs->get() == "fill") options.fit = PictureFit::Fill;
            else if (fs != nullptr && fs->get() == "stretch") options.fit = PictureFit::Stretch;
            else return keyError(*f, "pictureFit", "expected \"fit\", \"fill\" or \"stretch\"");
        }
        if (const auto* c = table.get("pictureColours")) {
            long v = 0;
            // The limits come from the table of options, so this check and any other user of that
            // table agree.
            const ProjectOption& o = projectOption("pictureColours");
            if (!number(*c, o.key, o.lo, o.hi, v)) return;
            options.colours = static_cast<int>(v);
        }
        if (const auto* d = table.get("pictureDither")) {
            // true and false are short for 1 and 0; a whole number is also taken, as value<double>
            // converts it.
            if (const auto* b = d->as_boolean()) {
                options.dither = b->get() ? 1.0 : 0.0;
            } else if (auto v = d->value<double>(); v && *v >= 0.0 && *v <= 1.0) {
                options.dither = *v;
            } else {
                return keyError(*d, "pictureDither", "expected true, false or a number from 0 to 1");
            }
        }
        DecodedPicture decoded;
        if (auto e = inputs_.picture(bytes, fs::path(path).filename().string(), options, decoded)) {
            return error(path, 0, 0, *e);
        }
        ownPicture_ = true;
        // Kept for startingPoint, which needs a colour without pixels for the text.
        usage_ = decoded.usage;
        out_.image->picturePalette = decoded.data.palette;
        out_.image->picturePixels = decoded.data.pixels;
        if (decoded.converted) note(path, decoded.conversion);
        // For a converted picture entry 0 is left out, so the note does not offer the bars' black
        // as a free colour.
        const std::vector<int> unused = decoded.freeEntries();
        if (unused.empty()) {
            note(path, decoded.description + ": every palette entry is used");
        } else {
            note(path, decoded.description + ": " + std::to_string(decoded.coloursUsed()) + " colours used, " +
                           std::to_string(unused.size()) + " entries free (" + entryList(unused) +
                           ") for the text and for palette commands");
        }
    }

    // Runs of three or more are joined: 7, 1, 2, 3, 9, 10 gives "1..3, 7, 9, 10". The list is
    // taken by value because it is sorted here.
    static std::string entryList(std::vector<int> entries) {
        std::sort(entries.begin(), entries.end());
        std::string out;
        for (size_t i = 0; i < entries.size();) {
            size_t j = i;
            while (j + 1 < entries.size() && entries[j + 1] == entries[j] + 1) ++j;
            if (!out.empty()) out += ", ";
            out += std::to_string(entries[i]);
            if (j > i) out += (j == i + 1 ? ", " : "..") + std::to_string(entries[j]);
            i = j + 1;
        }
        return out;
    }

    // A project with its own picture starts from neutral colour settings; a
    // tune given plays unless the project says otherwise.
    void startingPoint(const toml::table& table) {
        IntroImage& m = *out_.image;
        if (ownPicture_) {
            // One of the four keys is enough to keep all of the base's cycling, since the project
            // is then taken to adjust it.
            if (!table.contains("cycleFirst") && !table.contains("cycleLast") && !table.contains("cycleSpeed") &&
                !table.contains("cycleMode")) {
                m.cycleFirst.fill(0);
                m.cycleLast.fill(0);
                m.cycleSpeed.fill(0);
                m.cycleMode.fill(kCycleOff);
            }
            if (!table.contains("glyphColours")) {
                int entry = -1;
                // Searches from the top and stops before entry 0, which is the bars' black in a
                // converted picture. With entries 241 to 255 unused, 255 is taken.
                for (int i = 255; i > 0 && entry < 0; --i) {
                    if (usage_[i] == 0) entry = i;
                }
                if (entry < 0) {
                    warning("glyphColours", {}, "the picture uses all 256 palette entries: none is free for the text, "
                                                "which keeps colour " + std::to_string(m.glyphColours[0]) +
                                                "; give pictureColours or glyphColours");
                } else {
                    m.glyphColours.fill(static_cast<uint8_t>(entry));
                    // No pixel uses this entry, so changing its colour leaves the picture as it
                    // was.
                    for (int c = 0; c < 3; ++c) m.picturePalette[3 * entry + c] = kGlyphLight[c];
                    note(pictureFile_, "the text is drawn in entry " + std::to_string(entry) +
                                           ", set to white (63,63,63)");
                }
            }
        }
        // An explicit musicEnabled wins, also when it is 0; warnTuneNeverStarts then looks for a
        // command in the text.
        if (!musicFile_.empty() && !table.contains("musicEnabled")) m.musicEnabled = 1;
    }

    // What the warning rules look at: the image as made, the project's table,
    // and how many pixels of the picture use each colour.
    struct WarningContext {
        // References into the builder's image and the parsed table: a context is good only for the
        // showWarnings call that makes it.
        const IntroImage& m;
        const toml::table& table;
        std::array<uint32_t, 256> usage{};
        bool cycleGiven = false;  // a cycling setting is in the project
    };
    using WarningRule = void (Builder::*)(const WarningContext&);

    // Settings that will surprise: they are carried out, but likely not meant.
    // Each rule warns of one kind of surprise; they run in this order.
    void showWarnings(const toml::table& table) {
        static constexpr WarningRule kRules[] = {
            &Builder::warnCyclingPicture,  // cycling slots that turn the picture's colours
            &Builder::warnTextColours,     // text colours the band hides or turns
            &Builder::warnFontHeights,     // 16-row fonts read with another height
            &Builder::warnTuneNeverStarts, // a tune with music off and no [M]
            &Builder::warnShortNotes,      // notes shorter than a timer tick
        };
        WarningContext context{*out_.image, table};
        // Counted from the image and not taken from usage_, which is filled only when the project
        // has a picture of its own.
        for (uint8_t px : context.m.picturePixels) ++context.usage[px];
        context.cycleGiven = table.contains("cycleFirst") || table.contains("cycleLast") ||
                             table.contains("cycleSpeed") || table.contains("cycleMode");
        // The rules are member functions reached through pointers, hence the call through `this`.
        // A new rule only needs a line in the list.
        for (WarningRule rule : kRules) (this->*rule)(context);
    }

    // A slot's range runs upward from cycleFirst to cycleLast modulo 256;
    // with both equal, every colour but that one moves.
    static bool cycleCovers(const IntroImage& m, int slot, int c) {
        return cycleRangeMoves(m.cycleFirst[slot], m.cycleLast[slot], static_cast<uint8_t>(c));
    }
    // Words the three cases of a range: 10 to 10 is "every colour but 10", 250 to 5 is "colours
    // 250 to 255 and 0 to 5", and 10 to 20 is given plainly.
    static std::string cycleRange(const IntroImage& m, int slot) {
        const std::string first = std::to_string(m.cycleFirst[slot]), last = std::to_string(m.cycleLast[slot]);
        if (m.cycleFirst[slot] == m.cycleLast[slot]) return "every colour but " + first;
        if (m.cycleFirst[slot] > m.cycleLast[slot]) return "colours " + first + " to 255 and 0 to " + last;
        return "colours " + first + " to " + last;
    }

    void warnCyclingPicture(const WarningContext& context) {
        const IntroImage& m = context.m;
        const auto& usage = context.usage;
        const bool cycleGiven = context.cycleGiven;
        auto covers = [&m](int slot, int c) { return cycleCovers(m, slot, c); };
        auto range = [&m](int slot) { return cycleRange(m, slot); };
        // The base's picture with the base's cycling belongs together and is not warned about.
        if (ownPicture_ || cycleGiven) {
            // Slots with the same range are one warning: a setting given once
            // for all slots warns once.
            std::map<std::pair<int, int>, std::vector<int>> slotsOf;
            std::map<std::pair<int, int>, uint32_t> pixelsOf;
            for (int s = 0; s < kCycleSlots; ++s) {
                if (m.cycleMode[s] == kCycleOff) continue;
                uint32_t pixels = 0;
                // Adds up the pixels in every colour the slot moves; a slot that moves no visible
                // colour is passed over.
                for (int c = 0; c < 256; ++c) pixels += covers(s, c) ? usage[c] : 0;
                if (pixels == 0) continue;
                const std::pair<int, int> key{m.cycleFirst[s], m.cycleLast[s]};
                slotsOf[key].push_back(s);
                // Slots with the same first and last colour move the same colours, so a repeated
                // assignment stores the same count.
                pixelsOf[key] = pixels;
            }
            for (const auto& [key, slots] : slotsOf) {
                // All slots in the group share one range, so the first can stand for them in the
                // text.
                warning("cycleMode", {"cycleFirst", "cycleLast", "cycleSpeed"},
                        (slots.size() == 1 ? "cycling slot " : "cycling slots ") + entryList(slots) +
                            (slots.size() == 1 ? " rotates " : " rotate ") + range(slots.front()) +
                            (key.first == key.second ? " (its first and last colour are equal)" : "") + ", which " +
                            std::to_string(pixelsOf[key]) +
                            " pixels of the picture use: they change colour as it turns (cycleMode " +
                            std::to_string(kCycleOff) + " switches a slot off)");
            }
        }
    }

    void warnTextColours(const WarningContext& context) {
        const IntroImage& m = context.m;
        const toml::table& table = context.table;
        const bool cycleGiven = context.cycleGiven;
        auto covers = [&m](int slot, int c) { return cycleCovers(m, slot, c); };
        auto range = [&m](int slot) { return cycleRange(m, slot); };
        // The text's colours against the band behind it.
        const int top = std::min<int>(m.bandTop, kScreenHeight - 1);
        // The rows looked at run to 33 below the larger of the two settings and are cut at the
        // screen's last row: bandTop 150 and bandBottom 158 give rows 150 to 191.
        const int bottom = std::min<int>(std::max<int>(m.bandBottom, m.bandTop) + 33, kScreenHeight - 1);
        std::array<uint32_t, 256> band{};
        double sum[3] = {0, 0, 0};
        uint32_t bandPixels = 0;
        for (int y = top; y <= bottom; ++y) {
            for (int x = 0; x < kScreenWidth; ++x) {
                const uint8_t c = m.picturePixels[y * kScreenWidth + x];
                ++band[c];
                // Components are masked to 6 bits, so sums, distances and the colours named in
                // messages are all on the scale 0 to 63.
                for (int k = 0; k < 3; ++k) sum[k] += m.picturePalette[3 * c + k] & 63;
                ++bandPixels;
            }
        }
        // On a tie the lowest colour number is taken.
        const int common = static_cast<int>(std::max_element(band.begin(), band.end()) - band.begin());
        // Several glyph entries often share a colour; one flag for each colour makes the checks
        // below name it once.
        std::array<bool, 256> textColour{};
        for (uint8_t c : m.glyphColours) textColour[c] = true;
        // The show as built is made to be read; a project's own choice may not be.
        const bool colourChosen = ownPicture_ || cycleGiven || table.contains("glyphColours");
        // One warning of each kind, naming every text colour it concerns.
        std::vector<int> same, close;
        std::map<int, std::vector<int>> cycling;  // slot -> colours
        // Colour 0 is not judged, and colourChosen in the condition skips the loop for a show
        // whose colours are all the base's.
        for (int c = 1; c < 256 && colourChosen; ++c) {
            if (!textColour[c] || bandPixels == 0) continue;
            // The straight-line distance to the band's average colour. Differences of 6, 6 and 5
            // give 9.8, which counts as close; 6, 6 and 6 give 10.4, which does not.
            double distance = 0;
            for (int k = 0; k < 3; ++k) {
                const double d = (m.picturePalette[3 * c + k] & 63) - sum[k] / bandPixels;
                distance += d * d;
            }
            // The most common colour goes into this list alone, even if it is also near the
            // average.
            if (c == common) same.push_back(c);
            else if (std::sqrt(distance) < 10.0) close.push_back(c);
            for (int s = 0; s < kCycleSlots; ++s) {
                if (m.cycleMode[s] != kCycleOff && covers(s, c)) {
                    cycling[s].push_back(c);
                    // One slot is enough for the warning, so a colour is listed under the first
                    // active slot that moves it.
                    break;
                }
            }
        }
        // Names the colours with their components. Eight are written out; with twelve, the ninth
        // place reads "... (12 in all)".
        auto colourNames = [&](const std::vector<int>& colours) {
            std::string out = colours.size() == 1 ? "text colour " : "text colours ";
            for (size_t i = 0; i < colours.size(); ++i) {
                const int c = colours[i];
                if (i > 0) out += ", ";
                if (i == 8) return out + "... (" + std::to_string(colours.size()) + " in all)";
                out += std::to_string(c) + " (" + std::to_string(m.picturePalette[3 * c] & 63) + "," +
                       std::to_string(m.picturePalette[3 * c + 1] & 63) + "," +
                       std::to_string(m.picturePalette[3 * c + 2] & 63) + ")";
            }
            return out;
        };
        if (!same.empty()) {
            warning("glyphColours", {}, colourNames(same) + " is the band's most common background colour: the text cannot be read there");
        }
        if (!close.empty()) {
            warning("glyphColours", {}, colourNames(close) + (close.size() == 1 ? " is" : " are") +
                                            " close to the band's average background colour: the text is hard to read");
        }
        for (const auto& [slot, colours] : cycling) {
            warning("glyphColours", {}, colourNames(colours) + (colours.size() == 1 ? " lies" : " lie") +
                                            " in cycling slot " + std::to_string(slot) + " (" + range(slot) +
                                            "): the text changes colour as it turns");
        }
    }

    void warnFontHeights(const WarningContext& context) {
        const IntroImage& m = context.m;
        for (int i = 0; i < kBuiltInFontCount; ++i) {
            // List entry 0 is font 3, and fontHeights is indexed by the font's number.
            const int number = i + 3;
            // 0 rows means that this project gave no such font. A 14-row font sits centred in
            // 16-row cells, so with a height of 14 glyph 65 would be read from row 910 although it
            // starts at row 1040.
            if (fontRows_[i] != 0 && fontRows_[i] < 16 && m.fontHeights[number] != 16) {
                warning("fontHeights", {"builtInFonts"},
                        "font " + std::to_string(number) + " is stored in cells of 16 rows but its fontHeights entry is " +
                            std::to_string(m.fontHeights[number]) + ": glyph n is read from row n x " +
                            std::to_string(m.fontHeights[number]) + ", so glyphs come out garbled; set it to 16");
            }
        }
    }

    void warnTuneNeverStarts(const WarningContext& context) {
        const IntroImage& m = context.m;
        const int notes = musicBlockNotes(m);
        bool musicCommand = false;
        for (size_t i = 0; i + 1 < m.scrollText.size() && !musicCommand; ++i) {
            // A "[" straight after another "[" does not open a command here, so "[[M" is not
            // counted. Nothing stands before byte 0, hence the separate test.
            musicCommand = m.scrollText[i] == '[' && m.scrollText[i + 1] == 'M' && (i == 0 || m.scrollText[i - 1] != '[');
        }
        if (notes > 0 && m.musicEnabled == 0 && !musicCommand) {
            warning("musicEnabled", {"music"}, "the tune has " + std::to_string(notes) +
                                                   " notes but music is off and the text has no [M] command to start it");
        }
    }

    void warnShortNotes(const WarningContext& context) {
        const IntroImage& m = context.m;
        const int notes = musicBlockNotes(m);
        constexpr int kShortNotesShown = 8;
        int shortNotes = 0;
        for (int i = 0; i < notes && i < kMaxNotes; ++i) {
            // Each note takes four bytes after the header, with the duration low byte first in the
            // last two: 24 and 0 mean 24/48, half a tick.
            const uint8_t* r = m.musicBlock.data() + kMusicHeaderBytes + 4 * i;
            const int duration = r[2] | (r[3] << 8);
            if (duration >= kTicks48) continue;
            // The count goes on after the eighth warning, so that the line at the end can tell how
            // many were left out.
            if (++shortNotes > kShortNotesShown) continue;
            const std::string what = "note " + std::to_string(i + 1) + " lasts " + std::to_string(duration) +
                                     "/48 of a timer tick: shorter than one tick (1/18.2 s), it " +
                                     (duration == 0 ? "is not heard" : "may not be heard");
            // Where the parser noted the note's place, the warning points into the tune file. For
            // a raw block it names the file alone, and for the base's tune it falls back on the
            // music key.
            if (!musicFile_.empty() && static_cast<size_t>(i) < notePlaces_.size()) {
                warning("", {}, what, musicFile_, notePlaces_[static_cast<size_t>(i)]);
            } else {
                warning("music", {}, what, musicFile_.empty() ? std::string() : musicFile_);
            }
        }
        if (shortNotes > kShortNotesShown) {
            warning("music", {}, std::to_string(shortNotes - kShortNotesShown) +
                                     " more notes are shorter than one timer tick", musicFile_);
        }
    }

    // Reads UTF-8, turns it into code page 437, makes sure of an end marker, checks the length and
    // only then replaces the base's text. Bytes and places must stay equally long, because
    // findings map a byte back to its place by index.
    void scrollText(const toml::node& node) {
        std::string path;
        std::vector<uint8_t> bytes;
        if (!readNamed(node, "scrollText", path, bytes)) return;
        // Set before the text is checked: validate() and followsFromAnError need the name when the
        // text is refused.
        out_.textFile = path;
        Cp437Text text;
        if (auto e = utf8ToCp437(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), text)) {
            return error(path, e->place.line, e->place.column, e->message);
        }
        const uint8_t marker[] = {'[', 'E', 'N', 'D', ']'};
        auto found = std::search(text.bytes.begin(), text.bytes.end(), marker, marker + 5);
        // Taken before the insertion below, which may move the bytes and make `found` invalid.
        const size_t before = static_cast<size_t>(found - text.bytes.begin());
        if (found == text.bytes.end()) {
            text.bytes.insert(text.bytes.end(), marker, marker + 5);
            // The added marker has no place in the file, so its five bytes all point at the end of
            // the text.
            text.places.insert(text.places.end(), 5, text.end);
        }
        if (before > kMaxTextChars) {
            // Index 6995 is the first character that does not fit, so the error points right at
            // it.
            const TextPlace at = text.places[kMaxTextChars];
            return error(path, at.line, at.column,
                         std::to_string(before) + " characters before \"[END]\"; at most 6995 fit");
        }
        // What follows the marker is kept too, so a text can pass the first check and still be too
        // long as a whole.
        if (text.bytes.size() > static_cast<size_t>(kScrollTextBytes)) {
            const TextPlace at = text.places[kScrollTextBytes];
            return error(path, at.line, at.column, "the text is longer than 7000 characters");
        }
        // Cleared first, or the end of a longer base text would remain behind a shorter one.
        out_.image->scrollText.fill(0);
        std::copy(text.bytes.begin(), text.bytes.end(), out_.image->scrollText.begin());
        out_.text = std::move(text);
    }

    void music(const toml::node& node, const toml::table& table) {
        const auto* s = node.as_string();
        if (s == nullptr) return keyError(node, "music", "expected a file name in quotes");
        // An empty name means no tune. musicFile_ stays empty, so startingPoint does not switch
        // the music on.
        if (s->get().empty()) {
            out_.image->musicBlock.fill(0);
            return;
        }
        std::string path;
        std::vector<uint8_t> bytes;
        if (!readNamed(node, "music", path, bytes)) return;
        musicFile_ = path;
        std::string format;
        // An explicit musicFormat wins over the extension; an extension that is not known is read
        // as RTTTL.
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
        // A sound, a MIDI file or anything else of a known kind is named as
        // such, not by where the tune's parser gives up on it.
        if (const FileKind kind = fileKindOf(bytes); kind != FileKind::Unknown && format != "raw") {
            return error(path, 0, 0,
                         fileKindName(kind) + ", not a tune: music takes an RTTTL ring tone, a note list (.notes) or "
                                              "a raw 10000-byte block (.bin, .raw; docs/authoring.md)");
        }
        long articulation = kDefaultArticulation;
        // Checked for a raw block as well, though only the two text formats use it.
        if (const auto* a = table.get("tuneArticulation")) {
            const ProjectOption& o = projectOption("tuneArticulation");
            if (!number(*a, o.key, o.lo, o.hi, articulation)) return;
        }
        if (format == "raw") {
            // A raw block is copied as it is, so the size must match exactly; no parser looks at
            // it.
            if (bytes.size() != static_cast<size_t>(kMusicBlockBytes)) {
                return error(path, 0, 0, std::to_string(bytes.size()) + " bytes; a raw music block has 10000");
            }
            std::copy(bytes.begin(), bytes.end(), out_.image->musicBlock.begin());
            return;
        }
        // Parsed into a block of its own, so a tune with an error leaves the base's music whole.
        MusicBlock block{};
        const auto e = inputs_.tune(bytes, format, static_cast<int>(articulation), block, notePlaces_);
        if (e) return error(path, e->place.line, e->place.column, e->message);
        out_.image->musicBlock = block;
    }

    // Entry 0 is font 3. A list shorter than five leaves the remaining fonts as in the base. A
    // mistake in how an entry is written ends the work, while a file that cannot be read or
    // decoded is reported and the next entry is tried.
    void fonts(const toml::node& node) {
        const auto* list = node.as_array();
        if (list == nullptr) return keyError(node, "builtInFonts", "expected a list of up to five file names");
        if (list->size() > static_cast<size_t>(kBuiltInFontCount)) {
            return keyError(node, "builtInFonts", std::to_string(list->size()) + " fonts; at most five (fonts 3 to 7)");
        }
        for (size_t i = 0; i < list->size(); ++i) {
            const toml::node* entry = list->get(i);
            uint8_t* dest = out_.image->builtInFonts.data() + i * kBuiltInFontBytes;
            const int number = static_cast<int>(i) + 3;
            // The key must stay the first word: keyError marks what stands before the first blank
            // as bad.
            const std::string key = "builtInFonts entry " + std::to_string(i) + " (font " + std::to_string(number) + ")";
            // An entry is a file name, or { file = "...", format = "raw" | "psf" }.
            FontFormat format = FontFormat::Any;
            bool declared = false;
            if (const auto* t = entry->as_table()) {
                const toml::node* file = t->get("file");
                if (file == nullptr) return keyError(*entry, key, "a font table needs file = \"NAME\"");
                if (const auto* f = t->get("format")) {
                    const auto* fs = f->as_string();
                    if (fs != nullptr && fs->get() == "raw") format = FontFormat::Raw;
                    else if (fs != nullptr && fs->get() == "psf") format = FontFormat::Psf;
                    else return keyError(*f, key, "format: expected \"raw\" or \"psf\"");
                    declared = true;
                }
                for (auto&& [k, v] : *t) {
                    if (k.str() != "file" && k.str() != "format") return keyError(v, key, "unknown key " + std::string(k.str()));
                }
                // From here both forms of an entry are the same: a node that should hold the file
                // name.
                entry = file;
            }
            const auto* s = entry->as_string();
            // An empty name clears the font; unpackedFiles writes one for a font whose bytes are
            // all zero.
            if (s != nullptr && s->get().empty()) {
                std::memset(dest, 0, kBuiltInFontBytes);
                continue;
            }
            std::string path;
            std::vector<uint8_t> bytes;
            if (!readNamed(*entry, key, path, bytes)) continue;
            // The name decides the format only where the entry does not state it.
            if (!declared) format = fontFormatFromName(path);
            FontFile font;
            if (auto e = inputs_.font(bytes, format, font)) {
                error(path, 0, 0, *e);
                continue;
            }
            // Copies a full font whatever its number of rows, so the decoder has to deliver cells
            // of that size.
            std::memcpy(dest, font.cells.data(), kBuiltInFontBytes);
            if (font.rows < 16) {
                note(path, font.kind + ": glyphs of " + std::to_string(font.rows) +
                               " rows centred in the 16-row cells (fontHeights entry " + std::to_string(number) +
                               " stays 16)");
            }
            // Remembered for warnFontHeights, which compares it with the height that is set.
            fontRows_[i] = font.rows;
            if (!font.missing.empty()) {
                std::string codes;
                // Names at most 24 of the missing characters, each by its code and as a character,
                // so that a sparse font does not flood the message.
                for (size_t k = 0; k < font.missing.size() && k < 24; ++k) {
                    std::string ch;
                    utf8Append(ch, cp437ToUnicode(font.missing[k]));
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "%02Xh", font.missing[k]);
                    codes += (k ? ", " : "") + std::string(hex) + " " + ch;
                }
                if (font.missing.size() > 24) codes += ", ...";
                out_.findings.push_back({false, path, 0, 0, {},
                                         "the font lacks " + std::to_string(font.missing.size()) +
                                             " code page 437 characters (drawn blank): " + codes,
                                         {}});
            }
        }
    }

    void title(const toml::node& node) {
        const auto* s = node.as_string();
        if (s == nullptr) return keyError(node, "title", "expected text in quotes");
        const std::string& text = s->get();
        // The limit is on bytes and not characters: 40 letters of two bytes each make 80 and are
        // refused.
        if (text.size() > static_cast<size_t>(kTitleBytes)) {
            return keyError(node, "title", std::to_string(text.size()) + " bytes of UTF-8; at most 64 fit");
        }
        // Works byte by byte. The bytes of characters beyond ASCII are 0x80 or more and pass.
        for (unsigned char c : text) {
            if (c < 0x20 || c == 0x7F) return keyError(node, "title", "control characters cannot be shown in a title");
        }
        setShowTitle(*out_.image, text);
    }

    // The PC the players pace the show on (machine/pc_profiles.hpp).
    void pc(const toml::node& node) {
        const auto* s = node.as_string();
        if (s == nullptr) return keyError(node, "pc", "expected a PC's name in quotes");
        const std::string& name = s->get();
        if (name.size() > static_cast<size_t>(kPcNameBytes) || !pcProfile(name)) {
            return keyError(node, "pc", "not a PC; one of " + pcNames());
        }
        setShowPc(*out_.image, name);
    }

    // The image holds the line XORed with the key. It is decoded, replaced if the project gives a
    // line, and encoded again, so either key can be given without the other.
    void credit(const toml::table& table) {
        IntroImage& m = *out_.image;
        uint8_t key = m.creditKey;
        if (const auto* k = table.get("creditKey")) {
            long v = 0;
            if (!number(*k, "creditKey", 0, 255, v)) return;
            key = static_cast<uint8_t>(v);
        }
        std::array<uint8_t, kCreditBytes> plain{};
        // Uses the old key, before any change: a project that gives only creditKey keeps the words
        // and changes just their encoding. With key 0x55, "A" (0x41) is stored as 0x14, and 0x14 ^
        // 0x55 gives 0x41 back.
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
                // A shorter line is filled up with blanks to its full length.
                plain.fill(' ');
                std::copy(text.bytes.begin(), text.bytes.end(), plain.begin());
            } else if (const auto* list = line->as_array()) {
                // The form for bytes that text cannot express; it must be complete, as nothing is
                // filled in.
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
        // Key and line are stored together, after the last check. Changing one alone would make
        // the line decode to something else.
        m.creditKey = key;
        for (int i = 0; i < kCreditBytes; ++i) m.creditLine[i] = static_cast<uint8_t>(plain[i] ^ key);
    }

    // Tries the field's own key and then the related ones in their order. With none of them in the
    // project, `found` is false and the place returned means nothing.
    TextPlace keyPlace(const std::string& field, const std::vector<std::string>& related, bool& found) const {
        found = true;
        if (auto it = places_.find(field); it != places_.end()) return it->second;
        for (const auto& r : related) {
            if (auto it = places_.find(r); it != places_.end()) return it->second;
        }
        found = false;
        return {};
    }

    bool hasErrorIn(const std::string& file) const {
        // An empty name stands for a file the project did not give, and so matches no finding.
        return !file.empty() && std::any_of(out_.findings.begin(), out_.findings.end(),
                                            [&file](const Finding& f) { return f.error && f.file == file; });
    }

    // A problem that follows from an error already reported (a key whose
    // value was refused, a file that could not be read) is not reported again.
    bool followsFromAnError(const ImageProblem& p) const {
        // The field itself or any value it was compared with may be the refused one; either way
        // the project's author first has that error to correct.
        if (badKeys_.count(p.field) != 0) return true;
        for (const std::string& r : p.related) {
            if (badKeys_.count(r) != 0) return true;
        }
        if (p.field == "scrollText") return badKeys_.count("scrollText") != 0 || hasErrorIn(out_.textFile);
        // The validator names fields of the record, while the project uses the keys "music" and
        // "picture", so these are translated by hand.
        if (p.field == "musicBlock") return badKeys_.count("music") != 0 || hasErrorIn(musicFile_);
        if (p.field == "picturePalette") return badKeys_.count("picture") != 0 || hasErrorIn(pictureFile_);
        return false;
    }

    // "bandTop 170 is not below bandY 158": a value the project does not set
    // is marked "bandY 158 (as built)".
    std::string withValuesNamed(const ImageProblem& p) const {
        std::string message = p.message;
        std::vector<std::string> fields = p.related;
        fields.insert(fields.begin(), p.field);
        for (const std::string& name : fields) {
            // Values the project gives itself need no mark.
            if (places_.count(name) != 0) continue;
            // The blank after the name keeps a name from matching the beginning of a longer one.
            const size_t at = message.find(name + " ");
            if (at == std::string::npos) continue;
            size_t end = at + name.size() + 1;
            while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end]))) ++end;
            // Marks the field only if digits follow its name. In "bandY 158" the insertion point
            // is just behind the 8.
            if (end > at + name.size() + 1) message.insert(end, " (as built)");
        }
        return message;
    }

    void validate() {
        // Each problem is taken as a copy, because its message is changed before it is reported.
        for (ImageProblem p : validateImage(*out_.image)) {
            if (followsFromAnError(p)) continue;
            p.message = withValuesNamed(p);
            if (p.field == "scrollText" && !out_.textFile.empty()) {
                // A byte beyond the converted text lies in the zero fill behind it; the end of the
                // text is the nearest place to show.
                const TextPlace at = p.textByte < out_.text.places.size() ? out_.text.places[p.textByte] : out_.text.end;
                // Held back, not added: run() appends it after the script's findings, which tend
                // to name the cause.
                textOverrun_ = Finding{true, out_.textFile, at.line, at.column, {}, p.message, {}};
            } else if (p.field == "musicBlock" && !musicFile_.empty()) {
                error(musicFile_, 0, 0, p.message);
            } else if (p.field == "picturePalette" && !pictureFile_.empty()) {
                error(pictureFile_, 0, 0, p.message);
            } else {
                bool found = false;
                const TextPlace at = keyPlace(p.field, p.related, found);
                // A problem between values that all come from the base has no line, so the field's
                // name is given as the place.
                Finding f{true, projectPath_, found ? at.line : 0, found ? at.column : 0,
                          found ? std::string() : p.field + " (as built)", p.message, {}};
                out_.findings.push_back(std::move(f));
            }
        }
    }

};

// Puts a backslash before quotes and backslashes, so that a"b becomes "a\"b". Used for the values
// of a written project and for the command shown in a finding.
std::string tomlString(const std::string& utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Scans the image's text and adds what it finds to `out`. With `places` a finding points into the
// text file; without them the text counts as a single line, where byte 12 is column 13.
void appendScriptFindings(std::vector<Finding>& out, const IntroImage& image, const std::string& file,
                          const Cp437Text* places, bool skipOverrun) {
    const ScriptScan scan = scanScript(image.scrollText.data(), image.scrollText.size(), image);
    for (const ScriptFinding& s : scan.findings) {
        // All of these must hold for a finding to be dropped as an overrun reported elsewhere. The
        // last test relies on the wording of the scanner's message, so the two have to be changed
        // together.
        if (skipOverrun && !scan.reachesEnd && s.end >= image.scrollText.size() &&
            s.message.find("runs past the end") != std::string::npos) {
            continue;
        }
        Finding f;
        f.error = s.error;
        f.file = file;
        if (places != nullptr) {
            // An offset past the converted text falls back on its end.
            const TextPlace at = s.start < places->places.size() ? places->places[s.start] : places->end;
            f.line = at.line;
            f.column = at.column;
        } else {
            f.line = 1;
            f.column = static_cast<int>(s.start) + 1;
            f.place = "scrollText byte " + std::to_string(s.start);
        }
        f.message = s.message;
        // The command itself is quoted with the finding, so the reader need not count to the
        // column.
        f.text = commandText(image.scrollText.data(), image.scrollText.size(), s.start, s.end);
        out.push_back(std::move(f));
    }
}

bool ProjectBuild::hasErrors() const {
    return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.error; });
}

// Also true when there are no errors at all, as both counts are then 0. An overrun added at the
// end of run() is not in scriptErrors and makes this false.
bool ProjectBuild::onlyScriptErrors() const {
    return std::count_if(findings.begin(), findings.end(), [](const Finding& f) { return f.error; }) == scriptErrors;
}

std::string formatNote(const Finding& n) { return shownName(n.file) + ": note: " + n.message; }

// Gives for example "show.toml:3:1: error: ...". The position is left out when the line is 0, and
// place and text when they are empty.
std::string formatFinding(const Finding& f) {
    std::string out = shownName(f.file);
    if (f.line > 0) out += ":" + std::to_string(f.line) + ":" + std::to_string(f.column);
    if (!f.place.empty()) out += ": " + f.place;
    out += f.error ? ": error: " : ": warning: ";
    out += f.message;
    if (!f.text.empty()) out += ": " + tomlString(f.text);
    return out;
}

std::optional<std::string> ProjectInputs::read(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out) {
    return readWholeFile(path, maxBytes, out);
}

std::optional<std::string> ProjectInputs::picture(const std::vector<uint8_t>& bytes, const std::string& name,
                                                  const PictureOptions& options, DecodedPicture& out) {
    return decodePicture(bytes, name, options, out);
}

std::optional<std::string> ProjectInputs::font(const std::vector<uint8_t>& bytes, FontFormat format, FontFile& out) {
    return decodeFontFile(bytes, format, out);
}

// Any format other than "notes" is parsed as RTTTL; music() handles "raw" itself and does not call
// this for it.
std::optional<TuneError> ProjectInputs::tune(const std::vector<uint8_t>& bytes, const std::string& format,
                                             int articulation, MusicBlock& out, std::vector<TextPlace>& notePlaces) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return format == "notes" ? parseNoteList(text, articulation, out, &notePlaces)
                             : parseRtttl(text, articulation, out, &notePlaces);
}

std::shared_ptr<const ProjectSettings> ProjectInputs::settings(const std::string& path, const std::vector<uint8_t>& bytes) {
    auto out = std::make_shared<ProjectSettings>();
    // Turns the parser's exception into a value, so that run() can explain the error in its own
    // words; the path serves as the source's name.
    try {
        out->table = toml::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path);
    } catch (const toml::parse_error& e) {
        out->error = e;
    }
    return out;
}

ProjectBuild buildProject(const std::string& projectPath, const IntroImage& base,
                          const std::vector<uint8_t>* projectBytes, ProjectInputs* inputs) {
    // Used when the caller brings no inputs. Builder keeps a reference, so the object has to live
    // until run() returns.
    ProjectInputs plain;
    return Builder(projectPath, base, inputs != nullptr ? *inputs : plain).run(projectBytes);
}

// The reverse of buildProject: writes each part of the image in a form that the handlers above
// read back. show.toml is built up along the way and added last, once the names of the other files
// are known.
std::optional<std::string> unpackedFiles(const IntroImage& m, std::vector<FolderFile>& files) {
    files.clear();

    std::ostringstream toml;
    toml << "# A Retrace project (docs/authoring.md).\n";
    toml << "title = " << tomlString(showTitle(m)) << "\n";
    // An image that names no PC gets no pc line.
    if (!showPc(m).empty()) toml << "pc = " << tomlString(showPc(m)) << "\n";
    PictureData picture;
    picture.palette = m.picturePalette;
    picture.pixels = m.picturePixels;
    const std::vector<uint8_t> png = encodePicturePng(picture);
    if (png.empty()) return std::string("picture.png: cannot encode the picture");
    files.push_back({"picture.png", png});
    toml << "picture = \"picture.png\"\n";

    // Only the zeros at the end are cut, which scrollText puts back when it fills the field.
    size_t last = m.scrollText.size();
    while (last > 0 && m.scrollText[last - 1] == 0) --last;
    const std::string text = cp437ToUtf8(m.scrollText.data(), last);
    files.push_back({"text.txt", std::vector<uint8_t>(text.begin(), text.end())});
    toml << "scrollText = \"text.txt\"\n";

    const std::string notes = noteListFromBlock(m.musicBlock);
    // Tested before the notes, because an all-zero block needs no file: music() turns the empty
    // name into the same zeros.
    if (std::all_of(m.musicBlock.begin(), m.musicBlock.end(), [](uint8_t b) { return b == 0; })) {
        toml << "music = \"\"  # no tune\n";
    } else if (!notes.empty()) {
        files.push_back({"tune.notes", std::vector<uint8_t>(notes.begin(), notes.end())});
        toml << "music = \"tune.notes\"\n";
    } else {
        // Bytes a note list cannot hold: the block as it is.
        files.push_back({"music.bin", std::vector<uint8_t>(m.musicBlock.begin(), m.musicBlock.end())});
        toml << "music = \"music.bin\"\n";
    }

    toml << "builtInFonts = [";
    for (int f = 0; f < kBuiltInFontCount; ++f) {
        const uint8_t* glyphs = m.builtInFonts.data() + f * kBuiltInFontBytes;
        std::string name;
        // A font of zeros is written as an empty name, which keeps the positions of the fonts
        // after it in the list.
        if (std::any_of(glyphs, glyphs + kBuiltInFontBytes, [](uint8_t b) { return b != 0; })) {
            name = "font" + std::to_string(f + 3) + ".bin";
            files.push_back({name, std::vector<uint8_t>(glyphs, glyphs + kBuiltInFontBytes)});
        }
        toml << (f ? ", " : "") << tomlString(name);
    }
    toml << "]\n";

    std::array<uint8_t, kCreditBytes> plain{};
    for (int i = 0; i < kCreditBytes; ++i) plain[i] = static_cast<uint8_t>(m.creditLine[i] ^ m.creditKey);
    // A line with a zero byte in it is written as 64 numbers, the form credit() takes byte for
    // byte; any other becomes readable text.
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
        // One number stands for the whole list, as setting() spreads it over every entry. Lists of
        // up to 16 are written out even when all entries are equal.
        if (same && s.count > 16) {
            toml << s.get(m, 0) << "  # every entry\n";
            continue;
        }
        toml << "[";
        for (int i = 0; i < s.count; ++i) {
            // Breaks the line after every 16 entries.
            if (i > 0) toml << (i % 16 == 0 ? ",\n    " : ", ");
            toml << s.get(m, i);
        }
        toml << "]\n";
    }
    const std::string project = toml.str();
    files.push_back({"show.toml", std::vector<uint8_t>(project.begin(), project.end())});
    return std::nullopt;
}

// Everything is prepared in memory first, so a picture that cannot be encoded stops the work
// before the folder is touched. That error gets the directory in front of it, as in
// show/picture.png: cannot encode the picture.
std::optional<std::string> unpackImage(const IntroImage& m, const std::string& dirName) {
    std::vector<FolderFile> files;  // written together at the end, all or none
    if (auto e = unpackedFiles(m, files)) return (fs::path(dirName) / *e).string();
    return writeFolderAtomic(dirName, files);
}

}  // namespace retrace

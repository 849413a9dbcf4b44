// SPDX-License-Identifier: GPL-3.0-or-later
// Projects: a TOML file naming a picture, a scroll text, a tune, fonts, the
// credit line and settings (docs/authoring.md), packed into an image, and
// images written back as projects.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authoring/font_file.hpp"
#include "authoring/text_codec.hpp"
#include "authoring/tune.hpp"
#include "image/intro_image.hpp"

namespace retrace {

// One message about a project or an image, with where it points.
struct Finding {
    bool error = true;  // false: a warning
    std::string file;
    int line = 0;       // 0: no line (a file as a whole or a binary place)
    int column = 0;
    std::string place;  // a field name or byte offset, when there is no line
    std::string message;
    std::string text;   // the construct at fault, when there is one
};
// "file:line:column: error: message: "text"".
std::string formatFinding(const Finding& f);

struct ProjectBuild {
    std::unique_ptr<IntroImage> image;  // always set; valid when no errors
    std::vector<Finding> findings;      // errors and warnings found while building and checking
    std::vector<Finding> notes;         // what was done to the sources (a picture converted, ...)
    std::string textFile;               // the scroll text's file ("" if the project has none)
    Cp437Text text;                     // the converted text with source places
    std::vector<std::string> sources;   // the project file and every file it names
    // Of the errors, those of the scroll text's commands. The player reads
    // such a text in its own defined way, so an image with them can still be
    // written (pack --force; an image unpacked from one packs back the same).
    int scriptErrors = 0;
    bool hasErrors() const;
    bool onlyScriptErrors() const;
};

struct PictureOptions;
struct DecodedPicture;

// The project file as the TOML reader read it (its table, or where and why
// it gave up), made by ProjectInputs::settings.
struct ProjectSettings;

// How a build reads its files and makes what it takes from them: by default
// each file through readWholeFile and everything made anew every time. play
// --watch reads regular files only and keeps the last conversion; the studio
// keeps each file's product for the bytes it came from.
class ProjectInputs {
public:
    virtual ~ProjectInputs() = default;
    // An error names the file.
    virtual std::optional<std::string> read(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out);
    // As decodePicture (authoring/picture.hpp).
    virtual std::optional<std::string> picture(const std::vector<uint8_t>& bytes, const std::string& name,
                                               const PictureOptions& options, DecodedPicture& out);
    // As decodeFontFile (authoring/font_file.hpp).
    virtual std::optional<std::string> font(const std::vector<uint8_t>& bytes, FontFormat format, FontFile& out);
    // As parseRtttl (format "rtttl") or parseNoteList ("notes") of
    // authoring/tune.hpp, the notes' places in notePlaces.
    virtual std::optional<TuneError> tune(const std::vector<uint8_t>& bytes, const std::string& format, int articulation,
                                          MusicBlock& out, std::vector<TextPlace>& notePlaces);
    // The project file `path` of these bytes, read as TOML.
    virtual std::shared_ptr<const ProjectSettings> settings(const std::string& path, const std::vector<uint8_t>& bytes);
};

// Builds the image a project describes; what the project omits is taken
// from `base` (the show as built). Every problem is collected, and the
// finished image is checked against every valid range.
// projectBytes: the project file's bytes when they were already read (a
// stream cannot be read twice); otherwise the file is read.
ProjectBuild buildProject(const std::string& projectPath, const IntroImage& base,
                          const std::vector<uint8_t>* projectBytes = nullptr, ProjectInputs* inputs = nullptr);

// The scroll-text findings of an image: at places in the text file when
// `places` is given, else at bytes of the text area (one line).
void appendScriptFindings(std::vector<Finding>& out, const IntroImage& image, const std::string& file,
                          const Cp437Text* places, bool skipOverrun);

// "file: note: message".
std::string formatNote(const Finding& note);

// Writes an image back as a project in `dir` (created if missing): show.toml,
// picture.png, text.txt, the tune (tune.notes, or music.bin when a note list
// cannot hold its bytes) and font files when they are not all zero. Only
// these files, only inside dir. Gives an error message.
std::optional<std::string> unpackImage(const IntroImage& image, const std::string& dir);

struct FolderFile;
// The files unpackImage writes, in memory. An error names the file.
std::optional<std::string> unpackedFiles(const IntroImage& image, std::vector<FolderFile>& files);

}  // namespace retrace

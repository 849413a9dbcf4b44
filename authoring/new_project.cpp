// SPDX-License-Identifier: GPL-3.0-or-later
#include "authoring/new_project.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "files/file_util.hpp"
#include "authoring/picture.hpp"
#include "authoring/png_picture.hpp"
#include "image/image_file.hpp"

namespace retrace {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxPictureFileBytes = 32 << 20;  // as any file a project names

// A sunset: sky in entries 1 to 50, the sun in 51, dark ground from row 150
// (where the band runs) in 52. Entries 53 to 255 are left free.
PictureData sunset() {
    // Palette components run from 0 to 63, as the VGA's do. Pixels are palette indices, row by
    // row.
    PictureData p;
    constexpr int kSkyRows = 150, kSkyColours = 50;
    for (int i = 0; i < kSkyColours; ++i) {
        // Runs from exactly 0 at the top of the sky to exactly 1 at the horizon, hence the
        // division by 49. Red climbs from 4 to 63 and green from 6 to 32 while blue falls from 28
        // to 10.
        const double t = static_cast<double>(i) / (kSkyColours - 1);
        p.palette[3 * (i + 1)] = static_cast<uint8_t>(std::lround(4 + 59 * t));
        p.palette[3 * (i + 1) + 1] = static_cast<uint8_t>(std::lround(6 + 26 * t));
        p.palette[3 * (i + 1) + 2] = static_cast<uint8_t>(std::lround(28 - 18 * t));
    }
    const uint8_t sun[3] = {63, 56, 24}, ground[3] = {3, 6, 10};
    for (int c = 0; c < 3; ++c) {
        p.palette[3 * 51 + c] = sun[c];
        p.palette[3 * 52 + c] = ground[c];
    }
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            uint8_t colour = 52;
            if (y < kSkyRows) {
                // Three rows share a colour: rows 0 to 2 get entry 1, and rows 147 to 149 get
                // entry 50. The product is taken before the integer division, since 50 / 150 alone
                // would be 0.
                colour = static_cast<uint8_t>(1 + y * kSkyColours / kSkyRows);
                // Pixels are 5/6 as wide as high on the 4:3 screen: the sun is
                // drawn 6/5 wider in pixels to look round.
                const double dx = (x - 160) / 1.2, dy = y - 120;
                // The radius is 40 rows, or 48 pixels across. Centred on row 120 the disc would
                // reach row 159, but this test runs for sky rows only, so the ground cuts it off
                // at row 150 like a setting sun.
                if (dx * dx + dy * dy < 40.0 * 40.0) colour = 51;
            }
            p.pixels[y * kScreenWidth + x] = colour;
        }
    }
    return p;
}

// Every command shown does what its words say with the settings as built
// (a step of 4 pixels a frame, the text in entry 255).
const char kText[] =
    "Welcome to your first show!   This text is text.txt: edit it and the window "
    "shows it again at once.   Commands stand in square brackets: [Ts 0]half as fast, "
    "[Ts 2]twice as fast, [Ts 1]and the usual speed again.   [Pc 255,63,63,0]The text's colour, "
    "palette entry 255, is yellow now, [Pc 255,63,63,63]and white again.   [Sw 50]A pause of half "
    "a second...   The tune is tune.rtttl, a ring tone.   The picture is picture.png: put your own "
    "photo there, any size.   docs/scroller.md lists every command.          ";

// The header's defaults make a bare c an eighth note in octave 5; a leading 4 makes a quarter, a
// trailing 6 picks octave 6, and p is a rest.
const char kTune[] = "Start:d=8,o=5,b=140:c,e,g,c6,4p,g,e,4c,4p,d,f,a,d6,4p,a,f,4d,2p\n";

const char kProject[] = R"(# A Retrace project (docs/authoring.md). Every key is optional; what is left
# out keeps its value from the show as built. File names are relative to
# this file.

# The show's name: the window's title, the web page's and the program's.
title = "My first show"

# The picture: PNG, JPEG, GIF or BMP of any size. An indexed 320x200 PNG is
# taken as it is; anything else is fitted into 320x200 as the 4:3 screen
# shows it and reduced to a palette.
picture = "picture.png"
# pictureFit = "fit"        # "fit" (bars in colour 0), "fill" (cut) or "stretch"
# pictureColours = 240      # palette entries for the picture (1..255); the rest stay free
# pictureDither = true      # true, false, or 0 to 1

# The scroll text (UTF-8) with its commands in square brackets
# (docs/scroller.md lists them).
scrollText = "text.txt"

# The tune: RTTTL, a .notes list, or a raw .bin block; "" for none.
music = "tune.rtttl"
# musicFormat = "rtttl"     # "rtttl", "notes" or "raw"; without it the extension decides
# musicEnabled = 1          # a tune given plays; 0 keeps it silent until [M 1]
# tuneArticulation = 1      # 0..10: a note of n ticks sounds floor(n x (10 - a) / 10) ticks, at least 1

# The line left on the text screen when the show ends (64 characters).
creditLine = "My first show - made with Retrace"
# creditKey = 0x5A          # 0..255: the line is stored XOR this key

# Fonts 3 to 7: raw 4096-byte files, or PSF console fonts 8 pixels wide.
# builtInFonts = ["myfont.psf"]   # or [{ file = "myfont.bin", format = "raw" }]
# fontNumber = 2            # 0..2 the VGA ROM fonts (8x8, 8x14, 8x16), 3..7 built-in
# fontRomSelectors = [3, 2, 6, 0, 0, 0, 0, 0]   # 0: the font number uses builtInFonts
# fontHeights = [8, 14, 16, 16, 16, 16, 16, 16] # rows per glyph of each font number
# doubleHeight = 0          # 1 draws every font row twice (fonts of up to 16 rows)

# With its own picture a project starts with no palette cycling and the text
# in a free palette entry set to white; these keys change that.
# glyphColours = 255        # the text's colour (one entry, or a list of 256)
# cycleFirst = 1            # palette cycling: 16 slots
# cycleLast = 50
# cycleSpeed = 2            # frames per step
# cycleMode = [0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2]   # 2: off

# The band the text scrolls through.
# bandTop = 157
# bandBottom = 165
# bandY = 158               # the band's first row (bandTop < bandY < bandBottom)
# bandMotion = 4            # 0 lets the band bounce between bandTop and bandBottom
# clipLeft = 0              # the text is drawn between columns clipLeft and clipRight
# clipRight = 319
# maskColours = 277         # 8 entries, as built
# scrollStep = 4            # pixels a frame: 2, 4 or 8 ([Ts 0], [Ts 1], [Ts 2] in the text)

# The transitions at the start, into the picture and at the end.
# startTransition = 1
# introTransition = 9
# exitTransition = 10
)";

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The text with every "picture.png" naming the picture's file instead.
std::string naming(std::string text, const std::string& pictureName) {
    const std::string from = "picture.png";
    // The search resumes after the inserted name, not inside it. With "my picture.png" as the new
    // name, searching again from the same place would find the old name within the new one and
    // never end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + pictureName.size())) {
        text.replace(at, from.size(), pictureName);
    }
    return text;
}

// A TOML basic string's content: quotes, backslashes and control characters escaped.
std::string tomlEscaped(const std::string& text) {
    // Bytes from 0x80 up pass through unchanged, so UTF-8 names survive. A name such as a"b.png
    // becomes a\"b.png.
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

// The picture file given to new: its bytes, and the name it gets in the
// project (picture.jpg for a JPEG...). Refused unless it decodes.
std::optional<std::string> readGivenPicture(const std::string& path, std::vector<uint8_t>& bytes, std::string& name,
                                            bool decode) {
    if (auto e = readRegularFile(path, kMaxPictureFileBytes, bytes)) return e;
    // The kind comes from the content, not the extension, so a JPEG called photo.png ends up as
    // picture.jpg.
    const std::string kind = pictureKind(bytes.data(), bytes.size());
    if (kind.empty()) return shownName(path) + ": not a picture (PNG, JPEG, GIF or BMP)";
    DecodedPicture decoded;
    if (decode) {
        // The decoded pixels are dropped: this is only a test, and the project keeps the file's
        // original bytes. With decode false just the kind is checked, and the caller must find
        // decoding errors later.
        if (auto e = decodePicture(bytes, path, PictureOptions{}, decoded)) return shownName(path) + ": " + *e;
    }
    std::string ext = kind == "JPEG" ? "jpg" : kind;
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    name = "picture." + ext;
    return std::nullopt;
}

// The content of a new project before it is written, listed or built. The default picture name
// belongs to the drawn sunset; readGivenPicture replaces it.
struct ProjectFiles {
    std::vector<uint8_t> picture;
    std::string pictureName = "picture.png";
    std::string text, tune, project;
};

// Fills out without writing to disk, which lets callers find errors before they create anything.
// An empty picturePath selects the sunset.
std::optional<std::string> projectFiles(const std::string& picturePath, ProjectFiles& out, bool decode = true) {
    if (picturePath.empty()) {
        out.picture = encodePicturePng(sunset());
        if (out.picture.empty()) return std::string("cannot encode the picture");
    } else if (auto e = readGivenPicture(picturePath, out.picture, out.pictureName, decode)) {
        return e;
    }
    // The array's size includes the terminating NUL, which must not end up in the files; hence the
    // minus 1 here and below.
    out.text = naming(std::string(kText, sizeof kText - 1), out.pictureName);
    out.tune.assign(kTune, sizeof kTune - 1);
    out.project = naming(std::string(kProject, sizeof kProject - 1), tomlEscaped(out.pictureName));
    return std::nullopt;
}

// A new project's text and tune served from memory; every other file (the
// picture) read as usual.
class InMemoryProject : public ProjectInputs {
public:
    // Keeps a reference to files, which must outlive this object.
    InMemoryProject(fs::path dir, const ProjectFiles& files) : dir_(std::move(dir)), files_(files) {}
    std::optional<std::string> read(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out) override {
        // The whole path is compared as a string, so dir_ must be the same directory, spelled the
        // same way, as the one of the project path given to buildProject. Otherwise the read falls
        // through to the disk.
        if (path == (dir_ / "text.txt").string()) return out = bytesOf(files_.text), std::nullopt;
        if (path == (dir_ / "tune.rtttl").string()) return out = bytesOf(files_.tune), std::nullopt;
        return ProjectInputs::read(path, maxBytes, out);
    }

private:
    fs::path dir_;
    const ProjectFiles& files_;
};

}  // namespace

// Gives the sunset project as names and bytes in memory. On failure out is left as it was.
std::optional<std::string> newProjectFiles(std::vector<FolderFile>& out) {
    ProjectFiles files;
    if (auto e = projectFiles({}, files)) return e;
    out = {{"show.toml", bytesOf(files.project)},
           {files.pictureName, files.picture},
           {"text.txt", bytesOf(files.text)},
           {"tune.rtttl", bytesOf(files.tune)}};
    return std::nullopt;
}

std::optional<std::string> writeNewProject(const std::string& dirName, const std::string& picturePath) {
    const fs::path dir(dirName);
    std::error_code ec;
    // Checked first, so an existing project stops the call before its files are touched.
    if (fs::exists(dir / "show.toml", ec)) {
        return (dir / "show.toml").string() + " exists: give a new directory (nothing was written)";
    }
    ProjectFiles files;
    if (auto e = projectFiles(picturePath, files)) return e;  // before anything is created
    fs::create_directories(dir, ec);
    // Tests the outcome rather than the error code from create_directories, so a directory that
    // was already there is accepted.
    if (!fs::is_directory(dir, ec)) return dirName + ": cannot create the directory";
    if (auto e = writeFileAtomic((dir / files.pictureName).string(), files.picture)) return e;
    if (auto e = writeFileAtomic((dir / "text.txt").string(), bytesOf(files.text))) return e;
    if (auto e = writeFileAtomic((dir / "tune.rtttl").string(), bytesOf(files.tune))) return e;
    // The project file goes last: if an earlier write fails there is no show.toml yet, and a
    // second try in the same directory is not refused by the check above.
    return writeFileAtomic((dir / "show.toml").string(), bytesOf(files.project));
}

// Builds a show around one picture without writing a project. error is set afresh by projectFiles,
// so an old message does not survive, and if that step fails the build comes back as
// default-constructed.
ProjectBuild buildPictureShow(const std::string& picturePath, std::optional<std::string>& error) {
    ProjectBuild build;
    ProjectFiles files;
    // The build decodes it: once.
    if ((error = projectFiles(picturePath, files, false))) return build;
    // The project stands beside the picture and names it where it is.
    const fs::path dir = fs::absolute(picturePath).parent_path();
    // Replaces the project text from projectFiles, which names picture.jpg or the like. No such
    // copy exists here, so the picture line must carry the file's real name, escaped because a
    // user's file name may hold quotes or backslashes.
    files.project = naming(std::string(kProject, sizeof kProject - 1),
                           tomlEscaped(fs::path(picturePath).filename().string()));
    InMemoryProject inputs(dir, files);
    const std::vector<uint8_t> project = bytesOf(files.project);
    // The project's text is passed as bytes; the show.toml path supplies the directory that
    // relative names start from. The built-in show is a temporary that lives until this call
    // returns.
    build = buildProject((dir / "show.toml").string(), *builtInShow(), &project, &inputs);
    // The first finding marked as an error becomes the message. Other findings do not set error,
    // and all of them stay in build.findings for the caller.
    for (const Finding& f : build.findings) {
        if (f.error && !error) error = shownName(picturePath) + ": " + f.message;
    }
    return build;
}

}  // namespace retrace

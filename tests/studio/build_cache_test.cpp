// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's builds keep what they made of each file: after each edit of
// a table the build gives the image, findings and notes of a build that
// makes everything anew, and makes again only what the edit changed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "authoring/new_project.hpp"
#include "authoring/picture.hpp"
#include "authoring/project.hpp"
#include "frontends/studio/wasm/build_cache.hpp"
#include "image/image_file.hpp"
#include "image/image_format.hpp"

namespace retrace {
namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

// Returns nullopt on success and a message on failure, in which case out is left untouched. Both
// input classes read through here, so a missing file gives the same wording in both builds and
// cannot make their findings differ.
std::optional<std::string> readFrom(const Files& files, const std::string& path, std::vector<uint8_t>& out) {
    const auto f = files.find(path);
    if (f == files.end()) return path + ": cannot open: No such file or directory";
    out = f->second;
    return std::nullopt;
}

// Every product made anew, as pack makes it.
class PlainInputs final : public ProjectInputs {
public:
    // Keeps a reference and no copy, so the map must outlive this object. The test makes a new one
    // for each build.
    explicit PlainInputs(const Files& files) : files_(files) {}
    std::optional<std::string> read(const std::string& path, size_t, std::vector<uint8_t>& out) override {
        return readFrom(files_, path, out);
    }

private:
    const Files& files_;
};

// The studio's way: products kept, pictures converted as retrace converts them.
class KeptInputs final : public CachingInputs {
public:
    // Public so that the test can edit the files in place between builds, while the kept products
    // stay in the same object.
    Files files;
    std::optional<std::string> read(const std::string& path, size_t, std::vector<uint8_t>& out) override {
        return readFrom(files, path, out);
    }

protected:
    std::optional<std::string> convertPicture(const std::vector<uint8_t>& bytes, const std::string& name,
                                              const PictureOptions& options, DecodedPicture& out) override {
        return decodePicture(bytes, name, options, out);
    }
};

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A 64x48 24-bit BMP of a colour ramp: a picture the reader converts
// (fitted, quantised), so its options matter.
std::vector<uint8_t> rampBmp() {
    // A row is 64 * 3 = 192 bytes, already a multiple of four, so the rows need no BMP padding.
    // The pixels start after 14 + 40 = 54 header bytes, and the file is 54 + 192 * 48 = 9270 bytes
    // long.
    constexpr int w = 64, h = 48, row = w * 3;
    std::vector<uint8_t> out(54 + row * h, 0);
    auto put32 = [&out](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, static_cast<uint32_t>(out.size()));
    // Offset 10 gives the start of the pixels and 14 the size of the info header. Width and height
    // follow at 18 and 22, the plane count at 26, the bits per pixel at 28 and the pixel data size
    // at 34.
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    out[26] = 1;
    out[28] = 24;
    put32(34, row * h);
    // The largest products are 63 * 4 = 252 and 47 * 5 = 235, and red falls no lower than 129, so
    // no channel wraps round.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &out[54 + static_cast<size_t>(y) * row + static_cast<size_t>(x) * 3];
            p[0] = static_cast<uint8_t>(x * 4);        // blue
            p[1] = static_cast<uint8_t>(y * 5);        // green
            p[2] = static_cast<uint8_t>(255 - x * 2);  // red
        }
    }
    return out;
}

// Joins notes and findings into one string, so a single comparison covers their wording, number
// and order.
std::string lines(const ProjectBuild& b) {
    std::string out;
    for (const Finding& n : b.notes) out += formatNote(n) + "\n";
    for (const Finding& f : b.findings) out += formatFinding(f) + "\n";
    return out;
}

// Replaces the first occurrence only. A pattern that is not found fails the test, since otherwise
// an edit could silently change nothing and its row would check the previous state again.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Runs a list of edits on one set of files. After each, a build with kept products is compared
// with one made from scratch, and the number of products made anew is checked.
TEST(StudioBuildCache, EachEditGivesThePlainBuildAndMakesAgainOnlyWhatItChanged) {
    std::vector<FolderFile> start;
    ASSERT_FALSE(newProjectFiles(start));
    KeptInputs kept;
    for (const FolderFile& f : start) kept.files[f.name] = f.bytes;
    kept.files["ramp.bmp"] = rampBmp();
    kept.files["font3.bin"] = std::vector<uint8_t>(kBuiltInFontBytes, 0x18);
    std::string toml(kept.files["show.toml"].begin(), kept.files["show.toml"].end());
    toml = replaced(toml, "picture = \"picture.png\"", "picture = \"ramp.bmp\"");
    toml += "builtInFonts = [\"font3.bin\"]\n";
    kept.files["show.toml"] = bytesOf(toml);

    struct Edit {
        const char* what;
        std::function<void(Files&)> change;
        uint64_t made;  // products made anew by the build after it
    };
    // The lambda captures both strings by value because it runs later, in the loop, when the
    // arguments passed here no longer exist.
    auto setToml = [](const std::string& from, const std::string& to) {
        return [from, to](Files& f) {
            f["show.toml"] = bytesOf(replaced(std::string(f["show.toml"].begin(), f["show.toml"].end()), from, to));
        };
    };
    // The edits add up, so their order matters: a row may search for text that an earlier one
    // wrote. An edit of show.toml costs one product for the settings, plus one if it affects the
    // tune or the picture, so tuneArticulation costs 2 and bandY 1. Mending the syntax error costs
    // 0: the settings from before the error are still kept, and so are the products the broken
    // build did not need.
    const std::vector<Edit> edits = {
        {"the first build", [](Files&) {}, 4},  // settings, picture, tune, font
        {"the text", [](Files& f) { f["text.txt"] = bytesOf("A new text [Ts 2]fast.   "); }, 0},
        {"the tune", [](Files& f) { f["tune.rtttl"] = bytesOf("Other:d=8,o=6,b=160:a,b,c7,2p"); }, 1},
        {"tuneArticulation", setToml("music = \"tune.rtttl\"", "music = \"tune.rtttl\"\ntuneArticulation = 4"), 2},
        {"pictureColours", setToml("# pictureColours = 240", "pictureColours = 12"), 2},
        {"pictureFit", setToml("# pictureFit = \"fit\"", "pictureFit = \"stretch\""), 2},
        {"the font", [](Files& f) { f["font3.bin"] = std::vector<uint8_t>(kBuiltInFontBytes, 0x3C); }, 1},
        {"the picture's name", [](Files& f) {
             // The bytes stay the same and only the name changes, yet the picture is made again: a
             // kept picture belongs to its name as well as its contents.
             f["other.bmp"] = f["ramp.bmp"];
             f["show.toml"] = bytesOf(replaced(std::string(f["show.toml"].begin(), f["show.toml"].end()),
                                               "\"ramp.bmp\"", "\"other.bmp\""));
         }, 2},
        {"a setting of no file", setToml("# bandY = 158", "bandY = 120"), 1},
        {"a TOML syntax error", setToml("bandY = 120", "bandY = = 120"), 1},
        {"the error mended", setToml("bandY = = 120", "bandY = 120"), 0},
        {"the text again", [](Files& f) { f["text.txt"] = bytesOf("A new text [Ts 2]fast.   [Qq 1]"); }, 0},
    };
    const auto base = builtInShow();
    std::vector<uint8_t> first;
    for (const Edit& e : edits) {
        e.change(kept.files);
        // made() runs on over all builds, so the count for one build is the difference from this
        // value.
        const uint64_t before = kept.products.made();
        kept.products.startBuild();
        const ProjectBuild got = buildProject("show.toml", *base, nullptr, &kept);
        PlainInputs plain(kept.files);
        const ProjectBuild want = buildProject("show.toml", *base, nullptr, &plain);
        EXPECT_EQ(lines(got), lines(want)) << e.what;
        EXPECT_EQ(encodeImage(*got.image), encodeImage(*want.image)) << e.what;
        EXPECT_EQ(kept.products.made() - before, e.made) << e.what;
        // Set by the first row only, as the vector is no longer empty afterwards.
        if (first.empty()) first = encodeImage(*want.image);
    }
    // The edits reached the image: it is not the first one.
    kept.products.startBuild();
    // Both builds would also agree if the edits reached neither of them; this check rules that
    // out.
    EXPECT_NE(encodeImage(*buildProject("show.toml", *base, nullptr, &kept).image), first);
}

}  // namespace
}  // namespace retrace

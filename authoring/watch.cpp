// SPDX-License-Identifier: GPL-3.0-or-later
#include "authoring/watch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "image/image_file.hpp"
#include "files/file_util.hpp"

namespace retrace {

namespace {

// Errors and warnings; the notes (what was done to the picture) are check's
// to explain, and --watch's when it converts the picture again.
void printFindings(const ProjectBuild& build) {
    for (const Finding& f : build.findings) std::fprintf(stderr, "%s\n", formatFinding(f).c_str());
}

// Decides whether an earlier conversion can be reused, so an option that affects the converted
// picture has to be compared here, or changing it would bring back the old picture.
bool samePicture(const PictureOptions& a, const PictureOptions& b) {
    return a.fit == b.fit && a.colours == b.colours && a.dither == b.dither;
}

}  // namespace

std::shared_ptr<const IntroImage> buildProjectToRun(const std::string& projectPath, std::vector<std::string>* sources) {
    ProjectBuild build = buildProject(projectPath, *builtInShow());
    // Copied before the error check, so the caller gets the list even when the result is null.
    if (sources != nullptr) *sources = build.sources;
    printFindings(build);
    if (build.hasErrors()) return nullptr;
    return std::shared_ptr<const IntroImage>(std::move(build.image));
}

bool isProjectPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // Lower-casing makes "SHOW.TOML" count as a project too; the unsigned char parameter keeps
    // bytes above 7Fh from reaching tolower as negative values, which is undefined.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".toml";
}

std::optional<std::string> WatchedInputs::read(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out) {
    return readRegularFile(path, maxBytes, out);
}

std::optional<std::string> WatchedInputs::picture(const std::vector<uint8_t>& bytes, const std::string& name,
                                                  const PictureOptions& options, DecodedPicture& out) {
    // Keyed by the file's whole content and the options: a touch, a copy or
    // a rename of the same picture converts nothing.
    if (decoded_ && name == name_ && samePicture(options, options_) && bytes == bytes_) {
        out = *decoded_;
        kept_ = true;
        return std::nullopt;
    }
    // Emptied before converting: if decodePicture fails, the old key fields remain but can't match
    // without a decoded picture, so the next build converts again.
    decoded_.reset();
    // Counts attempts, including those that fail.
    ++conversions_;
    if (auto e = decodePicture(bytes, name, options, out)) return e;
    bytes_ = bytes;
    options_ = options;
    name_ = name;
    decoded_ = out;
    return std::nullopt;
}

// The error takes part, so a file that stays missing compares equal from look to look and causes
// no rebuild, while its return does. The inode shows a file replaced by another under the same
// name, and the change time an edit that kept size and modification time.
bool ProjectWatcher::Stamp::operator==(const Stamp& o) const {
    return path == o.path && error == o.error && device == o.device && inode == o.inode && mode == o.mode &&
           size == o.size && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

ProjectWatcher::ProjectWatcher(std::string projectPath) : projectPath_(std::move(projectPath)) {}

std::vector<ProjectWatcher::Stamp> ProjectWatcher::stamps() const {
    std::vector<Stamp> out;
    for (const std::string& path : sources_) {
        Stamp s;
        s.path = path;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            // The other fields keep their defaults, so two failed looks at a path differ only by
            // errno.
            s.error = errno;
        } else {
            s.device = st.st_dev;
            s.inode = st.st_ino;
            s.mode = st.st_mode;
            s.size = st.st_size;
            s.modified = st.st_mtim;
            s.changed = st.st_ctim;
        }
        out.push_back(s);
    }
    return out;
}

std::shared_ptr<const IntroImage> ProjectWatcher::report(ProjectBuild& build, bool firstBuild) {
    // The first build prints every note; later ones leave out those of a reused picture, matched
    // by file name without its folder.
    const bool quiet = !firstBuild && inputs_.pictureKept();
    for (const Finding& n : build.notes) {
        // The picture's notes only when it was converted again.
        if (quiet && std::filesystem::path(n.file).filename().string() == inputs_.pictureName()) continue;
        std::fprintf(stderr, "%s\n", formatNote(n).c_str());
    }
    // Started afresh for each build, and only errors are added, so a build with just warnings
    // leaves it empty.
    problems_.clear();
    for (const Finding& f : build.findings) {
        std::fprintf(stderr, "%s\n", formatFinding(f).c_str());
        if (f.error) problems_ += formatFinding(f) + "\n";
    }
    if (build.hasErrors()) {
        problems_ += "The last good show plays on until the next good save.";
        return nullptr;
    }
    return std::shared_ptr<const IntroImage>(std::move(build.image));
}

std::shared_ptr<const IntroImage> ProjectWatcher::build() {
    // Must be read before seen_ is replaced below.
    const bool first = seen_.empty();
    // Clears the reuse flag, so a build that never gets to the picture doesn't inherit the
    // previous answer.
    inputs_.startBuild();
    ProjectBuild built = buildProject(projectPath_, *builtInShow(), nullptr, &inputs_);
    // Set before stamps(), which walks this list; a file newly named by the project is watched
    // from here on.
    sources_ = built.sources;
    seen_ = stamps();
    return report(built, first);
}

std::shared_ptr<const IntroImage> ProjectWatcher::poll() {
    const std::vector<Stamp> now = stamps();
    // Before the first build both lists are empty and equal, so nothing is built.
    if (now == seen_) return nullptr;
    std::string changed;
    for (size_t i = 0; i < now.size(); ++i) {
        // Both lists follow the order of sources_, which only build() replaces, so the same index
        // means the same path.
        if (i < seen_.size() && now[i] == seen_[i]) continue;
        if (!changed.empty()) changed += ", ";
        changed += now[i].path;
    }
    std::fprintf(stderr, "%s: changed, rebuilding\n", changed.c_str());
    // This also renews seen_ when the build fails, so the same errors aren't printed at each poll;
    // the next attempt waits for another change.
    auto image = build();
    if (!image) std::fprintf(stderr, "%s: errors: the last good show keeps playing\n", projectPath_.c_str());
    return image;
}

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// Building a project to run it, and rebuilding it when one of its files
// changes (play --watch).
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authoring/picture.hpp"
#include "authoring/project.hpp"
#include "image/intro_image.hpp"

namespace retrace {

// Builds a project in memory; prints its errors and warnings to standard
// error (not the notes: check explains the picture). Null when it has errors.
// sources, when given, gets the project file and every file it names.
std::shared_ptr<const IntroImage> buildProjectToRun(const std::string& projectPath,
                                                     std::vector<std::string>* sources = nullptr);

// True for a path that names a project rather than an image: a .toml file.
bool isProjectPath(const std::string& path);

// The watcher's way of reading a project: regular files only, read without
// ever waiting (a FIFO, a device, a socket or a folder in a file's place is
// an error at its name), and the picture converted again only when its
// bytes or its options changed.
class WatchedInputs final : public ProjectInputs {
public:
    std::optional<std::string> read(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out) override;
    std::optional<std::string> picture(const std::vector<uint8_t>& bytes, const std::string& name,
                                       const PictureOptions& options, DecodedPicture& out) override;
    // The last build took its picture from the last conversion.
    bool pictureKept() const { return kept_; }
    const std::string& pictureName() const { return name_; }
    int conversions() const { return conversions_; }
    void startBuild() { kept_ = false; }

private:
    std::vector<uint8_t> bytes_;      // the picture file last converted
    PictureOptions options_;
    std::string name_;
    std::optional<DecodedPicture> decoded_;
    bool kept_ = false;
    int conversions_ = 0;
};

class ProjectWatcher {
public:
    explicit ProjectWatcher(std::string projectPath);
    // Builds the project and notes the state of its files.
    std::shared_ptr<const IntroImage> build();
    // When a file of the project changed since the last look: the rebuilt
    // show, or null (with the errors printed) when it has errors, so the
    // last good show keeps playing. Null when nothing changed. The log
    // names the files that changed; the picture's notes are printed only
    // when it was converted again. Never waits for a file.
    std::shared_ptr<const IntroImage> poll();
    // Pictures converted so far (a text or tune edit converts none).
    int pictureConversions() const { return inputs_.conversions(); }
    // What the window shows over the last good show: the errors of the last
    // build, one a line, and what happens meanwhile; "" once a build is good.
    const std::string& problems() const { return problems_; }

private:
    // One look at a file (stat: no file is opened).
    struct Stamp {
        std::string path;
        int error = 0;  // errno of the look; 0: found
        dev_t device = 0;
        ino_t inode = 0;
        mode_t mode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp& o) const;
    };
    std::vector<Stamp> stamps() const;
    std::shared_ptr<const IntroImage> report(ProjectBuild& build, bool firstBuild);
    std::string projectPath_;
    std::string problems_;
    std::vector<std::string> sources_;
    std::vector<Stamp> seen_;
    WatchedInputs inputs_;
};

}  // namespace retrace

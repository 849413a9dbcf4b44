// SPDX-License-Identifier: GPL-3.0-or-later
// Building a project to run it, and rebuilding it when one of its files
// changes (play --watch).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/intro_image.hpp"

namespace retrace {

// Builds a project in memory; prints its errors, warnings and notes to
// standard error. Null when it has errors.
std::shared_ptr<const IntroImage> buildProjectToRun(const std::string& projectPath);

// True for a path that names a project rather than an image: a .toml file.
bool isProjectPath(const std::string& path);

class ProjectWatcher {
public:
    explicit ProjectWatcher(std::string projectPath);
    // Builds the project and notes the state of its files.
    std::shared_ptr<const IntroImage> build();
    // When a file of the project changed since the last look: the rebuilt
    // show, or null (with the errors printed) when it has errors, so the
    // last good show keeps playing. Null when nothing changed.
    std::shared_ptr<const IntroImage> poll();

private:
    struct Stamp {
        std::string path;
        std::filesystem::file_time_type time{};
        uintmax_t size = 0;
        bool exists = false;
        bool operator==(const Stamp&) const = default;
    };
    std::vector<Stamp> stamps() const;
    std::string projectPath_;
    std::vector<std::string> sources_;
    std::vector<Stamp> seen_;
};

}  // namespace retrace

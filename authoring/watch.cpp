// SPDX-License-Identifier: GPL-3.0-or-later
#include "authoring/watch.hpp"

#include <algorithm>
#include <cstdio>

#include "authoring/image_file.hpp"
#include "authoring/project.hpp"

namespace retrace {

namespace {

std::shared_ptr<const IntroImage> report(ProjectBuild& build) {
    for (const Finding& n : build.notes) std::fprintf(stderr, "%s\n", formatNote(n).c_str());
    for (const Finding& f : build.findings) std::fprintf(stderr, "%s\n", formatFinding(f).c_str());
    if (build.hasErrors()) return nullptr;
    return std::shared_ptr<const IntroImage>(std::move(build.image));
}

}  // namespace

std::shared_ptr<const IntroImage> buildProjectToRun(const std::string& projectPath) {
    ProjectBuild build = buildProject(projectPath, *builtInShow());
    return report(build);
}

bool isProjectPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".toml";
}

ProjectWatcher::ProjectWatcher(std::string projectPath) : projectPath_(std::move(projectPath)) {}

std::vector<ProjectWatcher::Stamp> ProjectWatcher::stamps() const {
    std::vector<Stamp> out;
    for (const std::string& path : sources_) {
        Stamp s;
        s.path = path;
        std::error_code ec;
        s.time = std::filesystem::last_write_time(path, ec);
        s.exists = !ec;
        if (s.exists) s.size = std::filesystem::file_size(path, ec);
        out.push_back(s);
    }
    return out;
}

std::shared_ptr<const IntroImage> ProjectWatcher::build() {
    ProjectBuild built = buildProject(projectPath_, *builtInShow());
    sources_ = built.sources;
    seen_ = stamps();
    return report(built);
}

std::shared_ptr<const IntroImage> ProjectWatcher::poll() {
    if (stamps() == seen_) return nullptr;
    std::fprintf(stderr, "%s: changed, rebuilding\n", projectPath_.c_str());
    auto image = build();
    if (!image) std::fprintf(stderr, "%s: errors: the last good show keeps playing\n", projectPath_.c_str());
    return image;
}

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// retrace new: a small, complete project to start from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "authoring/project.hpp"
#include "files/file_util.hpp"

namespace retrace {

// The starting project's files, show.toml first (the studio starts on them too).
std::optional<std::string> newProjectFiles(std::vector<FolderFile>& out);

// Writes show.toml, picture.png, text.txt and tune.rtttl into dir (created
// if missing). Refuses a directory that already holds a show.toml. With a
// picture file, a copy of it (picture.jpg for a JPEG...) in place of the
// drawn picture.png; a file that does not decode as a picture is refused
// before anything is written.
std::optional<std::string> writeNewProject(const std::string& dir, const std::string& picture = {});

// The show of a new project with the given picture, built in memory
// (nothing is written); `error` when the file is no picture.
ProjectBuild buildPictureShow(const std::string& picture, std::optional<std::string>& error);

}  // namespace retrace

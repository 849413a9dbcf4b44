// SPDX-License-Identifier: GPL-3.0-or-later
// retrace new: a small, complete project to start from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "files/file_util.hpp"

namespace retrace {

// The starting project's files, show.toml first (the studio starts on them too).
std::optional<std::string> newProjectFiles(std::vector<FolderFile>& out);

// Writes show.toml, picture.png, text.txt and tune.rtttl into dir (created
// if missing). Refuses a directory that already holds a show.toml.
std::optional<std::string> writeNewProject(const std::string& dir);

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// retrace new: a small, complete project to start from.
#pragma once

#include <optional>
#include <string>

namespace retrace {

// Writes show.toml, picture.png, text.txt and tune.rtttl into dir (created
// if missing). Refuses a directory that already holds a show.toml.
std::optional<std::string> writeNewProject(const std::string& dir);

}  // namespace retrace

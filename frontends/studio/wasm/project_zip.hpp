// SPDX-License-Identifier: GPL-3.0-or-later
// A project's files as a .zip (stored, not compressed: the page has no
// deflate), all in one folder, in name order, every time the same bytes for
// the same files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace retrace {

// Gives an error message (a project too large for a plain zip file).
std::optional<std::string> projectZip(const std::string& folder, const std::map<std::string, std::vector<uint8_t>>& files,
                                      std::vector<uint8_t>& out);

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// The outputs of one command, each a file of its own: two outputs that name
// one file (by the same spelling, by two spellings, through a link, or as
// standard output and the file it is redirected to) would leave only the
// last written, and an output that names an input would destroy it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace retrace {

struct PathUse {
    std::string what;  // an output: its option ("-o", "--png"); an input: what it is ("the project")
    std::string path;  // "-" is standard output; "" is not given
};

// The first output that names the same file as an earlier output or as an
// input, as a one-line message; nullopt when every output is a file of its
// own. Existing files are compared by identity (device and inode), others
// by their absolute paths with the links of their existing folders resolved.
std::optional<std::string> sharedOutput(const std::vector<PathUse>& outputs, const std::vector<PathUse>& inputs = {});

}  // namespace retrace

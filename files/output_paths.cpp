// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/output_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "files/file_util.hpp"

namespace retrace {

namespace {

namespace fs = std::filesystem;

// Two kinds of identity in one: device and inode count when exists is true, name counts when it is
// false.
struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // when it does not exist
};

Identity identityOf(const std::string& path) {
    Identity id;
    struct stat st {};
    // For "-" the descriptor itself is examined, so standard output redirected to a file matches
    // that file's path. stat follows links, so a link matches its target.
    if (path == "-" ? ::fstat(STDOUT_FILENO, &st) == 0 : ::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        return id;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    // Resolves links in the part of the path that exists and tidies the rest as text. From /w,
    // with no folder "new" there, "new/../b" and "b" both become /w/b.
    const fs::path resolved = ec ? fs::path(path) : fs::weakly_canonical(absolute, ec);
    id.name = (ec ? absolute : resolved).lexically_normal().string();
    return id;
}

// An existing file and a missing one cannot be the same, so the two kinds of identity are not
// mixed.
bool same(const Identity& a, const Identity& b) {
    if (a.exists != b.exists) return false;
    return a.exists ? a.device == b.device && a.inode == b.inode : a.name == b.name;
}

std::string named(const PathUse& use) {
    return use.what + " " + (use.path == "-" ? std::string("- (standard output)") : shownName(use.path));
}

}  // namespace

// Each output is compared with the inputs and with the outputs before it; inputs are not compared
// with each other. The pointers in seen refer to the caller's vectors, which outlive the call.
std::optional<std::string> sharedOutput(const std::vector<PathUse>& outputs, const std::vector<PathUse>& inputs) {
    std::vector<std::pair<const PathUse*, Identity>> seen;
    for (const PathUse& in : inputs) {
        // An input of "-" is left out because identityOf() would take it for standard output.
        if (!in.path.empty() && in.path != "-") seen.emplace_back(&in, identityOf(in.path));
    }
    // Entries below this index are inputs and the rest are earlier outputs, which decides the
    // wording of the message.
    const size_t inputCount = seen.size();
    for (const PathUse& out : outputs) {
        if (out.path.empty()) continue;
        const Identity id = identityOf(out.path);
        for (size_t i = 0; i < seen.size(); ++i) {
            if (!same(seen[i].second, id)) continue;
            const PathUse& earlier = *seen[i].first;
            if (i < inputCount) {
                return named(out) + " is " + shownName(earlier.path) + " (" + earlier.what +
                       "): give the output a name of its own";
            }
            return named(earlier) + " and " + named(out) + " are one file: give each output a name of its own";
        }
        seen.emplace_back(&out, id);
    }
    return std::nullopt;
}

}  // namespace retrace

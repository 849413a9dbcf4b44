// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/program_path.hpp"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "files/file_util.hpp"

#ifndef RETRACE_COMPANION_DIR
// Relative to the folder of the program's file: from /usr/bin it leads to /usr/lib/retrace. A
// build may define another value, and an absolute one replaces the program's folder when the paths
// are joined.
#define RETRACE_COMPANION_DIR "../lib/retrace"
#endif
#ifndef RETRACE_DOC_DIR
#define RETRACE_DOC_DIR "../share/doc/retrace"
#endif

namespace retrace {

namespace {

namespace fs = std::filesystem;

struct Called {
    std::string argv0;
    std::string name = "retrace";
    fs::path workingFolder;  // where a relative AT_EXECFN was taken from
};

// A local static is built on first use, so it is ready even for a call made during static
// initialization.
Called& called() {
    static Called c;
    return c;
}

bool isRegularFile(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// p made absolute against the folder the program started in, links
// resolved: the file that carries the program.
std::string absoluteFile(const fs::path& p) {
    // The folder remembered at the start is used, not the current one, so a later chdir does not
    // change what a relative name means.
    fs::path full = p.is_absolute() ? p : called().workingFolder / p;
    std::error_code ec;
    const fs::path resolved = fs::canonical(full, ec);
    if (ec || !isRegularFile(resolved)) return {};
    return resolved.string();
}

// getauxval gives 0 when there is no such entry, which becomes an empty string here. The name may
// be relative.
std::string execFn() {
    const auto value = ::getauxval(AT_EXECFN);
    return value != 0 ? std::string(reinterpret_cast<const char*>(value)) : std::string();
}

}  // namespace

void rememberProgramName(const char* argv0) {
    Called& c = called();
    c.argv0 = argv0 ? argv0 : "";
    const std::string base = fs::path(c.argv0).filename().string();
    // A null or empty argv[0], or one ending in a slash, has no base name, and the default stays.
    // "./build/show" gives "show".
    if (!base.empty()) c.name = base;
    std::error_code ec;
    c.workingFolder = fs::current_path(ec);
}

const std::string& programName() { return called().name; }

// Worked out once and kept, even when the result is empty. rememberProgramName() therefore has to
// run before the first call, or a relative name is taken from the folder current at that call.
std::string programFile() {
    static const std::string found = [] {
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        // The link's text must still name a regular file. When the program's file was deleted,
        // Linux appends " (deleted)" to it, and the search goes on to AT_EXECFN.
        if (!ec && isRegularFile(self)) return self.string();
        if (called().workingFolder.empty()) called().workingFolder = fs::current_path(ec);
        // argv[0] is whatever the caller chose: it may name another program
        // (a program started from a memfd, or by fexecve, has no name of its
        // own to give), so it is never taken for this one's file.
        const std::string fn = execFn();
        return fn.empty() ? std::string() : absoluteFile(fn);
    }();
    return found;
}

std::vector<std::string> companionCandidates(const std::string& fileName) {
    const std::string self = programFile();
    if (self.empty()) return {};
    const fs::path bin = fs::path(self).parent_path();
    // For /opt/r/bin/retrace and the file "x", the default setting gives /opt/r/bin/x, then
    // /opt/r/lib/retrace/x.
    return {(bin / fileName).string(), (bin / RETRACE_COMPANION_DIR / fileName).lexically_normal().string()};
}

// On success, looked may still hold the candidates that were tried before the match, so it is a
// message only when the result is empty.
std::string findCompanion(const std::string& fileName, std::string& looked) {
    const std::vector<std::string> candidates = companionCandidates(fileName);
    if (candidates.empty()) {
        looked = "the program's own file was not found (looked at " + programFileSearch() + ")";
        return {};
    }
    looked.clear();
    for (const std::string& candidate : candidates) {
        if (isRegularFile(candidate)) return candidate;
        looked += (looked.empty() ? "" : ", ") + candidate;
    }
    return {};
}

std::string docsFolder() {
    std::vector<fs::path> candidates;
    if (const std::string self = programFile(); !self.empty())
        candidates.push_back((fs::path(self).parent_path() / RETRACE_DOC_DIR).lexically_normal());
#ifdef RETRACE_SOURCE_DOC_DIR
    // Added last, so an installed folder that holds the guides wins over the source tree.
    candidates.emplace_back(RETRACE_SOURCE_DOC_DIR);
#endif
    for (const fs::path& folder : candidates) {
        if (isRegularFile((folder / "authoring.md").string())) return folder.string();
    }
    return {};
}

std::string programFileSearch() {
    std::string where = "/proc/self/exe";
    if (const std::string fn = execFn(); !fn.empty()) where += " and AT_EXECFN (" + shownName(fn) + ")";
    return where;
}

}  // namespace retrace

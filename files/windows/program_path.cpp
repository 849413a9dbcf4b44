// SPDX-License-Identifier: GPL-3.0-or-later
// The running program's own file on Windows (the contract is
// files/program_path.hpp): GetModuleFileNameW, which always knows it.
#include "files/program_path.hpp"

#include <windows.h>

#include <filesystem>

#include "files/windows/wide_text.hpp"

namespace retrace {

namespace {

std::string& name() {
    static std::string n = "retrace-player";
    return n;
}

// The call gives no needed length, so the buffer grows until the path fits: 260 characters first
// (MAX_PATH), then 520, 1040 and so on up to 33280. If that last buffer is still filled, or the
// call fails, the result is empty.
std::wstring moduleFile() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A cut path reports the whole buffer size, so only a smaller count proves the path is
        // complete; the resize then drops the unused tail.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

}  // namespace

void rememberProgramName(const char* argv0) {
    if (!argv0) return;
    const std::wstring base = std::filesystem::path(widened(argv0)).filename().wstring();
    // An argv0 that ends in a separator has no file name, and the default name then stays.
    if (!base.empty()) name() = narrowed(base);
}

const std::string& programName() { return name(); }

std::string programFile() {
    static const std::string found = narrowed(moduleFile());
    return found;
}

std::vector<std::string> companionCandidates(const std::string& fileName) {
    const std::string self = programFile();
    if (self.empty()) return {};
    return {narrowed((std::filesystem::path(widened(self)).parent_path() / widened(fileName)).wstring())};
}

// On success looked holds the candidates that failed before the one returned; on failure it has
// text for the caller's message.
std::string findCompanion(const std::string& fileName, std::string& looked) {
    looked.clear();
    for (const std::string& candidate : companionCandidates(fileName)) {
        const DWORD attributes = GetFileAttributesW(widened(candidate).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
        looked += (looked.empty() ? "" : ", ") + candidate;
    }
    if (looked.empty()) looked = "the program's own file was not found (looked at " + programFileSearch() + ")";
    return {};
}

std::string programFileSearch() { return "GetModuleFileNameW"; }

}  // namespace retrace

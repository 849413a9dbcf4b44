// SPDX-License-Identifier: GPL-3.0-or-later
// Shared fixtures of the authoring tests: a temporary directory and a way to
// run the retrace program.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace retrace::test {

// Gives each test a directory of its own that vanishes with the object, and runs command lines
// while collecting their output and exit code. The process number and a random number in the
// directory's name keep parallel runs apart. Tests write their input through the directory object,
// pass the returned paths to a command and examine the result.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("retrace-authoring-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The overload with an error code is used because a destructor must not throw; a failed
        // removal is ignored.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same directory a second time, while the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& bytes) const {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(path_ / name, std::ios::binary) << bytes;
        return file(name);
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        return write(name, std::string(bytes.begin(), bytes.end()));
    }

private:
    std::filesystem::path path_;
};

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Run {
    int exitCode = -1;
    std::string out;  // standard output and standard error
};

// Runs a command line (the program and its arguments), both outputs captured.
inline Run runCommand(const std::string& commandLine) {
    Run r;
    FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return r;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    // A program ended by a signal has no exit code and reports -1.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline Run runRetrace(const std::string& args) { return runCommand(std::string(RETRACE_BINARY) + " " + args); }

}  // namespace retrace::test

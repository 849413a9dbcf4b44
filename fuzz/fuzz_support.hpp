// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the fuzz harnesses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace retrace::fuzz {

// A property that must hold: report and stop, so libFuzzer keeps the input.
#define RETRACE_FUZZ_ASSERT(condition)                                                              \
    do {                                                                                             \
        if (!(condition)) {                                                                          \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);   \
            std::abort();                                                                            \
        }                                                                                            \
    } while (0)

// A folder of this process's own on a RAM file system when there is one,
// for readers that take a path.
inline const std::string& scratchFolder() {
    // Kept to the end of the process: the exit handler below still needs it.
    static const std::string* const folder = [] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        auto* dir = new std::string(std::string(base) + "/retrace-fuzz-" + std::to_string(getpid()));
        std::error_code ec;
        std::filesystem::create_directories(*dir, ec);
        if (ec) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return dir;
    }();
    return *folder;
}

// Scaffolding only: the harness's own input files, not the program's output.
inline std::string putFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = scratchFolder() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
    return path;
}

inline std::string putFile(const std::string& name, const std::string& text) {
    return putFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace retrace::fuzz

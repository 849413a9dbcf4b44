/*
 * Reads a whole file into memory under a size limit and replaces a file in one step, each function
 * returning nullopt on success or an error text that starts with the path.
 */
#include "authoring/file_util.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace retrace {

std::optional<std::string> readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    std::error_code ec;
    // On Linux a directory can be opened for reading and fails only at the first read, so it is
    // caught here with a clearer message.
    if (std::filesystem::is_directory(path, ec)) return path + ": is a directory, not a file";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return path + ": cannot open: " + std::strerror(errno);
    uint8_t buffer[65536];
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        if (n == 0) break;
        // Tested before the bytes are added, so out never exceeds the limit. A file of exactly
        // maxBytes is accepted.
        if (out.size() + n > maxBytes) {
            std::fclose(f);
            out.clear();
            return path + ": too large (more than " + std::to_string(maxBytes) + " bytes)";
        }
        out.insert(out.end(), buffer, buffer + n);
    }
    // fread gives 0 both at the end and on an error. Only ferror tells them apart, and it must be
    // asked before the file is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return path + ": read error";
    return std::nullopt;
}

std::optional<std::string> writeFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes,
                                           bool executable) {
    // The same directory means the same file system, which rename needs; the process number keeps
    // two running programs apart.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return path + ": cannot write: " + std::strerror(errno);
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only at close, so a full disk can show up here first.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        std::remove(temp.c_str());
        return path + ": cannot write (disk full?)";
    }
    // Set before the rename, so the mode is in place when the file takes its final name.
    if (executable) ::chmod(temp.c_str(), 0755);
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first, because remove may change errno.
        const std::string reason = std::strerror(errno);
        std::remove(temp.c_str());
        return path + ": cannot write: " + reason;
    }
    return std::nullopt;
}

}  // namespace retrace

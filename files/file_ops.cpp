// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/file_ops.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "files/shown_name.hpp"
#include "files/signal_cleanup.hpp"

namespace retrace::file_ops {

using namespace cleanup;

std::string reason() { return std::strerror(errno); }

// Writes all bytes, resuming after signals and short writes.
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t currentUmask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Syncs a folder so that a rename in it survives a crash (best effort: some
// file systems refuse fsync on a folder).
void syncFolder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    return "not a regular file";
}

// A temporary file made exclusively in dir and registered for removal on a
// signal; fd, its path and its registry id, or an error.
std::optional<std::string> makeTemp(const std::string& dir, const std::string& name, int& fd, std::string& temp,
                                    uint64_t& id) {
    temp = (dir == "/" ? std::string("/") : dir + "/") + "." + name + ".XXXXXX";
    std::vector<char> pattern(temp.begin(), temp.end());
    pattern.push_back('\0');
    Section section;
    // mkstemp opens with O_CREAT|O_EXCL (an existing name or link fails) and mode 0600.
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::string("cannot create a temporary file in ") + shownName(dir) + ": " + reason();
    temp.assign(pattern.data());
    id = enter(temp, PendingKind::File);
    return std::nullopt;
}

// Removes a temporary file and its registry entry.
void dropTemp(const std::string& temp, uint64_t& id) {
    Section section;
    ::unlink(temp.c_str());
    leave(std::exchange(id, 0));
}

// Writes, syncs and closes a file; gives the reason on failure (the caller removes it).
std::optional<std::string> fillFile(int fd, const std::vector<uint8_t>& bytes, mode_t mode) {
    std::string failure;
    if (!writeAll(fd, bytes.data(), bytes.size())) {
        failure = errno == ENOSPC || errno == EDQUOT ? "the disk is full" : reason();
    } else if (::fchmod(fd, mode) != 0) {
        failure = reason();
    } else if (::fsync(fd) != 0) {
        failure = reason();
    }
    if (::close(fd) != 0 && failure.empty()) failure = reason();
    if (failure.empty()) return std::nullopt;
    return failure;
}

}  // namespace retrace::file_ops

// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/file_util.hpp"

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

#include "files/file_ops.hpp"
#include "files/signal_cleanup.hpp"

namespace retrace {

using namespace cleanup;
using namespace file_ops;

// ---- writing --------------------------------------------------------------

// The descriptor a name like /dev/stdout, /dev/fd/N or /proc/self/fd/N
// stands for, or -1.
int heldDescriptor(const std::string& path) {
    if (path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0 || path.size() > prefix.size() + 6) {
            continue;
        }
        const std::string number = path.substr(prefix.size());
        if (number.find_first_not_of("0123456789") != std::string::npos) continue;
        return std::stoi(number);
    }
    return -1;
}

struct FileTransaction::Staged {
    std::string target;          // the path written at commit
    std::string shown;           // the name given, as messages show it
    int held = -1;               // a descriptor the program holds, written through as it is
    std::string temp;            // "" for a special file written directly
    uint64_t id = 0;             // the temporary file's registry entry
    std::vector<uint8_t> bytes;  // special files given as bytes
    int fd = -1;                 // a stream still open for the caller's writes
    mode_t mode = 0;             // a streamed temporary file's mode at commit
};

FileTransaction::FileTransaction() = default;

FileTransaction::~FileTransaction() { abandon(); }

void FileTransaction::abandon() {
    for (Staged& s : staged_) {
        if (s.fd >= 0) ::close(s.fd);
        s.fd = -1;
        if (!s.temp.empty()) dropTemp(s.temp, s.id);
    }
    staged_.clear();
}

std::optional<std::string> FileTransaction::fail(std::string message) {
    failed_ = true;
    abandon();
    return message;
}

std::optional<std::string> FileTransaction::stage(const std::string& pathGiven, bool executable, bool& special,
                                                  Staged& staged, mode_t& mode) {
    const std::string shown = shownName(pathGiven);
    staged.shown = shown;
    if (failed_) return fail(shown + ": not written (an earlier file failed)");
    if (pathGiven.empty()) return fail("an output file name is empty");
    // A descriptor already open (standard output redirected by the shell, maybe
    // for appending): written through at its offset and in its mode, so that
    // whatever it points to is neither replaced nor truncated.
    if (const int held = heldDescriptor(pathGiven); held >= 0) {
        struct stat hs {};
        if (::fstat(held, &hs) != 0) return fail(shown + ": cannot write: " + reason());
        if (S_ISDIR(hs.st_mode)) return fail(shown + ": is a directory; not replaced");
        staged.target = pathGiven;
        staged.held = held;
        special = true;
        return std::nullopt;
    }
    std::string path = pathGiven;
    struct stat st {};
    bool exists = ::lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return fail(shown + ": cannot write: " + reason());
    if (exists && S_ISLNK(st.st_mode)) {
        // A link is kept: the file it names is the one replaced.
        if (::stat(path.c_str(), &st) != 0) {
            return fail(shown + ": is a symbolic link to a missing file; not followed");
        }
        if (S_ISREG(st.st_mode)) {
            char* real = ::realpath(path.c_str(), nullptr);
            if (real == nullptr) return fail(shown + ": cannot resolve the link: " + reason());
            path = real;
            std::free(real);
        }
    }
    staged.target = path;
    special = exists && !S_ISREG(st.st_mode);
    if (special) {
        // Never replaced: written in place.
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return std::nullopt;
        return fail(shown + ": is " + kindOf(st.st_mode) + "; not replaced");
    }
    const mode_t permissions = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());
    mode = executable ? permissions | ((permissions & 0444) >> 2) : permissions;
    int fd = -1;
    if (auto e = makeTemp(folderOf(path), nameOf(path), fd, staged.temp, staged.id)) return fail(shown + ": " + *e);
    // A file replaced by root keeps its owner.
    if (exists && ::geteuid() == 0) (void)::fchown(fd, st.st_uid, st.st_gid);
    staged.fd = fd;
    return std::nullopt;
}

std::optional<std::string> FileTransaction::add(const std::string& pathGiven, const std::vector<uint8_t>& bytes,
                                                bool executable) {
    Staged staged;
    bool special = false;
    mode_t mode = 0;
    if (auto e = stage(pathGiven, executable, special, staged, mode)) return e;
    if (special) {
        staged.bytes = bytes;
        staged_.push_back(std::move(staged));
        return std::nullopt;
    }
    const int fd = std::exchange(staged.fd, -1);
    if (auto e = fillFile(fd, bytes, mode)) {
        dropTemp(staged.temp, staged.id);
        return fail(staged.shown + ": cannot write: " + *e);
    }
    staged_.push_back(std::move(staged));
    return std::nullopt;
}

std::optional<std::string> FileTransaction::addStream(const std::string& pathGiven, int& fd, bool executable) {
    fd = -1;
    Staged staged;
    bool special = false;
    if (auto e = stage(pathGiven, executable, special, staged, staged.mode)) return e;
    if (special && staged.held >= 0) {
        staged.fd = ::fcntl(staged.held, F_DUPFD_CLOEXEC, 0);
        if (staged.fd < 0) return fail(staged.shown + ": cannot write: " + reason());
    } else if (special) {
        if (auto e = openSpecial(staged.target, staged.fd)) return fail(*e);
    }
    fd = staged.fd;
    staged_.push_back(std::move(staged));
    return std::nullopt;
}

std::optional<std::string> FileTransaction::openSpecial(const std::string& target, int& fd) {
    fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return shownName(target) + ": cannot write: " +
               (errno == ENXIO ? std::string("no reader on the FIFO") : reason());
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::nullopt;
}

std::optional<std::string> FileTransaction::commit() {
    if (failed_) return std::string("not written (an earlier file failed)");
    // Special files and streams first: their writes can fail (a full device,
    // no reader, a full disk), and nothing has been renamed yet.
    for (Staged& s : staged_) {
        if (s.temp.empty() && s.fd < 0) {
            int fd = s.held;
            if (fd == STDOUT_FILENO) std::fflush(stdout);  // what the program printed comes first
            if (fd < 0) {
                if (auto e = openSpecial(s.target, fd)) return fail(*e);
            }
            const bool ok = writeAll(fd, s.bytes.data(), s.bytes.size());
            const std::string why = ok ? std::string() : (errno == ENOSPC ? "the device is full" : reason());
            if (s.held < 0) ::close(fd);
            if (!ok) return fail(shownName(s.target) + ": cannot write: " + why);
        } else if (s.temp.empty()) {
            const bool ok = ::close(std::exchange(s.fd, -1)) == 0;
            if (!ok) return fail(shownName(s.target) + ": cannot write: " + reason());
        } else if (s.fd >= 0) {
            const int fd = std::exchange(s.fd, -1);
            std::string why;
            if (::fchmod(fd, s.mode) != 0 || ::fsync(fd) != 0) why = errno == ENOSPC ? "the disk is full" : reason();
            if (::close(fd) != 0 && why.empty()) why = errno == ENOSPC ? "the disk is full" : reason();
            if (!why.empty()) return fail(shownName(s.target) + ": cannot write: " + why);
        }
    }
    std::optional<std::string> failure;
    std::vector<std::string> renamedIn;
    {
        // The renames as one step for a signal: all of them, or none when it
        // came before.
        Section section;
        for (Staged& s : staged_) {
            if (s.temp.empty()) continue;
            // Checked again just before the rename: never replace what is not a regular file.
            struct stat st {};
            if (::lstat(s.target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
                if (!failure) failure = shownName(s.target) + ": became " + kindOf(st.st_mode) + "; not replaced";
                continue;
            }
            if (failure || ::rename(s.temp.c_str(), s.target.c_str()) != 0) {
                if (!failure) failure = shownName(s.target) + ": cannot write: " + reason();
                continue;
            }
            s.temp.clear();
            leave(std::exchange(s.id, 0));
            renamedIn.push_back(folderOf(s.target));
        }
    }
    for (const std::string& folder : renamedIn) syncFolder(folder);
    abandon();
    if (failure) failed_ = true;
    return failure;
}

struct CommitsTogether::Held {
    Section section;
};

CommitsTogether::CommitsTogether() : held_(std::make_unique<Held>()) {}
CommitsTogether::~CommitsTogether() = default;

}  // namespace retrace

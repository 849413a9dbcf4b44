// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/file_util.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace retrace {

namespace {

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

// A temporary file made exclusively in dir; fd and its path, or an error.
std::optional<std::string> makeTemp(const std::string& dir, const std::string& name, int& fd, std::string& temp) {
    temp = (dir == "/" ? std::string("/") : dir + "/") + "." + name + ".XXXXXX";
    std::vector<char> pattern(temp.begin(), temp.end());
    pattern.push_back('\0');
    // mkstemp opens with O_CREAT|O_EXCL (an existing name or link fails) and mode 0600.
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::string("cannot create a temporary file in ") + dir + ": " + reason();
    temp.assign(pattern.data());
    return std::nullopt;
}

// Writes, syncs and closes a temporary file; removes it on failure.
std::optional<std::string> fillTemp(int fd, const std::string& temp, const std::vector<uint8_t>& bytes,
                                    mode_t mode) {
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
    ::unlink(temp.c_str());
    return failure;
}

}  // namespace

// ---- reading --------------------------------------------------------------

InputFile::InputFile(InputFile&& other) noexcept { *this = std::move(other); }

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (owned_ && fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        owned_ = std::exchange(other.owned_, false);
        regular_ = other.regular_;
        size_ = other.size_;
        path_ = std::move(other.path_);
    }
    return *this;
}

InputFile::~InputFile() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

std::optional<std::string> InputFile::open(const std::string& path) {
    path_ = path;
    if (path == "-") {
        fd_ = STDIN_FILENO;
        owned_ = false;
    } else {
        // Non-blocking, so that opening a FIFO does not wait for a writer here.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) return path + ": cannot open: " + reason();
        owned_ = true;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return path + ": cannot open: " + reason();
    if (S_ISDIR(st.st_mode)) return path + ": is a directory, not a file";
    regular_ = S_ISREG(st.st_mode);
    size_ = regular_ ? static_cast<uint64_t>(st.st_size) : 0;
    if (S_ISFIFO(st.st_mode) && owned_) {
        // A FIFO nobody has opened for writing polls as neither readable nor
        // hung up; wait for a writer and say why.
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, 1000);
        if (ready == 0) {
            std::fprintf(stderr, "retrace: %s: waiting for a writer on this FIFO\n", path.c_str());
            do ready = ::poll(&p, 1, -1);
            while (ready < 0 && errno == EINTR);
        }
    }
    if (owned_) {
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) (void)::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    }
    return std::nullopt;
}

bool InputFile::readAt(uint64_t offset, size_t count, uint8_t* out) const {
    if (!regular_ || offset > static_cast<uint64_t>(LLONG_MAX)) return false;
    while (count > 0) {
        const ssize_t n = ::pread(fd_, out, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        count -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

std::optional<std::string> InputFile::readAll(size_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    if (regular_) {
        if (size_ > maxBytes) return path_ + ": too large (more than " + std::to_string(maxBytes) + " bytes)";
        out.reserve(static_cast<size_t>(size_));
    }
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd_, POLLIN, 0};
                (void)::poll(&p, 1, -1);
                continue;
            }
            const std::string why = reason();
            out.clear();
            return path_ + ": read error: " + why;
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > maxBytes) {
            out.clear();
            return path_ + ": too large (more than " + std::to_string(maxBytes) + " bytes)";
        }
        out.insert(out.end(), buffer, buffer + n);
    }
    return std::nullopt;
}

std::optional<std::string> readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    InputFile in;
    if (auto e = in.open(path)) return e;
    return in.readAll(maxBytes, out);
}

namespace {

// What a file of this type is, for a message; empty for a regular file.
std::string notRegular(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(mode)) return "is a character device, not a regular file";
    if (S_ISBLK(mode)) return "is a block device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    if (S_ISDIR(mode)) return "is a directory, not a regular file";
    return "is not a regular file";
}

}  // namespace

std::optional<std::string> readRegularFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return path + ": cannot open: " + reason();
    if (std::string what = notRegular(st.st_mode); !what.empty()) return path + ": " + what;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return path + ": cannot open: " + reason();
    std::optional<std::string> error;
    if (::fstat(fd, &st) != 0) {
        error = path + ": cannot open: " + reason();
    } else if (std::string what = notRegular(st.st_mode); !what.empty()) {
        error = path + ": " + what;
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        error = path + ": too large (more than " + std::to_string(maxBytes) + " bytes)";
    } else {
        out.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (!error && done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = path + ": cannot read: " + reason();
            else if (n == 0) out.resize(done);  // shorter than it was a moment ago
            else done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    if (error) out.clear();
    return error;
}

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
    int held = -1;               // a descriptor the program holds, written through as it is
    std::string temp;            // "" for a special file written directly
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
        if (!s.temp.empty()) ::unlink(s.temp.c_str());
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
    if (failed_) return fail(pathGiven + ": not written (an earlier file failed)");
    if (pathGiven.empty()) return fail("an output file name is empty");
    // A descriptor already open (standard output redirected by the shell, maybe
    // for appending): written through at its offset and in its mode, so that
    // whatever it points to is neither replaced nor truncated.
    if (const int held = heldDescriptor(pathGiven); held >= 0) {
        struct stat hs {};
        if (::fstat(held, &hs) != 0) return fail(pathGiven + ": cannot write: " + reason());
        if (S_ISDIR(hs.st_mode)) return fail(pathGiven + ": is a directory; not replaced");
        staged.target = pathGiven;
        staged.held = held;
        special = true;
        return std::nullopt;
    }
    std::string path = pathGiven;
    struct stat st {};
    bool exists = ::lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return fail(pathGiven + ": cannot write: " + reason());
    if (exists && S_ISLNK(st.st_mode)) {
        // A link is kept: the file it names is the one replaced.
        if (::stat(path.c_str(), &st) != 0) {
            return fail(pathGiven + ": is a symbolic link to a missing file; not followed");
        }
        if (S_ISREG(st.st_mode)) {
            char* real = ::realpath(path.c_str(), nullptr);
            if (real == nullptr) return fail(pathGiven + ": cannot resolve the link: " + reason());
            path = real;
            std::free(real);
        }
    }
    staged.target = path;
    special = exists && !S_ISREG(st.st_mode);
    if (special) {
        // Never replaced: written in place.
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return std::nullopt;
        return fail(pathGiven + ": is " + kindOf(st.st_mode) + "; not replaced");
    }
    const mode_t permissions = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());
    mode = executable ? permissions | ((permissions & 0444) >> 2) : permissions;
    int fd = -1;
    if (auto e = makeTemp(folderOf(path), nameOf(path), fd, staged.temp)) return fail(pathGiven + ": " + *e);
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
    if (auto e = fillTemp(fd, staged.temp, bytes, mode)) return fail(pathGiven + ": cannot write: " + *e);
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
        if (staged.fd < 0) return fail(pathGiven + ": cannot write: " + reason());
    } else if (special) {
        if (auto e = openSpecial(staged.target, staged.fd)) return fail(*e);
    }
    fd = staged.fd;
    staged_.push_back(std::move(staged));
    return std::nullopt;
}

std::optional<std::string> FileTransaction::openSpecial(const std::string& target, int& fd) {
    fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return target + ": cannot write: " + (errno == ENXIO ? std::string("no reader on the FIFO") : reason());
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
            if (!ok) return fail(s.target + ": cannot write: " + why);
        } else if (s.temp.empty()) {
            const bool ok = ::close(std::exchange(s.fd, -1)) == 0;
            if (!ok) return fail(s.target + ": cannot write: " + reason());
        } else if (s.fd >= 0) {
            const int fd = std::exchange(s.fd, -1);
            std::string why;
            if (::fchmod(fd, s.mode) != 0 || ::fsync(fd) != 0) why = reason();
            if (::close(fd) != 0 && why.empty()) why = reason();
            if (!why.empty()) return fail(s.target + ": cannot write: " + (errno == ENOSPC ? "the disk is full" : why));
        }
    }
    std::optional<std::string> failure;
    for (Staged& s : staged_) {
        if (s.temp.empty()) continue;
        // Checked again just before the rename: never replace what is not a regular file.
        struct stat st {};
        if (::lstat(s.target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            if (!failure) failure = s.target + ": became " + kindOf(st.st_mode) + "; not replaced";
            continue;
        }
        if (failure || ::rename(s.temp.c_str(), s.target.c_str()) != 0) {
            if (!failure) failure = s.target + ": cannot write: " + reason();
            continue;
        }
        s.temp.clear();
        syncFolder(folderOf(s.target));
    }
    abandon();
    if (failure) failed_ = true;
    return failure;
}

std::optional<std::string> writeFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes,
                                           bool executable) {
    FileTransaction files;
    if (auto e = files.add(path, bytes, executable)) return e;
    return files.commit();
}

std::optional<std::string> writeFolderAtomic(const std::string& dirGiven, const std::vector<FolderFile>& files) {
    std::string dir = dirGiven;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty()) return std::string("the output directory name is empty");
    struct stat st {};
    const bool exists = ::stat(dir.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return dirGiven + ": " + reason();
    if (exists && !S_ISDIR(st.st_mode)) return dirGiven + ": is " + std::string(kindOf(st.st_mode)) + ", not a directory";
    for (const FolderFile& f : files) {
        if (f.name.empty() || f.name.find('/') != std::string::npos || f.name == "." || f.name == "..") {
            return dirGiven + ": \"" + f.name + "\" is not a plain file name";
        }
        if (!exists) continue;
        const std::string target = dir + "/" + f.name;
        struct stat t {};
        if (::lstat(target.c_str(), &t) == 0 && !S_ISREG(t.st_mode)) {
            return target + ": is " + std::string(kindOf(t.st_mode)) + "; not replaced (nothing written)";
        }
    }

    // Missing folders above dir are made (and removed again on failure).
    std::vector<std::string> madeParents;
    if (!exists) {
        std::vector<std::string> missing;
        for (std::string up = folderOf(dir); up != "." && up != "/"; up = folderOf(up)) {
            struct stat p {};
            if (::stat(up.c_str(), &p) == 0) break;
            missing.push_back(up);
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
                const std::string why = reason();
                for (const std::string& m : madeParents) ::rmdir(m.c_str());
                return *it + ": cannot create the directory: " + why;
            }
            madeParents.insert(madeParents.begin(), *it);
        }
    }
    // The staging folder: inside dir when it exists (same file system for the
    // renames), otherwise beside it, to become dir in one rename.
    const std::string stagingBase = exists ? dir + "/.unpack" : folderOf(dir) + "/." + nameOf(dir);
    std::vector<char> pattern(stagingBase.begin(), stagingBase.end());
    for (char c : std::string(".XXXXXX")) pattern.push_back(c);
    pattern.push_back('\0');
    if (::mkdtemp(pattern.data()) == nullptr) {
        const std::string why = reason();
        for (const std::string& m : madeParents) ::rmdir(m.c_str());
        return dirGiven + ": cannot create a temporary folder: " + why;
    }
    const std::string staging(pattern.data());
    std::vector<std::string> written;
    auto cleanUp = [&] {
        for (const std::string& w : written) ::unlink((staging + "/" + w).c_str());
        ::rmdir(staging.c_str());
        if (!exists) {
            for (const std::string& m : madeParents) ::rmdir(m.c_str());  // deepest first; fails if not empty
        }
    };
    const mode_t mode = 0666 & ~currentUmask();
    for (const FolderFile& f : files) {
        const std::string path = staging + "/" + f.name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            const std::string why = reason();
            cleanUp();
            return dir + "/" + f.name + ": cannot write: " + why;
        }
        written.push_back(f.name);
        if (auto e = fillTemp(fd, path, f.bytes, mode)) {
            written.pop_back();
            cleanUp();
            return dir + "/" + f.name + ": cannot write: " + *e + " (nothing written)";
        }
    }
    if (!exists) {
        if (::chmod(staging.c_str(), 0777 & ~currentUmask()) != 0 || ::rename(staging.c_str(), dir.c_str()) != 0) {
            const std::string why = reason();
            cleanUp();
            return dirGiven + ": cannot create the directory: " + why;
        }
        syncFolder(folderOf(dir));
        return std::nullopt;
    }
    std::optional<std::string> failure;
    for (auto it = written.begin(); it != written.end();) {
        const std::string target = dir + "/" + *it;
        struct stat t {};
        const bool blocked = ::lstat(target.c_str(), &t) == 0 && !S_ISREG(t.st_mode);
        if (blocked || ::rename((staging + "/" + *it).c_str(), target.c_str()) != 0) {
            if (!failure) failure = target + ": cannot write: " + (blocked ? std::string("not a regular file") : reason());
            ++it;
            continue;
        }
        it = written.erase(it);
    }
    cleanUp();
    syncFolder(dir);
    return failure;
}

}  // namespace retrace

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

namespace retrace {

// ---- what a signal removes ------------------------------------------------
//
// The registry of temporary files and folders is changed only inside a
// Section: the three signals blocked on the calling thread (so that the
// handler never runs in the middle of a change on that thread), one thread at
// a time, and a count of sections in progress that a handler running on
// another thread waits for. With the handler's flag and the count both
// sequentially consistent, either a section sees the flag and stops before
// changing anything, or the handler sees the section and waits for its end.
// The handler then reads the registry, which nothing changes any more, and
// calls only unlink, rmdir, open, getdents64, close, write and _exit.

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

enum class PendingKind {
    File,         // a temporary file
    Staging,      // a staging folder: its files, then itself
    MadeFolder,   // a folder made above a missing target: removed when empty
};

struct Pending {
    std::string path;
    PendingKind kind;
    uint64_t id;
};

struct Registry {
    std::vector<Pending> entries;  // in the order made; removed newest first
    uint64_t nextId = 1;
    struct sigaction previous[kSignalCount] = {};
    bool installed[kSignalCount] = {};
};

Registry gRegistry;
std::mutex gRegistryLock;
std::atomic<int> gSections{0};
std::atomic<bool> gTerminating{false};

class Section {
public:
    Section() {
        if (depth_++ > 0) return;  // nested: the outer section holds it all
        sigset_t set;
        sigemptyset(&set);
        for (int s : kSignals) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
        gRegistryLock.lock();
        gSections.fetch_add(1);
        if (gTerminating.load()) {
            // A handler on another thread is removing the files and ends the program.
            gSections.fetch_sub(1);
            for (;;) ::pause();
        }
    }
    ~Section() {
        if (--depth_ > 0) return;
        gSections.fetch_sub(1);
        gRegistryLock.unlock();
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

private:
    static thread_local int depth_;
    sigset_t old_;
};

thread_local int Section::depth_ = 0;

bool isHandler(const struct sigaction& a) {
    if (a.sa_flags & SA_SIGINFO) return a.sa_sigaction != nullptr;
    return a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN;
}

// Removes a staging folder's files (no folders are made in one) and the folder.
void removeStaging(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buffer[8192];
        // Unlinking while reading may skip names: read again until a pass removes nothing.
        for (bool removed = true; removed;) {
            removed = false;
            (void)::lseek(fd, 0, SEEK_SET);
            for (;;) {
                const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
                if (n <= 0) break;
                for (long at = 0; at < n;) {
                    // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
                    unsigned short length = 0;
                    std::memcpy(&length, buffer + at + 16, sizeof length);
                    const char* name = buffer + at + 19;
                    if (length == 0) break;
                    at += length;
                    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                    if (::unlinkat(fd, name, 0) == 0) removed = true;
                }
            }
        }
        ::close(fd);
    }
    ::rmdir(path);
}

void writeMessage(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void onSignal(int sig, siginfo_t* info, void* context) {
    size_t which = 0;
    while (which < kSignalCount && kSignals[which] != sig) ++which;
    if (which == kSignalCount) return;
    const struct sigaction& before = gRegistry.previous[which];
    if (isHandler(before)) {
        // The program handles this signal itself and ends in order.
        if (before.sa_flags & SA_SIGINFO) before.sa_sigaction(sig, info, context);
        else before.sa_handler(sig);
        return;
    }
    const int savedErrno = errno;
    gTerminating.store(true);
    // Another thread in a section finishes it first (a registration, the
    // renames of a commit, the sync before them). One that never ends (a
    // file system that stopped answering) is not raced: the program ends
    // without touching the registry it is changing.
    for (int waited = 0; gSections.load() != 0; ++waited) {
        if (waited == 30000) {
            writeMessage(sig == SIGTERM  ? "retrace: stopped by SIGTERM in the middle of a write; its temporary files may remain\n"
                         : sig == SIGINT ? "retrace: stopped by SIGINT in the middle of a write; its temporary files may remain\n"
                                         : "retrace: stopped by SIGHUP in the middle of a write; its temporary files may remain\n");
            ::_exit(128 + sig);
        }
        timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    for (size_t i = gRegistry.entries.size(); i-- > 0;) {
        const Pending& p = gRegistry.entries[i];
        if (p.kind == PendingKind::File) ::unlink(p.path.c_str());
        else if (p.kind == PendingKind::Staging) removeStaging(p.path.c_str());
        else ::rmdir(p.path.c_str());
    }
    writeMessage(sig == SIGTERM  ? "retrace: stopped by SIGTERM; the files being written were removed\n"
                 : sig == SIGINT ? "retrace: stopped by SIGINT; the files being written were removed\n"
                                 : "retrace: stopped by SIGHUP; the files being written were removed\n");
    errno = savedErrno;
    ::_exit(128 + sig);
}

// Inside a Section.
void installHandler() {
    for (size_t i = 0; i < kSignalCount; ++i) {
        gRegistry.installed[i] = false;
        if (::sigaction(kSignals[i], nullptr, &gRegistry.previous[i]) != 0) continue;
        const bool ignored = !(gRegistry.previous[i].sa_flags & SA_SIGINFO) && gRegistry.previous[i].sa_handler == SIG_IGN;
        if (ignored) continue;  // nohup and the like: the signal cannot end the program
        struct sigaction action {};
        action.sa_sigaction = onSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigfillset(&action.sa_mask);
        gRegistry.installed[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

void removeHandler() {
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (gRegistry.installed[i]) ::sigaction(kSignals[i], &gRegistry.previous[i], nullptr);
        gRegistry.installed[i] = false;
    }
}

// Inside a Section. Gives the entry's id.
uint64_t enter(const std::string& path, PendingKind kind) {
    if (gRegistry.entries.empty()) installHandler();
    const uint64_t id = gRegistry.nextId++;
    gRegistry.entries.push_back({path, kind, id});
    return id;
}

// Inside a Section.
void leave(uint64_t id) {
    if (id == 0) return;
    for (auto it = gRegistry.entries.begin(); it != gRegistry.entries.end(); ++it) {
        if (it->id != id) continue;
        gRegistry.entries.erase(it);
        break;
    }
    if (gRegistry.entries.empty()) removeHandler();
}

}  // namespace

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
        if (fd_ < 0) return shownName(path) + ": cannot open: " + reason();
        owned_ = true;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return shownName(path) + ": cannot open: " + reason();
    if (S_ISDIR(st.st_mode)) return shownName(path) + ": is a directory, not a file";
    regular_ = S_ISREG(st.st_mode);
    size_ = regular_ ? static_cast<uint64_t>(st.st_size) : 0;
    if (S_ISFIFO(st.st_mode) && owned_) {
        // A FIFO nobody has opened for writing polls as neither readable nor
        // hung up; wait for a writer and say why.
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, 1000);
        if (ready == 0) {
            std::fprintf(stderr, "retrace: %s: waiting for a writer on this FIFO\n", shownName(path).c_str());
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
        if (size_ > maxBytes) return shownName(path_) + ": too large (more than " + std::to_string(maxBytes) + " bytes)";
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
            return shownName(path_) + ": read error: " + why;
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > maxBytes) {
            out.clear();
            return shownName(path_) + ": too large (more than " + std::to_string(maxBytes) + " bytes)";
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
    const std::string kind = kindOf(mode);
    return kind == "not a regular file" ? "is " + kind : "is " + kind + ", not a regular file";
}

}  // namespace

std::optional<std::string> readRegularFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return shownName(path) + ": cannot open: " + reason();
    if (std::string what = notRegular(st.st_mode); !what.empty()) return shownName(path) + ": " + what;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return shownName(path) + ": cannot open: " + reason();
    std::optional<std::string> error;
    if (::fstat(fd, &st) != 0) {
        error = shownName(path) + ": cannot open: " + reason();
    } else if (std::string what = notRegular(st.st_mode); !what.empty()) {
        error = shownName(path) + ": " + what;
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        error = shownName(path) + ": too large (more than " + std::to_string(maxBytes) + " bytes)";
    } else {
        out.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (!error && done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = shownName(path) + ": cannot read: " + reason();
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

std::optional<std::string> writeFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes,
                                           bool executable) {
    FileTransaction files;
    if (auto e = files.add(path, bytes, executable)) return e;
    return files.commit();
}

struct CommitsTogether::Held {
    Section section;
};

CommitsTogether::CommitsTogether() : held_(std::make_unique<Held>()) {}
CommitsTogether::~CommitsTogether() = default;

// ---- folders ---------------------------------------------------------------

FolderWriter::~FolderWriter() { abandon(); }

void FolderWriter::abandon() {
    if (staging_.empty() && madeParents_.empty()) return;
    Section section;
    if (!staging_.empty()) {
        for (const std::string& w : written_) ::unlink((staging_ + "/" + w).c_str());
        ::rmdir(staging_.c_str());
    }
    for (const std::string& m : madeParents_) ::rmdir(m.c_str());  // deepest first; fails if not empty
    for (uint64_t id : ids_) leave(id);
    ids_.clear();
    written_.clear();
    madeParents_.clear();
    staging_.clear();
}

std::optional<std::string> FolderWriter::open(const std::string& dirGiven) {
    abandon();
    given_ = dirGiven;
    const std::string shown = shownName(dirGiven);
    std::string dir = dirGiven;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty()) return std::string("the output directory name is empty");
    dir_ = dir;
    struct stat st {};
    existed_ = ::stat(dir.c_str(), &st) == 0;
    if (!existed_ && errno != ENOENT) return shown + ": " + reason();
    if (existed_ && !S_ISDIR(st.st_mode)) return shown + ": is " + std::string(kindOf(st.st_mode)) + ", not a directory";

    Section section;
    // Missing folders above dir are made (and removed again on failure).
    if (!existed_) {
        std::vector<std::string> missing;
        for (std::string up = folderOf(dir); up != "." && up != "/"; up = folderOf(up)) {
            struct stat p {};
            if (::stat(up.c_str(), &p) == 0) break;
            missing.push_back(up);
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
                const std::string why = reason();
                abandon();
                return shownName(*it) + ": cannot create the directory: " + why;
            }
            madeParents_.insert(madeParents_.begin(), *it);
            ids_.push_back(enter(*it, PendingKind::MadeFolder));
        }
    }
    // The staging folder: inside dir when it exists (same file system for the
    // renames), otherwise beside it, to become dir in one rename.
    const std::string stagingBase = existed_ ? dir + "/.partial" : folderOf(dir) + "/." + nameOf(dir);
    std::vector<char> pattern(stagingBase.begin(), stagingBase.end());
    for (char c : std::string(".XXXXXX")) pattern.push_back(c);
    pattern.push_back('\0');
    if (::mkdtemp(pattern.data()) == nullptr) {
        const std::string why = reason();
        abandon();
        return shown + ": cannot create a temporary folder: " + why;
    }
    staging_ = pattern.data();
    ids_.push_back(enter(staging_, PendingKind::Staging));
    return std::nullopt;
}

std::optional<std::string> FolderWriter::add(const std::string& name, const std::vector<uint8_t>& bytes) {
    if (staging_.empty()) return shownName(given_) + ": not written (an earlier file failed)";
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        abandon();
        return shownName(given_) + ": \"" + shownName(name) + "\" is not a plain file name";
    }
    const std::string target = dir_ + "/" + name;
    if (existed_) {
        struct stat t {};
        if (::lstat(target.c_str(), &t) == 0 && !S_ISREG(t.st_mode)) {
            abandon();
            return shownName(target) + ": is " + std::string(kindOf(t.st_mode)) + "; not replaced (nothing written)";
        }
    }
    const std::string path = staging_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const std::string why = reason();
        abandon();
        return shownName(target) + ": cannot write: " + why;
    }
    written_.push_back(name);
    if (auto e = fillFile(fd, bytes, 0666 & ~currentUmask())) {
        abandon();
        return shownName(target) + ": cannot write: " + *e + " (nothing written)";
    }
    return std::nullopt;
}

std::optional<std::string> FolderWriter::commit() {
    if (staging_.empty()) return shownName(given_) + ": not written (an earlier file failed)";
    if (!existed_) {
        std::string why;
        {
            Section section;
            if (::chmod(staging_.c_str(), 0777 & ~currentUmask()) != 0 || ::rename(staging_.c_str(), dir_.c_str()) != 0) {
                why = reason();
            } else {
                for (uint64_t id : ids_) leave(id);
                ids_.clear();
                written_.clear();
                madeParents_.clear();
                staging_.clear();
            }
        }
        if (!why.empty()) {
            abandon();
            return shownName(given_) + ": cannot create the directory: " + why;
        }
        syncFolder(folderOf(dir_));
        return std::nullopt;
    }
    std::optional<std::string> failure;
    {
        Section section;
        for (auto it = written_.begin(); it != written_.end();) {
            const std::string target = dir_ + "/" + *it;
            struct stat t {};
            const bool blocked = ::lstat(target.c_str(), &t) == 0 && !S_ISREG(t.st_mode);
            if (blocked || ::rename((staging_ + "/" + *it).c_str(), target.c_str()) != 0) {
                if (!failure) {
                    failure = shownName(target) + ": cannot write: " + (blocked ? std::string("not a regular file") : reason());
                }
                ++it;
                continue;
            }
            it = written_.erase(it);
        }
    }
    abandon();
    syncFolder(dir_);
    return failure;
}

std::optional<std::string> writeFolderAtomic(const std::string& dir, const std::vector<FolderFile>& files) {
    // Every name is checked before anything is written.
    struct stat st {};
    const bool exists = ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    for (const FolderFile& f : files) {
        if (f.name.empty() || f.name.find('/') != std::string::npos || f.name == "." || f.name == "..") {
            return shownName(dir) + ": \"" + shownName(f.name) + "\" is not a plain file name";
        }
        if (!exists) continue;
        const std::string target = dir + (dir.back() == '/' ? "" : "/") + f.name;
        struct stat t {};
        if (::lstat(target.c_str(), &t) == 0 && !S_ISREG(t.st_mode)) {
            return shownName(target) + ": is " + std::string(kindOf(t.st_mode)) + "; not replaced (nothing written)";
        }
    }
    FolderWriter writer;
    if (auto e = writer.open(dir)) return e;
    for (const FolderFile& f : files) {
        if (auto e = writer.add(f.name, f.bytes)) return e;
    }
    return writer.commit();
}

}  // namespace retrace

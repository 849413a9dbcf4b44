// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/signal_cleanup.hpp"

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

#include <vector>

namespace retrace::cleanup {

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


}  // namespace

thread_local int Section::depth_ = 0;

Section::Section() {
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

Section::~Section() {
    if (--depth_ > 0) return;
    gSections.fetch_sub(1);
    gRegistryLock.unlock();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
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

}  // namespace retrace::cleanup

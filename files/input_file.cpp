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

// ---- reading --------------------------------------------------------------

void InputFile::closeOwned() noexcept {
    // Standard input stays open because open() marks it as not owned. A failed ::open leaves fd_
    // negative, so there is nothing to close.
    if (owned_ && fd_ >= 0) ::close(fd_);
}

// Gives nullopt on success, else a one-line message. When a check after ::open fails, fd_ and
// owned_ stay set, so closeOwned() can still release the descriptor.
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
    // A pipe or device has no size known in advance, so it gets 0 and readAll() has to enforce its
    // limit on the bytes that arrive.
    size_ = regular_ ? static_cast<uint64_t>(st.st_size) : 0;
    if (S_ISFIFO(st.st_mode) && owned_) {
        // A FIFO nobody has opened for writing polls as neither readable nor
        // hung up; wait for a writer and say why.
        pollfd p{fd_, POLLIN, 0};
        // poll gives 0 only on a timeout, so a writer that appears within 1000 ms causes no
        // message.
        int ready = ::poll(&p, 1, 1000);
        if (ready == 0) {
            std::fprintf(stderr, "retrace: %s: waiting for a writer on this FIFO\n", shownName(path).c_str());
            // The second wait has no time limit. A signal that interrupts it gives EINTR, and the
            // wait starts again.
            do ready = ::poll(&p, 1, -1);
            while (ready < 0 && errno == EINTR);
        }
    }
    // Non-blocking mode was wanted for the opening alone; clearing it lets later reads wait for
    // data. Standard input is left as it is, because its flags are shared with other holders of
    // the same open file.
    if (owned_) {
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) (void)::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    }
    return std::nullopt;
}

// Uses pread, which leaves the file position alone, so it does not disturb a readAll() on the same
// descriptor. On false, out may already be partly filled.
bool InputFile::readAt(uint64_t offset, size_t count, uint8_t* out) const {
    // pread takes a signed offset, so a value above LLONG_MAX would turn negative in the cast
    // below.
    if (!regular_ || offset > static_cast<uint64_t>(LLONG_MAX)) return false;
    while (count > 0) {
        const ssize_t n = ::pread(fd_, out, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before count bytes were found. With a 10-byte file, offset 8
        // and count 4, the first pass reads 2 bytes, the next reads 0, and the call fails.
        if (n <= 0) return false;
        out += n;
        count -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Reads from the descriptor's current position to the end. Every error return leaves out empty.
std::optional<std::string> InputFile::readAll(size_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    if (regular_) {
        // Refuses a file known to be too large before reading any of it. The check in the loop is
        // still needed for pipes and for a file that grows meanwhile.
        if (size_ > maxBytes) return shownName(path_) + ": too large (more than " + std::to_string(maxBytes) + " bytes)";
        out.reserve(static_cast<size_t>(size_));
    }
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Standard input may have been made non-blocking by whoever opened it, and open() does
            // not change that. Waiting in poll avoids spinning until data comes.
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
        // Exactly maxBytes is accepted. With a limit of 100000, a read of 65536 followed by one of
        // 34464 passes, and one more byte is refused.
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
    // Keeps the message from saying "not a regular file" twice when kindOf has no better name for
    // the type.
    return kind == "not a regular file" ? "is " + kind : "is " + kind + ", not a regular file";
}

}  // namespace

// Unlike readWholeFile(), this gives "-" no special meaning. The type is checked by stat first, so
// that a FIFO or device is not even opened, and again by fstat, because the path may name
// something else by then.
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
        // The size seen by fstat fixes how much is read: bytes appended after that are not picked
        // up.
        out.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        // A read of 0 shrinks out to done, which also ends the loop. With 100 bytes expected and
        // 60 found, out ends up with 60 and no error.
        while (!error && done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = shownName(path) + ": cannot read: " + reason();
            else if (n == 0) out.resize(done);  // shorter than it was a moment ago
            else done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    // A read that failed midway must not hand back the part already read.
    if (error) out.clear();
    return error;
}

}  // namespace retrace

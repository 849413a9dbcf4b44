// SPDX-License-Identifier: GPL-3.0-or-later
// The writer and reader of whole files on Windows (the contract is
// files/file_util.hpp). Paths are UTF-8 and go to the wide calls. A write
// goes to a temporary file created exclusively (CREATE_NEW) in the target's
// folder, flushed, and moved over the target (MoveFileExW, write-through)
// only when the target is a regular disk file or absent; a device (NUL,
// CON, a pipe) is written in place, a folder is refused. On failure the
// temporary file is deleted and the target left as it was.
#include "files/file_util.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "files/windows/wide_text.hpp"

namespace retrace {

namespace {

std::string reason() { return std::strerror(errno); }

std::string systemReason(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n > 0 && text ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : narrowed(message);
}

// What is at a path: nothing, a regular file, a folder, or something else.
enum class Kind { Missing, Regular, Folder, Device, Unknown };

Kind kindAt(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
            // Devices (NUL, CON) have no attributes on some systems: open to see.
            HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
            if (h == INVALID_HANDLE_VALUE) return Kind::Missing;
            const DWORD type = GetFileType(h);
            CloseHandle(h);
            return type == FILE_TYPE_DISK ? Kind::Regular : Kind::Device;
        }
        return Kind::Unknown;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::Folder;
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Kind::Regular;  // locked by another program: the rename will say
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_DISK ? Kind::Regular : Kind::Device;
}

std::wstring folderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return L".";
    if (slash == 0 || (slash == 2 && path[1] == L':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

std::wstring nameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool writeAll(HANDLE h, const uint8_t* data, size_t size) {
    while (size > 0) {
        DWORD done = 0;
        const DWORD part = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
        if (!WriteFile(h, data, part, &done, nullptr) || done == 0) return false;
        data += done;
        size -= done;
    }
    return true;
}

// A new file beside the target that nobody else has: CREATE_NEW fails when
// the name exists, and the name is tried again with the next number.
std::optional<std::string> makeTemp(const std::wstring& target, HANDLE& h, std::wstring& temp) {
    static unsigned counter = 0;
    const std::wstring base = folderOf(target) + L"\\." + nameOf(target) + L".";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const unsigned n = (GetCurrentProcessId() << 12) ^ (GetTickCount() * 2654435761u) ^ ++counter;
        temp = base + std::to_wstring(n) + L".tmp";
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return std::nullopt;
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    const std::string why = systemReason(GetLastError());
    temp.clear();
    return "cannot make a temporary file beside it: " + why;
}

}  // namespace

// ---- reading --------------------------------------------------------------

void InputFile::closeOwned() noexcept {
    if (owned_ && fd_ >= 0) ::_close(fd_);
}

std::optional<std::string> InputFile::open(const std::string& path) {
    path_ = path;
    if (path == "-") {
        fd_ = 0;
        owned_ = false;
        ::_setmode(0, _O_BINARY);
    } else {
        const std::wstring wide = widened(path);
        if (kindAt(wide) == Kind::Folder) return shownName(path) + ": is a directory, not a file";
        fd_ = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
        if (fd_ < 0) return shownName(path) + ": cannot open: " + reason();
        owned_ = true;
    }
    struct _stat64 st {};
    if (::_fstat64(fd_, &st) != 0) return shownName(path) + ": cannot open: " + reason();
    if (st.st_mode & _S_IFDIR) return shownName(path) + ": is a directory, not a file";
    regular_ = (st.st_mode & _S_IFREG) != 0;
    size_ = regular_ ? static_cast<uint64_t>(st.st_size) : 0;
    return std::nullopt;
}

bool InputFile::readAt(uint64_t offset, size_t count, uint8_t* out) const {
    if (!regular_ || offset > static_cast<uint64_t>(INT64_MAX)) return false;
    if (::_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
    while (count > 0) {
        const unsigned part = count > 0x10000000u ? 0x10000000u : static_cast<unsigned>(count);
        const int n = ::_read(fd_, out, part);
        if (n <= 0) return false;
        out += n;
        count -= static_cast<size_t>(n);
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
        const int n = ::_read(fd_, buffer, sizeof buffer);
        if (n < 0) {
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

// Windows has no FIFO whose open waits for a writer: a regular file is read
// as readWholeFile reads it, anything else refused.
std::optional<std::string> readRegularFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    InputFile in;
    if (path == "-") return std::string("-: standard input is not a regular file");
    if (auto e = in.open(path)) return e;
    if (!in.regular()) return shownName(path) + ": not a regular file";
    return in.readAll(maxBytes, out);
}

// ---- writing ----------------------------------------------------------------

struct FileTransaction::Staged {
    std::string shown;
    std::wstring target;
    std::wstring temp;           // empty: a device, written in place at commit
    std::vector<uint8_t> bytes;  // a device's bytes
};

FileTransaction::FileTransaction() = default;

FileTransaction::~FileTransaction() { abandon(); }

void FileTransaction::abandon() {
    for (Staged& s : staged_) {
        if (!s.temp.empty()) DeleteFileW(s.temp.c_str());
        s.temp.clear();
    }
    staged_.clear();
}

std::optional<std::string> FileTransaction::fail(std::string message) {
    failed_ = true;
    abandon();
    return message;
}

std::optional<std::string> FileTransaction::add(const std::string& path, const std::vector<uint8_t>& bytes, bool) {
    Staged staged;
    staged.shown = shownName(path);
    if (failed_) return fail(staged.shown + ": not written (an earlier file failed)");
    if (path.empty()) return fail("an output file name is empty");
    staged.target = widened(path);
    switch (kindAt(staged.target)) {
    case Kind::Folder:
        return fail(staged.shown + ": is a directory; not replaced");
    case Kind::Device:
        staged.bytes = bytes;  // never replaced: written in place
        staged_.push_back(std::move(staged));
        return std::nullopt;
    case Kind::Unknown:
        return fail(staged.shown + ": cannot write: " + systemReason(GetLastError()));
    case Kind::Missing:
    case Kind::Regular:
        break;
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    if (auto e = makeTemp(staged.target, h, staged.temp)) return fail(staged.shown + ": " + *e);
    const bool ok = writeAll(h, bytes.data(), bytes.size()) && FlushFileBuffers(h);
    const std::string why = ok ? std::string() : systemReason(GetLastError());
    CloseHandle(h);
    if (!ok) {
        DeleteFileW(staged.temp.c_str());
        return fail(staged.shown + ": cannot write: " + why);
    }
    staged_.push_back(std::move(staged));
    return std::nullopt;
}

std::optional<std::string> FileTransaction::commit() {
    if (failed_) return std::string("not written (an earlier file failed)");
    for (Staged& s : staged_) {
        if (!s.temp.empty()) continue;
        HANDLE h = CreateFileW(s.target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        const bool ok = h != INVALID_HANDLE_VALUE && writeAll(h, s.bytes.data(), s.bytes.size());
        const std::string why = ok ? std::string() : systemReason(GetLastError());
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (!ok) return fail(s.shown + ": cannot write: " + why);
    }
    std::optional<std::string> failure;
    for (Staged& s : staged_) {
        if (s.temp.empty()) continue;
        // Checked again just before the move: never replace what is not a regular file.
        const Kind now = kindAt(s.target);
        if (now == Kind::Folder || now == Kind::Device) {
            if (!failure) failure = s.shown + ": is no longer a regular file; not replaced";
            continue;
        }
        if (failure || !MoveFileExW(s.temp.c_str(), s.target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            if (!failure) failure = s.shown + ": cannot write: " + systemReason(GetLastError());
            continue;
        }
        s.temp.clear();
    }
    abandon();
    if (failure) failed_ = true;
    return failure;
}

// A GUI program on Windows gets no signal that ends it between two renames
// (a close is the window's message, handled by the player in order), so
// commits made together need nothing held.
struct CommitsTogether::Held {};

CommitsTogether::CommitsTogether() : held_(std::make_unique<Held>()) {}
CommitsTogether::~CommitsTogether() = default;

}  // namespace retrace

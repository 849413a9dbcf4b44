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

// ---- folders ---------------------------------------------------------------

FolderWriter::~FolderWriter() { abandon(); }

// Undoes what the writer still has on record, and is the one cleanup path for failures, reopening
// and destruction. Files go before the staging folder because rmdir only removes an empty one.
// With nothing staged and no folders made it returns at once, so calling it again is harmless.
// given_ is kept, so later messages can still name the folder.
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

// Starts by dropping any uncommitted earlier work, so a writer can be opened again. Messages use
// the name as given, while dir_ loses trailing slashes: "out//" becomes "out", and "/" stays as it
// is.
std::optional<std::string> FolderWriter::open(const std::string& dirGiven) {
    abandon();
    given_ = dirGiven;
    const std::string shown = shownName(dirGiven);
    std::string dir = dirGiven;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty()) return std::string("the output directory name is empty");
    dir_ = dir;
    struct stat st {};
    // stat follows links, so a link to a directory counts as an existing directory. existed_
    // decides later how commit() works.
    existed_ = ::stat(dir.c_str(), &st) == 0;
    if (!existed_ && errno != ENOENT) return shown + ": " + reason();
    if (existed_ && !S_ISDIR(st.st_mode)) return shown + ": is " + std::string(kindOf(st.st_mode)) + ", not a directory";

    Section section;
    // Missing folders above dir are made (and removed again on failure).
    if (!existed_) {
        // Collected from the deepest up and created in reverse. For "a/b/c/d" with only "a"
        // present, missing is a/b/c, a/b; a/b is made first, and inserting at the front leaves
        // madeParents_ as a/b/c, a/b, the order rmdir needs.
        std::vector<std::string> missing;
        for (std::string up = folderOf(dir); up != "." && up != "/"; up = folderOf(up)) {
            struct stat p {};
            if (::stat(up.c_str(), &p) == 0) break;
            missing.push_back(up);
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
                // The reason is taken before abandon(), whose own system calls can change errno.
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
    // mkdtemp rewrites the six X characters in place, so it needs a writable, null-terminated
    // buffer. A missing "a/b" gives "a/.b.XXXXXX", an existing one "a/b/.partial.XXXXXX".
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
    // Every failure in add() ends in abandon(), which empties staging_, so later calls stop here.
    if (staging_.empty()) return shownName(given_) + ": not written (an earlier file failed)";
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        abandon();
        return shownName(given_) + ": \"" + shownName(name) + "\" is not a plain file name";
    }
    const std::string target = dir_ + "/" + name;
    if (existed_) {
        struct stat t {};
        // lstat looks at the name itself, so a symbolic link is refused even when it points to a
        // regular file.
        if (::lstat(target.c_str(), &t) == 0 && !S_ISREG(t.st_mode)) {
            abandon();
            return shownName(target) + ": is " + std::string(kindOf(t.st_mode)) + "; not replaced (nothing written)";
        }
    }
    const std::string path = staging_ + "/" + name;
    // O_EXCL makes a second add() of the same name fail, which abandons the whole set.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const std::string why = reason();
        abandon();
        return shownName(target) + ": cannot write: " + why;
    }
    // Recorded before the bytes are written, so that abandon() also unlinks a half-written file.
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
            // mkdtemp makes the folder with mode 0700, so it gets the usual directory mode before
            // it appears under its final name: umask 022 gives 0755.
            if (::chmod(staging_.c_str(), 0777 & ~currentUmask()) != 0 || ::rename(staging_.c_str(), dir_.c_str()) != 0) {
                why = reason();
            } else {
                // The staging folder is now dir_, so the records are dropped without removing
                // anything, and the destructor finds nothing to undo.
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
            // Checked again just before the rename, since the target may have changed since add().
            const bool blocked = ::lstat(target.c_str(), &t) == 0 && !S_ISREG(t.st_mode);
            if (blocked || ::rename((staging_ + "/" + *it).c_str(), target.c_str()) != 0) {
                if (!failure) {
                    // Only the first failure is reported; the loop goes on with the remaining
                    // names.
                    failure = shownName(target) + ": cannot write: " + (blocked ? std::string("not a regular file") : reason());
                }
                ++it;
                continue;
            }
            // Moved names leave the list, so it ends up holding just the files still in staging.
            it = written_.erase(it);
        }
    }
    // Runs on success too: it unlinks whatever was not moved, removes the staging folder and gives
    // up the registry entries.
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
        // Without an existing directory no target can be in the way, so only the name is checked.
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
        // Returning early destroys the writer uncommitted, which removes what was staged.
        if (auto e = writer.add(f.name, f.bytes)) return e;
    }
    return writer.commit();
}

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// The program's one reader and writer of whole files.
//
// Reads open a path once: a regular file is read by its size, anything else
// (a FIFO, a socket, a character device, standard input) as a stream up to a
// size limit. Writes are whole or absent: the bytes go to a temporary file
// created exclusively beside the target (no link followed, no predictable
// name), synced, and renamed over the target only when the target is a
// regular file or absent. A FIFO or character device target is written to
// directly; a directory, block device or socket is refused. On any failure
// the temporary file is removed and the old target left as it was.
//
// While temporary files or folders of writes in progress exist, SIGTERM,
// SIGINT and SIGHUP remove them and end the program with status 128 + the
// signal's number after one line on standard error. The handler is in place
// only then; a signal the program already ignores stays ignored, and one it
// already handles (the window player quits in order on SIGTERM and SIGINT,
// finishing or dropping its writes itself) goes to that handler instead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "files/shown_name.hpp"

namespace retrace {

// A path opened for reading, once.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    InputFile(InputFile&& other) noexcept { *this = std::move(other); }
    InputFile& operator=(InputFile&& other) noexcept {
        if (this != &other) {
            closeOwned();
            fd_ = std::exchange(other.fd_, -1);
            owned_ = std::exchange(other.owned_, false);
            regular_ = other.regular_;
            size_ = other.size_;
            path_ = std::move(other.path_);
        }
        return *this;
    }
    ~InputFile() { closeOwned(); }

    // Opens path ("-" is standard input). Refuses a directory. A FIFO with no
    // writer yet is waited for, after saying so on standard error.
    std::optional<std::string> open(const std::string& path);

    bool regular() const { return regular_; }
    uint64_t size() const { return size_; }  // regular files only
    // Regular files only: count bytes at offset; false on a short read.
    bool readAt(uint64_t offset, size_t count, uint8_t* out) const;
    // The rest of the input, at most maxBytes; an error names the file.
    std::optional<std::string> readAll(size_t maxBytes, std::vector<uint8_t>& out);
    const std::string& path() const { return path_; }

private:
    // Closes the descriptor if this opened it (the one place that differs
    // between POSIX and Windows).
    void closeOwned() noexcept;

    int fd_ = -1;
    bool owned_ = false;
    bool regular_ = false;
    uint64_t size_ = 0;
    std::string path_;
};

// Reads a whole file of at most maxBytes; an error names the file.
std::optional<std::string> readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out);

// Reads a whole regular file of at most maxBytes and never waits: anything
// else (a FIFO, a device, a socket, a folder) is refused by its type before
// it is opened, and the file is opened without waiting and its type looked
// at again on the open descriptor (it may have been replaced in between).
// An error names the file. For readers that must not block (play --watch).
std::optional<std::string> readRegularFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out);

// Several output files written all or none. add() stages each file (a
// synced temporary file beside its target, or for a FIFO or device only the
// checks); commit() writes the special targets and then renames every
// temporary file into place. A transaction not committed removes what it
// staged.
class FileTransaction {
public:
    FileTransaction();
    FileTransaction(const FileTransaction&) = delete;
    FileTransaction& operator=(const FileTransaction&) = delete;
    ~FileTransaction();

    // An error names the file; the transaction is then abandoned.
    std::optional<std::string> add(const std::string& path, const std::vector<uint8_t>& bytes,
                                   bool executable = false);
    // For an output too large to hold in memory (a video): gives fd, open for
    // writing, on a temporary file beside the target, which commit() syncs,
    // closes and renames with the others. The caller writes and never closes
    // fd. A FIFO or device target is opened directly instead (its bytes then
    // arrive as they are written, not all or none).
    std::optional<std::string> addStream(const std::string& path, int& fd, bool executable = false);
    std::optional<std::string> commit();

private:
    struct Staged;
    std::vector<Staged> staged_;
    bool failed_ = false;
    void abandon();
    std::optional<std::string> fail(std::string message);
    std::optional<std::string> stage(const std::string& path, bool executable, bool& special, Staged& staged,
                                     mode_t& mode);
    static std::optional<std::string> openSpecial(const std::string& target, int& fd);
};

// One file through a transaction of its own.
inline std::optional<std::string> writeFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes,
                                                  bool executable = false) {
    FileTransaction files;
    if (auto e = files.add(path, bytes, executable)) return e;
    return files.commit();
}

// Files written one at a time into a folder that gets them all or none: they
// go into a staging folder (beside dir when dir is missing, inside it
// otherwise), and commit() renames the staging folder to dir or moves the
// files into dir, each only where no directory or special file of that name
// is in the way. Folders made above a missing dir, the staging folder and the
// files in it are removed when the writer is not committed.
class FolderWriter {
public:
    FolderWriter() = default;
    FolderWriter(const FolderWriter&) = delete;
    FolderWriter& operator=(const FolderWriter&) = delete;
    ~FolderWriter();

    // Makes the staging folder; an error names the folder.
    std::optional<std::string> open(const std::string& dir);
    bool isOpen() const { return !staging_.empty(); }
    // name: a plain file name, no folders. An error names the file; the
    // writer is then abandoned.
    std::optional<std::string> add(const std::string& name, const std::vector<uint8_t>& bytes);
    std::optional<std::string> commit();
    const std::string& dir() const { return given_; }

private:
    std::string given_, dir_, staging_;
    bool existed_ = false;
    std::vector<std::string> madeParents_;  // deepest first
    std::vector<std::string> written_;
    std::vector<uint64_t> ids_;  // registry entries for a signal
    void abandon();
};

// While one lives, SIGTERM, SIGINT and SIGHUP wait: the commits made in its
// time (a transaction's files, then a folder's) are one step for a signal,
// which then finds all of them done or none.
class CommitsTogether {
public:
    CommitsTogether();
    ~CommitsTogether();
    CommitsTogether(const CommitsTogether&) = delete;
    CommitsTogether& operator=(const CommitsTogether&) = delete;

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

// Writes files named inside dir (created if missing) through a FolderWriter.
struct FolderFile {
    std::string name;  // a plain file name, no folders
    std::vector<uint8_t> bytes;
};
std::optional<std::string> writeFolderAtomic(const std::string& dir, const std::vector<FolderFile>& files);

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// The steps the reader and the writers in files/ share: whole writes, names
// of folders and files, temporary files made exclusively beside a target.
// Used by files/ alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace retrace::file_ops {

// errno's text.
std::string reason();

// Writes all bytes, resuming after signals and short writes.
bool writeAll(int fd, const uint8_t* data, size_t size);

// The folder a path names a file in ("." for a bare name), and the file's name.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

// The process's umask, left as it was.
mode_t currentUmask();

// Syncs a folder so that a rename in it survives a crash (best effort: some
// file systems refuse fsync on a folder).
void syncFolder(const std::string& dir);

// What a file that is not regular is, for messages ("a directory", "a FIFO" ...).
const char* kindOf(mode_t mode);

// A temporary file made exclusively in dir and registered for removal on a
// signal; fd, its path and its registry id, or an error.
std::optional<std::string> makeTemp(const std::string& dir, const std::string& name, int& fd, std::string& temp,
                                    uint64_t& id);

// Removes a temporary file and its registry entry.
void dropTemp(const std::string& temp, uint64_t& id);

// Writes, syncs and closes a file; gives the reason on failure (the caller removes it).
std::optional<std::string> fillFile(int fd, const std::vector<uint8_t>& bytes, mode_t mode);

}  // namespace retrace::file_ops

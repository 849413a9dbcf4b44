// SPDX-License-Identifier: GPL-3.0-or-later
// A bounded reader of .zip files (a project's folder as people zip it):
// entries stored or compressed with deflate, read through the central
// directory. Hostile archives are refused with one message: names that
// leave the folder (absolute, "..", a drive, a backslash, control
// characters), two entries of one name, too many entries, more bytes in all
// than the limit, sizes or CRC-32s that do not match the data, encrypted
// entries, methods other than the two, ZIP64 and archives split over disks,
// and files cut short. Nothing is inflated past the size an entry declares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace retrace {

struct ZipEntry {
    std::string name;  // a relative path with "/" between folders
    std::vector<uint8_t> bytes;
};

struct ZipLimits {
    size_t entries = 1000;          // entries of the central directory, folders included
    uint64_t totalBytes = 64u << 20;  // the uncompressed bytes of every file together
};

// The files of the archive (folders are left out), in the central
// directory's order. An error names the archive (`zipName`), the entry when
// there is one, and what is wrong.
std::optional<std::string> readZip(const uint8_t* data, size_t size, const std::string& zipName,
                                   std::vector<ZipEntry>& out, const ZipLimits& limits = {});

// The project an archive holds: its .toml at the top of the archive, or in
// the one folder everything sits in; show.toml of several. Its files are
// named relative to that folder; entries outside it are left out.
struct ZipProject {
    std::string folder;       // "" or "NAME/", the folder the project was found in
    std::string projectFile;  // the .toml, relative to that folder
    std::map<std::string, std::vector<uint8_t>> files;
};
std::optional<std::string> zipProject(const std::vector<ZipEntry>& entries, const std::string& zipName,
                                      ZipProject& out);

}  // namespace retrace

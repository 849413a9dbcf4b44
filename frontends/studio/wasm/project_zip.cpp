// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/studio/wasm/project_zip.hpp"

#include "image/image_format.hpp"

namespace retrace {

namespace {

void put16(std::vector<uint8_t>& out, size_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, size_t v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}

// The fields a local header and a central directory entry share, from
// "version needed" on: UTF-8 names, stored, 1980-01-01 00:00 (the same bytes
// every time), CRC-32, sizes, name length.
void common(std::vector<uint8_t>& out, uint32_t crc, size_t size, size_t nameSize) {
    put16(out, 20);      // version needed: 2.0
    put16(out, 0x0800);  // the name is UTF-8
    put16(out, 0);       // stored
    put16(out, 0);       // time
    put16(out, 0x0021);  // date: 1980-01-01
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, nameSize);
    put16(out, 0);  // no extra field
}

}  // namespace

std::optional<std::string> projectZip(const std::string& folder, const std::map<std::string, std::vector<uint8_t>>& files,
                                      std::vector<uint8_t>& out) {
    out.clear();
    std::vector<uint8_t> directory;
    size_t count = 0;
    for (const auto& [name, bytes] : files) {
        const std::string path = folder + "/" + name;
        if (bytes.size() > 0xFFFFFFF0u || out.size() > 0xFFFFFFF0u - bytes.size() - path.size() - 30) {
            return std::string("the project is too large for a zip file without its 64-bit fields");
        }
        const uint32_t crc = crc32Of(bytes.data(), bytes.size());
        const size_t at = out.size();
        put32(out, 0x04034b50);
        common(out, crc, bytes.size(), path.size());
        out.insert(out.end(), path.begin(), path.end());
        out.insert(out.end(), bytes.begin(), bytes.end());
        put32(directory, 0x02014b50);
        put16(directory, 20);  // made by: 2.0, MS-DOS attributes
        common(directory, crc, bytes.size(), path.size());
        put16(directory, 0);  // no comment
        put16(directory, 0);  // disk 0
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, at);
        directory.insert(directory.end(), path.begin(), path.end());
        ++count;
    }
    const size_t start = out.size();
    out.insert(out.end(), directory.begin(), directory.end());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, directory.size());
    put32(out, start);
    put16(out, 0);  // no comment
    return std::nullopt;
}

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/studio/wasm/open_zip.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include "image/image_format.hpp"

#include <zlib.h>

namespace retrace {

namespace {

// Reads a zip held in memory and picks a project out of its entries. readZip hands the work to
// readInto, which makes two passes: the first checks the central directory and the local header of
// each file, the second copies or inflates the data and compares its CRC-32. zipProject then takes
// the list of entries, finds the folder that holds the .toml and names the files relative to it.
// Both give an error as text that starts with the archive's name, and nullopt when all went well.
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfDirectory = 0x06054b50;
// The fixed part of each record; names, extra fields and comments follow it with lengths of their
// own.
constexpr size_t kLocalBytes = 30;
constexpr size_t kCentralBytes = 46;
constexpr size_t kEndBytes = 22;
constexpr size_t kLongestComment = 0xFFFF;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Widened to 32 bits before the shift, so that a high top byte is not shifted into an int's sign
// bit.
uint32_t le32(const uint8_t* p) { return uint32_t{le16(p)} | (uint32_t{le16(p + 2)} << 16); }

// Control characters of a name, shown escaped so that a message stays one line.
std::string shown(const std::string& name) {
    std::string out;
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Why a name cannot be a file of the folder ("" when it can).
std::string nameProblem(const std::string& name) {
    if (name.empty()) return "an entry without a name";
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return "a name with a control character";
        if (c == '\\') return "a name with a backslash (zip writes folders with \"/\")";
    }
    if (name[0] == '/') return "an absolute name";
    if (name.size() >= 2 && name[1] == ':') return "a name with a drive";
    size_t start = 0;
    // The "<=" gives a trailing "/" one last, empty part: "fonts/" yields "fonts" and then "" with
    // end equal to the size, which is how a folder entry passes.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..") return "a name that leaves the folder (\"..\")";
        if (part == ".") return "a name with a \".\" folder";
        if (part.empty() && end != name.size()) return "a name with an empty folder (\"//\")";
        start = end + 1;
    }
    return {};
}

// Inflates exactly out.size() bytes of raw deflate data; "" or what is wrong.
std::string inflateInto(const uint8_t* in, size_t inSize, std::vector<uint8_t>& out) {
    z_stream z{};
    // Negative window bits select raw deflate, as zip stores it, without zlib's header and
    // checksum.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "cannot be inflated (no memory)";
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(inSize);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // Room for one byte more than declared tells a stream that runs on.
    uint8_t extra = 0;
    int r = inflate(&z, Z_FINISH);
    // The output is full but input is left. One spare byte lets inflate go on: Z_DATA_ERROR then
    // means damage, and any other result is reported as too many bytes.
    if (r == Z_BUF_ERROR && z.avail_out == 0 && z.avail_in > 0) {
        z.next_out = &extra;
        z.avail_out = 1;
        r = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        return r == Z_DATA_ERROR ? "its compressed data is damaged"
                                 : "inflates to more than the " + std::to_string(out.size()) + " bytes its header gives";
    }
    const size_t got = z.total_out;
    inflateEnd(&z);
    if (r == Z_STREAM_END) {
        // A stream may also end early. With 100 bytes declared and 80 inflated, the last 20 would
        // otherwise stay zero and pass for data.
        if (got != out.size()) {
            return "inflates to " + std::to_string(got) + " bytes, not the " + std::to_string(out.size()) +
                   " its header gives";
        }
        return {};
    }
    if (r == Z_DATA_ERROR) return "its compressed data is damaged";
    if (z.avail_out == 0) return "inflates to more than the " + std::to_string(out.size()) + " bytes its header gives";
    return "its compressed data is cut short";
}

// Adds to out entry by entry, so a failure in the second pass can leave earlier entries there;
// readZip clears them.
std::optional<std::string> readInto(const uint8_t* data, size_t size, const std::string& zipName,
                                    std::vector<ZipEntry>& out, const ZipLimits& limits) {
    const auto fail = [&zipName](const std::string& what) { return zipName + ": " + what; };
    // The end of the central directory: the last signature that leaves room
    // for its record and a comment that reaches the end of the file.
    if (size < kEndBytes) return fail("not a zip file, or one cut short (no end of its central directory)");
    size_t end = std::string::npos;
    // The lowest place the record can start, given the longest comment: for 100000 bytes, 100000 -
    // 22 - 65535 = 34443. A file too short for such a comment is searched from 0.
    const size_t lowest = size - kEndBytes > kLongestComment ? size - kEndBytes - kLongestComment : 0;
    // Starts one too high because the test decrements before the body runs; the unsigned index
    // thus reaches lowest, even 0, without wrapping inside the loop.
    for (size_t at = size - kEndBytes + 1; at-- > lowest;) {
        if (le32(data + at) == kEndOfDirectory && at + kEndBytes + le16(data + at + 20) == size) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos) return fail("not a zip file, or one cut short (no end of its central directory)");
    const uint8_t* e = data + end;
    const uint16_t disk = le16(e + 4), directoryDisk = le16(e + 6);
    const uint16_t here = le16(e + 8), count = le16(e + 10);
    const uint32_t directorySize = le32(e + 12), directoryAt = le32(e + 16);
    // These all-ones values mark fields moved to ZIP64 records. They are tested before the limits
    // and bounds below, which would otherwise refuse them with a less fitting message.
    if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryAt == 0xFFFFFFFF) {
        return fail("a ZIP64 archive (more than 65535 entries or 4 GiB), which the studio does not read");
    }
    if (disk != 0 || directoryDisk != 0 || here != count) return fail("an archive split over several disks");
    if (count > limits.entries) {
        return fail("more than " + std::to_string(limits.entries) + " entries (" + std::to_string(count) +
                    "): zip the project's folder alone");
    }
    // Compared by subtraction, so that a large offset and size cannot wrap in a sum. With end at
    // 100 and directoryAt at 90, a directorySize of 11 is refused.
    if (directoryAt > end || end - directoryAt < directorySize) {
        return fail("cut short or damaged: its central directory lies outside the file");
    }

    // Every entry of the directory checked before any data is read.
    struct Found {
        std::string name;
        uint16_t method;
        uint32_t crc, packedSize, fullSize;
        // Already checked to have packedSize bytes behind it in the file, so the second pass reads
        // from here without a bounds check.
        size_t dataAt;
    };
    std::vector<Found> found;
    std::set<std::string> names;
    uint64_t total = 0;
    size_t at = directoryAt;
    const size_t directoryEnd = directoryAt + directorySize;
    for (int i = 0; i < count; ++i) {
        // at never passes directoryEnd, because the length check below comes before it advances;
        // the subtraction cannot wrap.
        if (directoryEnd - at < kCentralBytes || le32(data + at) != kCentralHeader) {
            return fail("damaged: entry " + std::to_string(i + 1) + " of its central directory is not there");
        }
        const uint8_t* c = data + at;
        const uint16_t flags = le16(c + 8), method = le16(c + 10);
        const uint32_t crc = le32(c + 16), packedSize = le32(c + 20), fullSize = le32(c + 24);
        const size_t nameSize = le16(c + 28), extraSize = le16(c + 30), commentSize = le16(c + 32);
        const uint32_t localAt = le32(c + 42);
        if (directoryEnd - at - kCentralBytes < nameSize + extraSize + commentSize) {
            return fail("damaged: entry " + std::to_string(i + 1) + " of its central directory is cut short");
        }
        const std::string name(reinterpret_cast<const char*>(c + kCentralBytes), nameSize);
        // Advanced before the checks of this entry, so that the continue for folders also lands on
        // the next record.
        at += kCentralBytes + nameSize + extraSize + commentSize;
        const auto entryFail = [&](const std::string& what) { return fail(shown(name) + ": " + what); };
        if (std::string why = nameProblem(name); !why.empty()) return entryFail(why);
        // Names are compared byte by byte, so two that differ only in case count as different.
        if (!names.insert(name).second) return entryFail("a second entry of this name");
        if (packedSize == 0xFFFFFFFF || fullSize == 0xFFFFFFFF || localAt == 0xFFFFFFFF) {
            return entryFail("ZIP64 sizes, which the studio does not read");
        }
        // Bit 0 marks encryption and bit 6 strong encryption.
        if ((flags & 0x41) != 0) return entryFail("encrypted (zip the folder without a password)");
        // nameProblem has refused empty names, so back() is valid.
        const bool folder = name.back() == '/';
        if (folder) {
            if (fullSize != 0) return entryFail("a folder with " + std::to_string(fullSize) + " bytes");
            continue;
        }
        if (method != 0 && method != 8) {
            return entryFail("compressed with method " + std::to_string(method) +
                             " (the studio reads stored and deflate entries, as zip writes them)");
        }
        // total never exceeds the limit, so the subtraction cannot wrap. With 67108864 allowed and
        // 60000000 counted, 7108864 are left and an entry of 8000000 is refused before memory is
        // taken for it.
        if (fullSize > limits.totalBytes - total) {
            return entryFail("more than " + std::to_string(limits.totalBytes) +
                             " bytes in all, uncompressed: too large for a project");
        }
        total += fullSize;
        // The local header, and the data behind it.
        if (localAt > size || size - localAt < kLocalBytes || le32(data + localAt) != kLocalHeader) {
            return entryFail("its local header is missing (the file is cut short or damaged)");
        }
        const uint8_t* l = data + localAt;
        // The local extra field can differ in length from the directory's, so the data is located
        // by the local lengths: a header at 0 with a 9-byte name and 28 extra bytes puts it at 67.
        const size_t localName = le16(l + 26), localExtra = le16(l + 28);
        const size_t dataAt = localAt + kLocalBytes + localName + localExtra;
        if (dataAt > size || size - dataAt < packedSize) return entryFail("cut short (its data ends past the file)");
        // The bounds check above also covers the local name, and equal lengths are required before
        // memcmp reads it.
        if (localName != nameSize || std::memcmp(l + kLocalBytes, name.data(), nameSize) != 0) {
            return entryFail("its local header names another file");
        }
        // Sizes and CRC-32 are taken from the central directory alone; the local ones can be zero
        // when a zip was written as a stream.
        if (le16(l + 8) != method) return entryFail("its local header gives another method");
        // The copy in the second pass reads fullSize bytes, while only packedSize was checked
        // against the end of the file.
        if (method == 0 && packedSize != fullSize) {
            return entryFail("stored, but its sizes differ (" + std::to_string(packedSize) + " and " +
                             std::to_string(fullSize) + " bytes)");
        }
        found.push_back({name, method, crc, packedSize, fullSize, dataAt});
    }
    // The whole directory is sound: now the data, each entry inflated into
    // exactly the bytes it declares.
    for (const Found& f : found) {
        const auto entryFail = [&](const std::string& what) { return fail(shown(f.name) + ": " + what); };
        ZipEntry entry{f.name, std::vector<uint8_t>(f.fullSize)};
        if (f.method == 0) {
            std::copy_n(data + f.dataAt, f.fullSize, entry.bytes.begin());
        } else {
            if (std::string why = inflateInto(data + f.dataAt, f.packedSize, entry.bytes); !why.empty()) {
                return entryFail(why);
            }
        }
        if (crc32Of(entry.bytes.data(), entry.bytes.size()) != f.crc) {
            return entryFail("its CRC-32 does not match its data (the file is damaged)");
        }
        out.push_back(std::move(entry));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> readZip(const uint8_t* data, size_t size, const std::string& zipName,
                                   std::vector<ZipEntry>& out, const ZipLimits& limits) {
    out.clear();
    auto e = readInto(data, size, zipName, out, limits);
    if (e) out.clear();
    return e;
}

std::optional<std::string> zipProject(const std::vector<ZipEntry>& entries, const std::string& zipName,
                                      ZipProject& out) {
    out = ZipProject{};
    // What macOS's Archive Utility adds beside the folder is not the project's.
    std::vector<const ZipEntry*> files;
    for (const ZipEntry& e : entries) {
        if (e.name.rfind("__MACOSX/", 0) != 0) files.push_back(&e);
    }
    // Either empty or a path ending in "/". The lambdas below hold it by reference and follow it
    // as it grows.
    std::string top;
    const auto atTop = [&](const ZipEntry* e) { return e->name.compare(0, top.size(), top) == 0; };
    const auto tomlsAtTop = [&] {
        std::vector<std::string> tomls;
        for (const ZipEntry* e : files) {
            const std::string rest = e->name.substr(top.size());
            // More than 5 characters, so a file named just ".toml" does not count as a project.
            if (atTop(e) && rest.find('/') == std::string::npos && rest.size() > 5 &&
                rest.compare(rest.size() - 5, 5, ".toml") == 0) {
                tomls.push_back(rest);
            }
        }
        return tomls;
    };
    std::vector<std::string> tomls = tomlsAtTop();
    // Everything in one top folder (as zip -r and the file managers make
    // it): the project is in that folder.
    while (tomls.empty() && !files.empty()) {
        const std::string& first = files.front()->name;
        // Goes down one folder a round: with "a/b/show.toml" and "a/b/x.png", top becomes "a/" and
        // then "a/b/". A file lying directly in top ends the search.
        const size_t slash = first.find('/', top.size());
        if (slash == std::string::npos) break;
        const std::string folder = first.substr(0, slash + 1);
        if (!std::all_of(files.begin(), files.end(), [&](const ZipEntry* e) { return e->name.rfind(folder, 0) == 0; })) {
            break;
        }
        top = folder;
        tomls = tomlsAtTop();
    }
    if (tomls.empty()) {
        return zipName + ": holds no project (no .toml file at its top, or in the one folder that holds everything)";
    }
    if (tomls.size() > 1) {
        if (std::find(tomls.begin(), tomls.end(), "show.toml") == tomls.end()) {
            std::string list;
            for (const std::string& t : tomls) list += (list.empty() ? "" : ", ") + t;
            return zipName + ": holds several projects (" + list + "): zip one project's folder, or name its file show.toml";
        }
        tomls = {"show.toml"};
    }
    out.folder = top;
    out.projectFile = tomls.front();
    for (const ZipEntry* e : files) {
        // Files in subfolders come along: with top "demo/", "demo/fonts/a.bin" is kept as
        // "fonts/a.bin".
        if (atTop(e)) out.files[e->name.substr(top.size())] = e->bytes;
    }
    return std::nullopt;
}

}  // namespace retrace

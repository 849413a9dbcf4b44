// SPDX-License-Identifier: GPL-3.0-or-later
// Images found in bytes already read: an image file's, or the one a
// standalone program carries behind its end (for the players, the tools and
// the studio alike).
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "files/shown_name.hpp"
#include "image/file_kind.hpp"
#include "image/image_file.hpp"
#include "image/image_format.hpp"
#include "image/standalone.hpp"

namespace retrace {

namespace {

constexpr uint64_t kMaxImageFileBytes = 64u << 20;

uint64_t get64Bytes(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
uint64_t get64(const uint8_t* p) { return get64Bytes(p, 8); }

uint32_t get32(const uint8_t* p) { return static_cast<uint32_t>(get64Bytes(p, 4)); }

}  // namespace

std::optional<AppendedImage> parseTrailer(const uint8_t* trailer, uint64_t fileSize) {
    if (fileSize < kTrailerBytes || std::memcmp(trailer + 8, kTrailerMagic, 8) != 0) return std::nullopt;
    const uint64_t imageSize = get64(trailer);
    if (imageSize > fileSize - kTrailerBytes) return std::nullopt;
    return AppendedImage{fileSize - kTrailerBytes - imageSize, imageSize};
}

uint64_t endBeforeSignature(const ReadAt& read, uint64_t fileSize) {
    uint8_t dos[0x40];
    if (fileSize < sizeof dos || !read(0, sizeof dos, dos) || dos[0] != 'M' || dos[1] != 'Z') return fileSize;
    const uint64_t pe = get32(dos + 0x3C);
    // Signature, file header (20 bytes), then the optional header up to the
    // fifth data directory: 24 + 112 + 40 bytes for PE32+.
    uint8_t head[24 + 112 + 40];
    if (pe > fileSize || fileSize - pe < sizeof head || !read(pe, sizeof head, head)) return fileSize;
    if (std::memcmp(head, "PE\0\0", 4) != 0) return fileSize;
    const uint16_t magic = static_cast<uint16_t>(head[24] | head[25] << 8);
    if (magic != 0x10B && magic != 0x20B) return fileSize;
    const size_t directories = magic == 0x20B ? 24 + 112 : 24 + 96;
    const uint32_t count = get32(head + directories - 4);
    if (count < 5) return fileSize;
    const uint64_t table = get32(head + directories + 4 * 8);
    const uint64_t tableSize = get32(head + directories + 4 * 8 + 4);
    if (table == 0 || tableSize == 0 || table > fileSize || table + tableSize != fileSize) return fileSize;
    uint64_t end = table;
    uint8_t tail[8];
    if (end >= 8 && read(end - 8, 8, tail) && std::memcmp(tail, kTrailerMagic, 8) != 0) {
        for (int i = 7; i >= 1 && tail[i] == 0; --i) --end;  // the table's alignment
    }
    return end;
}

ImageBytes imageBytesOf(std::vector<uint8_t> file, const std::string& path) {
    ImageBytes r;
    const size_t head = std::min(file.size(), sizeof kImageMagic);
    if (head > 0 && std::memcmp(file.data(), kImageMagic, head) == 0) {
        r.source = ImageSource::ImageFile;
        if (file.size() > kMaxImageFileBytes) {
            r.error = shownName(path) + ": too large (more than " + std::to_string(kMaxImageFileBytes) + " bytes)";
            return r;
        }
        r.bytes = std::move(file);
        return r;
    }
    const uint64_t end = endBeforeSignature(
        [&file](uint64_t at, size_t n, uint8_t* out) {
            if (at > file.size() || file.size() - at < n) return false;
            std::memcpy(out, file.data() + at, n);
            return true;
        },
        file.size());
    if (end < kTrailerBytes) return r;
    const auto appended = parseTrailer(file.data() + end - kTrailerBytes, end);
    if (!appended) return r;
    r.source = ImageSource::Executable;
    r.where = " (image appended at byte " + std::to_string(appended->offset) + ")";
    if (appended->size > kMaxImageFileBytes) {
        r.error = shownName(path) + r.where + ": the trailer names an image of " + std::to_string(appended->size) + " bytes";
        return r;
    }
    const auto first = file.begin() + static_cast<std::ptrdiff_t>(appended->offset);
    r.bytes.assign(first, first + static_cast<std::ptrdiff_t>(appended->size));
    return r;
}

ImageLoad imageLoadOf(const ImageBytes& bytes, const std::string& path, FileKind kind) {
    ImageLoad load;
    if (!bytes.error.empty()) {
        load.error = bytes.error;
        return load;
    }
    if (bytes.source == ImageSource::Neither) {
        if (kind != FileKind::Unknown) {
            load.error = shownName(path) + ": " + fileKindName(kind) + ", not a show: " + notAShowAdvice(kind);
        } else {
            load.error = shownName(path) + ": not a content image (no \"RTRCIMG\" magic at byte 0) and not a standalone "
                                           "executable (no trailer at its end)";
        }
        return load;
    }
    DecodeResult decoded = decodeImage(bytes.bytes.data(), bytes.bytes.size());
    if (!decoded.image) {
        load.error = shownName(path) + bytes.where + ": " + decoded.error;
        return load;
    }
    load.image = std::move(decoded.image);
    // An image without a title (format version 1) is named after its file.
    if (decoded.version == 1) {
        setShowTitle(*load.image, std::filesystem::path(path).stem().string());
    }
    return load;
}

}  // namespace retrace

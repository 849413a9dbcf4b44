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

// Sorts the bytes of a file into an image, a program with an image appended, or neither, and then
// decodes what was found. The first step reports through the source and error of ImageBytes, and
// the second turns that into either an image or a message. The size limit applies to the image
// alone, not to the program that carries it.
constexpr uint64_t kMaxImageFileBytes = 64u << 20;

}  // namespace

ImageBytes imageBytesOf(std::vector<uint8_t> file, const std::string& path) {
    ImageBytes r;
    // Only as many bytes as the file has are compared, so a file cut off inside the magic still
    // counts as an image file and decodeImage can call it truncated. An empty file would match
    // trivially, hence head > 0.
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
    const auto appended = appendedImageIn(file);
    if (!appended) return r;
    r.source = ImageSource::Executable;
    r.where = " (image appended at byte " + std::to_string(appended->offset) + ")";
    // Tested before the copy, so an oversized image is never duplicated in memory. The copy itself
    // relies on appendedImageIn giving a range inside the file.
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
    // These messages already name the file, so they pass through unchanged.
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
        // For an appended image, where gives its place in the program, while the byte number in
        // decoded.error counts from the image's own start.
        load.error = shownName(path) + bytes.where + ": " + decoded.error;
        return load;
    }
    load.image = std::move(decoded.image);
    // An image without a title (format version 1) is named after its file.
    if (decoded.version == 1) {
        // The stem drops folder and last extension: "shows/demo.img" gives "demo".
        setShowTitle(*load.image, std::filesystem::path(path).stem().string());
    }
    return load;
}

}  // namespace retrace

/*
 * Loads content images and builds standalone programs that carry one. A standalone program is a
 * player executable, then the image, then a trailer holding the image's size and a magic;
 * writeStandalone lays this out and findAppendedImage reads it back from the end of the file, so
 * the two must change together. loadImageFile gets its bytes from readImageBytes, which tells a
 * bare image from an executable by content, and passes them to decodeImage. Failures come back as
 * messages in the results.
 */
#include "authoring/image_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "authoring/file_util.hpp"
#include "authoring/image_format.hpp"
#include "authoring/standalone.hpp"

namespace retrace {

namespace {

constexpr uint64_t kMaxImageFileBytes = 64u << 20;

// Little-endian: the loop starts at the highest byte, so the bytes 2C 01 followed by six zeros
// give 300. writeStandalone writes the size in this order.
uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool readAt(std::FILE* f, uint64_t offset, size_t count, uint8_t* out) {
    if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, count, f) == count;
}

// A failed query counts as size 0, which findAppendedImage rejects as too short for a trailer.
uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

std::string runningExecutable() { return "/proc/self/exe"; }

std::optional<AppendedImage> findAppendedImage(const std::string& path) {
    const uint64_t size = fileSize(path);
    // Must come before the unsigned subtraction below, which would wrap for a shorter file.
    if (size < kTrailerBytes) return std::nullopt;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    uint8_t trailer[kTrailerBytes];
    const bool ok = readAt(f, size - kTrailerBytes, kTrailerBytes, trailer);
    std::fclose(f);
    if (!ok || std::memcmp(trailer + 8, kTrailerMagic, 8) != 0) return std::nullopt;
    const uint64_t imageSize = get64(trailer);
    // Keeps the offset from wrapping when the size field is damaged. In a file of 1000 bytes with
    // a 16-byte trailer, an image of 200 bytes starts at 784.
    if (imageSize > size - kTrailerBytes) return std::nullopt;
    return AppendedImage{size - kTrailerBytes - imageSize, imageSize};
}

ImageBytes readImageBytes(const std::string& path) {
    ImageBytes r;
    std::error_code ec;
    // On Linux fopen can open a directory for reading and only the read fails, so directories are
    // caught first.
    if (std::filesystem::is_directory(path, ec)) {
        r.error = path + ": is a directory, not a file";
        return r;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        r.error = path + ": cannot open: " + std::strerror(errno);
        return r;
    }
    const uint64_t size = fileSize(path);
    uint8_t head[8] = {};
    const size_t got = std::fread(head, 1, sizeof head, f);
    // Comparing just the bytes read lets a file cut off inside the magic still count as an image,
    // so decodeImage reports on it. An empty file must be excluded because memcmp over zero bytes
    // reports equality.
    if (got > 0 && std::memcmp(head, kImageMagic, got) == 0) {
        std::fclose(f);
        r.source = ImageSource::ImageFile;
        if (auto e = readWholeFile(path, kMaxImageFileBytes, r.bytes)) r.error = *e;
        return r;
    }
    std::fclose(f);
    if (auto appended = findAppendedImage(path)) {
        r.source = ImageSource::Executable;
        r.where = " (image appended at byte " + std::to_string(appended->offset) + ")";
        // Checked before the resize, so a huge size in the trailer cannot cause a huge allocation.
        if (appended->size > kMaxImageFileBytes) {
            r.error = path + r.where + ": the trailer names an image of " + std::to_string(appended->size) + " bytes";
            return r;
        }
        r.bytes.resize(static_cast<size_t>(appended->size));
        std::FILE* g = std::fopen(path.c_str(), "rb");
        const bool ok = g != nullptr && readAt(g, appended->offset, r.bytes.size(), r.bytes.data());
        if (g != nullptr) std::fclose(g);
        if (!ok) r.error = path + ": read error";
        return r;
    }
    (void)size;
    return r;
}

ImageLoad loadImageFile(const std::string& path) {
    ImageLoad load;
    ImageBytes bytes = readImageBytes(path);
    if (!bytes.error.empty()) {
        load.error = bytes.error;
        return load;
    }
    if (bytes.source == ImageSource::Neither) {
        load.error = path + ": not a content image (no \"RTRCIMG\" magic at byte 0) and not a standalone executable "
                            "(no trailer at its end)";
        return load;
    }
    DecodeResult decoded = decodeImage(bytes.bytes.data(), bytes.bytes.size());
    if (!decoded.image) {
        load.error = path + bytes.where + ": " + decoded.error;
        return load;
    }
    load.image = std::move(decoded.image);
    // An image without a title (format version 1) is named after its file.
    if (decoded.version == 1) {
        std::error_code ec;
        std::filesystem::path named = path;
        // The stem of the /proc path would be "exe", so the link is followed to the program's real
        // name.
        if (path == runningExecutable()) named = std::filesystem::read_symlink(named, ec);
        setShowTitle(*load.image, named.stem().string());
    }
    return load;
}

std::string playerProgram() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink(runningExecutable(), ec);
    return (self.parent_path() / "retrace-player").string();
}

std::optional<std::string> writeStandalone(const std::string& player, const std::vector<uint8_t>& image,
                                           const std::string& path) {
    std::vector<uint8_t> program;
    if (auto e = readWholeFile(player, 1u << 30, program)) {
        return "cannot read the player program (retrace-player, built beside retrace): " + *e;
    }
    // A player that already carries an image is cut back to the bare program, so images do not
    // pile up.
    if (auto appended = findAppendedImage(player)) program.resize(static_cast<size_t>(appended->offset));
    program.insert(program.end(), image.begin(), image.end());
    uint64_t size = image.size();
    for (int i = 0; i < 8; ++i) program.push_back(static_cast<uint8_t>(size >> (8 * i)));
    program.insert(program.end(), kTrailerMagic, kTrailerMagic + 8);
    return writeFileAtomic(path, program, true);
}

}  // namespace retrace

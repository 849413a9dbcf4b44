// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/image_file.hpp"

#include "image/file_kind.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "files/file_util.hpp"
#include "files/program_path.hpp"
#include "image/image_format.hpp"
#include "image/standalone.hpp"

namespace retrace {

namespace {

// Finds images by path and builds standalone programs from a player and an image. A regular file
// is read in pieces: its head, then its trailer, then the image. A stream is read once and
// searched in memory. Loading passes the bytes on to imageLoadOf, while building reads the player
// whole and joins the image to it in memory. An optional string returned here is an error message,
// and an empty optional means success.
constexpr uint64_t kMaxImageFileBytes = 64u << 20;
// A standalone executable read as a stream (a pipe, standard input) is held
// whole in memory to find its trailer.
constexpr size_t kMaxStreamBytes = 256u << 20;

std::optional<AppendedImage> trailerOf(const InputFile& in) {
    // The trailer is sought before the end that endBeforeSignature returns, which need not be the
    // end of the file. The size test keeps the subtraction below from wrapping.
    const uint64_t end =
        endBeforeSignature([&in](uint64_t at, size_t n, uint8_t* out) { return in.readAt(at, n, out); }, in.size());
    if (end < kTrailerBytes) return std::nullopt;
    uint8_t trailer[kTrailerBytes];
    if (!in.readAt(end - kTrailerBytes, kTrailerBytes, trailer)) return std::nullopt;
    return parseTrailer(trailer, end);
}

}  // namespace

std::optional<AppendedImage> findAppendedImage(const std::string& path) {
    InputFile in;
    // A file that cannot be opened gives the same answer as one without a trailer, and no message.
    // Streams are turned away before anything is read from them.
    if (in.open(path) || !in.regular()) return std::nullopt;
    return trailerOf(in);
}

ImageBytes readImageBytes(const std::string& path) {
    ImageBytes r;
    InputFile in;
    if (auto e = in.open(path)) {
        r.error = *e;
        return r;
    }
    if (!in.regular()) {
        // Read once, as a stream: a pipe cannot be read again or sought.
        std::vector<uint8_t> file;
        if (auto e = in.readAll(kMaxStreamBytes, file)) {
            r.error = *e;
            return r;
        }
        // The function takes its own copy, so file is still intact for the move into whole below.
        ImageBytes streamed = imageBytesOf(file, path);
        streamed.streamed = true;
        // Kept so that loadImageFile can name the file's kind without a second read, which a pipe
        // does not allow.
        if (streamed.source == ImageSource::Neither) streamed.whole = std::move(file);
        return streamed;
    }
    uint8_t head[8] = {};
    // A file of 3 bytes is compared on 3 bytes, so a cut-off image is still treated as one, as in
    // imageBytesOf.
    const size_t got = static_cast<size_t>(std::min<uint64_t>(in.size(), sizeof head));
    if (got > 0 && in.readAt(0, got, head) && std::memcmp(head, kImageMagic, got) == 0) {
        r.source = ImageSource::ImageFile;
        if (auto e = in.readAll(kMaxImageFileBytes, r.bytes)) r.error = *e;
        return r;
    }
    if (auto appended = trailerOf(in)) {
        r.source = ImageSource::Executable;
        r.where = " (image appended at byte " + std::to_string(appended->offset) + ")";
        // The size comes from the file and decides the allocation below, so the limit must be
        // tested first.
        if (appended->size > kMaxImageFileBytes) {
            r.error = shownName(path) + r.where + ": the trailer names an image of " + std::to_string(appended->size) + " bytes";
            return r;
        }
        r.bytes.resize(static_cast<size_t>(appended->size));
        // After a failed read, bytes already has its full size; callers must look at error before
        // using it.
        if (!in.readAt(appended->offset, r.bytes.size(), r.bytes.data())) r.error = shownName(path) + ": read error";
    }
    return r;
}

ImageLoad loadImageFile(const std::string& path) {
    ImageBytes bytes = readImageBytes(path);
    // The kind matters only for bytes that are neither and came without an error, so other files
    // are spared the extra read. A regular file is opened again by path here.
    const FileKind kind = bytes.source != ImageSource::Neither || !bytes.error.empty() ? FileKind::Unknown
                          : bytes.streamed                                              ? fileKindOf(bytes.whole)
                                                                                        : fileKindOfFile(path);
    return imageLoadOf(bytes, path, kind);
}

std::string playerProgram(std::string& error) {
    std::string looked;
    std::string found = findCompanion("retrace-player", looked);
    // error is written only on failure; on success the caller's string stays as it was.
    if (found.empty()) error = "cannot find the player program retrace-player (looked at " + looked + ")";
    return found;
}

std::optional<std::string> standaloneProgram(const std::string& player, const std::vector<uint8_t>& image,
                                             std::vector<uint8_t>& program) {
    // program first receives the player, up to 1 GiB, and is then extended in place with the
    // image.
    if (auto e = readWholeFile(player, 1u << 30, program)) {
        return "cannot read the player program: " + *e;
    }
    standaloneProgramOf(program, image);
    return std::nullopt;
}

std::string windowsPlayerProgram(std::string& error) {
    std::string looked;
    std::string found = findCompanion("retrace-player.exe", looked);
    if (found.empty()) error = "cannot find the Windows program retrace-player.exe (looked at " + looked + ")";
    return found;
}

std::optional<std::string> windowsProgram(const std::string& player, const std::vector<uint8_t>& image,
                                          const std::string& title, std::vector<uint8_t>& program) {
    if (auto e = readWholeFile(player, 1u << 30, program)) return "cannot read the Windows program: " + *e;
    // Unlike standaloneProgramOf, this step can fail itself, so its message is passed on.
    return windowsProgramOf(program, image, title, shownName(player));
}

std::optional<std::string> writeStandalone(const std::string& player, const std::vector<uint8_t>& image,
                                           const std::string& path) {
    std::vector<uint8_t> program;
    // An error leaves before the write, so path is not touched unless the whole program is ready
    // in memory.
    if (auto e = standaloneProgram(player, image, program)) return e;
    return writeFileAtomic(path, program, true);
}

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// Standalone executables: the player with a content image and a trailer
// appended (docs/image-format.md).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace retrace {

struct AppendedImage {
    uint64_t offset = 0;  // where the image begins in the file
    uint64_t size = 0;
};

// The image a file carries behind its end, if its last bytes are a trailer.
std::optional<AppendedImage> findAppendedImage(const std::string& path);

// The image a file of fileSize bytes carries, from its last kTrailerBytes
// bytes (the trailer), if they are one.
std::optional<AppendedImage> parseTrailer(const uint8_t* trailer, uint64_t fileSize);

// Reads count bytes at offset of a file; false on a short read.
using ReadAt = std::function<bool(uint64_t offset, size_t count, uint8_t* out)>;

// Where the bytes a file of fileSize bytes carries end, before an
// Authenticode signature: a Windows program signed after packing ends with
// its certificate table (PE data directory 4, whose address is a file
// offset) after the trailer, with up to 7 zero bytes between them that align
// the table to 8 bytes. fileSize for any other file.
uint64_t endBeforeSignature(const ReadAt& read, uint64_t fileSize);

// The image a file in memory carries behind its end (before a signature).
std::optional<AppendedImage> appendedImageIn(const std::vector<uint8_t>& file);

// A standalone program from the player's bytes in `program`: any image the
// player carries cut off, then the image and the trailer.
void standaloneProgramOf(std::vector<uint8_t>& program, const std::vector<uint8_t>& image);

// A Windows program from retrace-player.exe's bytes in `program`, as
// windowsProgram below makes it; playerName names the player in the error.
std::optional<std::string> windowsProgramOf(std::vector<uint8_t>& program, const std::vector<uint8_t>& image,
                                            const std::string& title, const std::string& playerName);

// The lean player a standalone program is made from: retrace-player beside
// the running program, or in the installed tree's private folder; "" with
// `error` set (what is missing and where it was looked for) when neither
// holds it.
std::string playerProgram(std::string& error);

// The bytes of such a program: `player` without any image it carries, then
// the image and the trailer.
std::optional<std::string> standaloneProgram(const std::string& player, const std::vector<uint8_t>& image,
                                             std::vector<uint8_t>& program);

// Writes that program, executable.
std::optional<std::string> writeStandalone(const std::string& player, const std::vector<uint8_t>& image,
                                           const std::string& path);

// The Windows program a standalone .exe is made from: retrace-player.exe
// beside the running program or in the installed tree's private folder; ""
// with `error` set when it is missing.
std::string windowsPlayerProgram(std::string& error);

// The bytes of a Windows program that plays the image: `player` with the
// show's title in its version information (over the title slot it was built
// with), zeros to a multiple of 8 bytes after the image and trailer (so a
// signature added later needs no padding), then the image and the trailer.
// An error says what is wrong with the player's file.
std::optional<std::string> windowsProgram(const std::string& player, const std::vector<uint8_t>& image,
                                          const std::string& title, std::vector<uint8_t>& program);

enum class ImageSource { ImageFile, Executable, Neither };

struct ImageBytes {
    ImageSource source = ImageSource::Neither;
    std::vector<uint8_t> bytes;
    std::string where;  // "" or " (image appended at byte N)"
    std::string error;  // a read error, naming the file
    bool streamed = false;       // read whole as a stream (not a regular file)
    std::vector<uint8_t> whole;  // streamed and Neither: everything that was read
};
// The bytes of an image file, or of the image a standalone executable
// carries; Neither when the file is neither (or cannot be read).
// The path is opened once; a FIFO, device or standard input ("-") is read
// whole as a stream.
ImageBytes readImageBytes(const std::string& path);
// The same for a whole file already in memory (path names it in messages).
ImageBytes imageBytesOf(std::vector<uint8_t> file, const std::string& path);

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/file_kind.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "image/image_format.hpp"
#include "files/file_util.hpp"

namespace retrace {

namespace {

// Tells what a file is from signatures in its first and last bytes, and turns that kind into
// wording for messages. A path is read into memory, the vector form cuts out the head and the end,
// and the pointer form tests one signature after another, the first match winning. The name and
// advice functions then work from the kind alone. Nothing is kept between calls.
constexpr size_t kHeadBytes = 1024;  // a PE header usually lies within the first 256 bytes

// The length comes from strlen, so a signature holding a zero byte would be cut short there;
// "PE\0\0" is compared with memcmp for that reason.
bool startsWith(const uint8_t* head, size_t size, const char* text) {
    const size_t n = std::strlen(text);
    return size >= n && std::memcmp(head, text, n) == 0;
}

// A page starts with its doctype or html tag, after a byte-order mark and blanks.
bool webPage(const uint8_t* head, size_t size) {
    size_t i = startsWith(head, size, "\xEF\xBB\xBF") ? 3 : 0;
    while (i < size && std::isspace(head[i])) ++i;
    std::string start;
    // Fourteen characters are the length of "<!doctype html", the longer of the two openings.
    // Lower-casing lets "<!DOCTYPE HTML>" match too.
    for (; i < size && start.size() < 14; ++i) start += static_cast<char>(std::tolower(head[i]));
    return start.rfind("<!doctype html", 0) == 0 || start.rfind("<html", 0) == 0;
}

}  // namespace

FileKind fileKindOf(const uint8_t* head, size_t headSize, const uint8_t* end, size_t endSize) {
    // This test has to come first: a standalone program also starts with the signature of an
    // ordinary program, and the later tests would take it for one.
    if (endSize >= sizeof kTrailerMagic &&
        std::memcmp(end + endSize - sizeof kTrailerMagic, kTrailerMagic, sizeof kTrailerMagic) == 0) {
        return FileKind::StandaloneProgram;
    }
    if (headSize >= sizeof kImageMagic && std::memcmp(head, kImageMagic, sizeof kImageMagic) == 0) {
        return FileKind::ContentImage;
    }
    if (startsWith(head, headSize, "MZ")) {
        // The PE header's offset is at byte 60 (e_lfanew); only its place in
        // the head is looked at.
        if (headSize >= 64) {
            // The offset is stored low byte first: 80 00 00 00 gives 128. The 64-byte minimum
            // covers bytes 60 to 63 and keeps headSize - 4 from wrapping. A PE header that lies
            // beyond the head leaves the answer at DosProgram.
            uint32_t at = 0;
            for (int i = 0; i < 4; ++i) at |= uint32_t{head[60 + i]} << (8 * i);
            if (at <= headSize - 4 && std::memcmp(head + at, "PE\0\0", 4) == 0) return FileKind::WindowsProgram;
        }
        return FileKind::DosProgram;
    }
    // The literal is in two parts because E is a hex digit and would otherwise be read as part of
    // the \x7F escape.
    if (startsWith(head, headSize, "\x7F" "ELF")) return FileKind::Program;
    // Bytes 4 to 7 hold the RIFF size and are skipped. RIFF files of another form type end as
    // Unknown.
    if (startsWith(head, headSize, "RIFF") && headSize >= 12 && std::memcmp(head + 8, "WAVE", 4) == 0) {
        return FileKind::WavSound;
    }
    if (startsWith(head, headSize, "MThd")) return FileKind::MidiFile;
    // Without an ID3 tag, the mask asks for the frame sync bits and Layer III, and ignores the
    // version and checksum bits. FF FB matches, as FBh & E6h is E2h; the UTF-16 mark FF FE gives
    // E6h and does not.
    if (startsWith(head, headSize, "ID3") || (headSize >= 2 && head[0] == 0xFF && (head[1] & 0xE6) == 0xE2)) {
        return FileKind::Mp3Sound;
    }
    if (startsWith(head, headSize, "OggS")) return FileKind::OggFile;
    if (startsWith(head, headSize, "fLaC")) return FileKind::FlacSound;
    if (startsWith(head, headSize, "PK\x03\x04")) return FileKind::ZipArchive;
    if (webPage(head, headSize)) return FileKind::WebPage;
    return FileKind::Unknown;
}

FileKind fileKindOf(const std::vector<uint8_t>& bytes) {
    // A file shorter than the magic yields a shorter end, which fails the trailer's length test.
    // For an empty vector both sizes are 0 and the result is Unknown.
    const size_t endSize = std::min<size_t>(bytes.size(), sizeof kTrailerMagic);
    return fileKindOf(bytes.data(), std::min(bytes.size(), kHeadBytes), bytes.data() + bytes.size() - endSize, endSize);
}

FileKind fileKindOfFile(const std::string& path) {
    // Read only as a regular file, without waiting (never a FIFO's reader),
    // and only on the way to a message: a whole program is a few megabytes.
    std::vector<uint8_t> bytes;
    if (path == "-" || readRegularFile(path, 64u << 20, bytes)) return FileKind::Unknown;
    return fileKindOf(bytes);
}

std::string fileKindName(FileKind kind) {
    switch (kind) {
        case FileKind::Unknown: return {};
        case FileKind::ContentImage: return "a content image";
        case FileKind::StandaloneProgram: return "a standalone program";
        case FileKind::DosProgram: return "a DOS program";
        case FileKind::WindowsProgram: return "a Windows program";
        case FileKind::Program: return "a program";
        case FileKind::WebPage: return "a web page";
        case FileKind::WavSound: return "a WAV sound";
        case FileKind::MidiFile: return "a MIDI file";
        case FileKind::Mp3Sound: return "an MP3 sound";
        case FileKind::OggFile: return "an Ogg file";
        case FileKind::FlacSound: return "a FLAC sound";
        case FileKind::ZipArchive: return "a ZIP archive";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return {};
}

bool isSoundFile(FileKind kind) {
    return kind == FileKind::WavSound || kind == FileKind::MidiFile || kind == FileKind::Mp3Sound ||
           kind == FileKind::OggFile || kind == FileKind::FlacSound;
}

namespace {

constexpr const char* kTuneFormats =
    "a show's tune is an RTTTL ring tone or a note list (.notes), named by music in its project (docs/authoring.md)";

}  // namespace

std::string notAProjectAdvice(FileKind kind, const std::string& shownPath) {
    switch (kind) {
        case FileKind::Unknown: return {};
        case FileKind::ContentImage:
        case FileKind::StandaloneProgram:
            return "'retrace play " + shownPath + "' plays it, and 'retrace unpack " + shownPath +
                   " -o DIR' writes it back as a project to pack";
        case FileKind::DosProgram:
        case FileKind::WindowsProgram:
        case FileKind::Program:
            return "a project is a show.toml ('retrace new DIR' writes one)";
        case FileKind::WebPage: return "open it in a browser; a project is a show.toml ('retrace new DIR' writes one)";
        default: break;
    }
    // The sound kinds and ZipArchive arrive here through the default case; the ZIP archive gets
    // the general sentence.
    return isSoundFile(kind) ? kTuneFormats : "a project is a show.toml ('retrace new DIR' writes one)";
}

std::string notAShowAdvice(FileKind kind) {
    switch (kind) {
        case FileKind::DosProgram: return "it runs in DOS or in DOSBox (docs/dos.md)";
        case FileKind::WindowsProgram: return "it runs on Windows or in Wine";
        case FileKind::WebPage: return "open it in a browser";
        default: break;
    }
    // The five sound kinds share one answer, so a new sound kind has to be added to isSoundFile to
    // get it. Kinds with no case of their own, such as ZipArchive, fall to the last line.
    if (isSoundFile(kind)) return kTuneFormats;
    return "retrace plays a content image, a standalone program or a project (show.toml)";
}

}  // namespace retrace

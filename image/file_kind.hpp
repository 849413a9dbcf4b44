// SPDX-License-Identifier: GPL-3.0-or-later
// What a file given where a project, a show or a tune belongs is, when it
// is something else that people have at hand (what retrace itself writes, a
// sound, a page), by its first bytes and its end: so that a message can say
// what the file is and what to do, not how it fails to parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace retrace {

enum class FileKind {
    Unknown,
    ContentImage,       // retrace pack -o
    StandaloneProgram,  // retrace pack --exe (a program with an image behind it)
    DosProgram,         // MZ
    WindowsProgram,     // MZ with a PE header
    Program,            // ELF
    WebPage,
    WavSound,
    MidiFile,
    Mp3Sound,
    OggFile,
    FlacSound,
    ZipArchive,
};

// head: the file's first bytes (1024 are enough); end: its last 8 bytes, or
// none when it is shorter.
FileKind fileKindOf(const uint8_t* head, size_t headSize, const uint8_t* end, size_t endSize);
FileKind fileKindOf(const std::vector<uint8_t>& bytes);
// Unknown when it is not a regular file (it is never waited for) or cannot be read.
FileKind fileKindOfFile(const std::string& path);

// "a content image", "a WAV sound", ...; "" for Unknown.
std::string fileKindName(FileKind kind);

// What to do with a file of that kind instead, after "X is a K, not a
// project: "; "" for Unknown.
std::string notAProjectAdvice(FileKind kind, const std::string& shownPath);

// The same where a show is wanted (play, render): "a WAV sound, not a show: ...".
std::string notAShowAdvice(FileKind kind);

// Whether it is a sound or music file of a format a tune is not written in.
bool isSoundFile(FileKind kind);

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a file the program needs beside it (the lean player it copies, the
// codec module it loads) is a whole ELF file for this machine, before it is
// copied or mapped: a file cut short by a failed copy or a full disk would
// otherwise make a program that crashes, or kill the loader with SIGBUS
// when it touches a page past the file's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace retrace {

enum class ElfKind {
    Program,        // an executable (position-independent or not)
    SharedLibrary,  // a module for dlopen
};

// nullopt when the bytes are a whole ELF file of this machine's class, byte
// order and architecture, of the kind asked for, that holds every segment
// and section table its headers name; else what is wrong, in a few words
// ("cut short: 4096 bytes, where its headers need 912384").
std::optional<std::string> elfProblem(const uint8_t* bytes, size_t size, ElfKind kind);

// The same for a file, reading only its headers. An error names the file.
std::optional<std::string> elfFileProblem(const std::string& path, ElfKind kind);

}  // namespace retrace

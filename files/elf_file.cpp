// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/elf_file.hpp"

#include <elf.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "files/file_util.hpp"

namespace retrace {

namespace {

#if defined(__x86_64__)
// Decides from the headers alone whether an ELF image is whole and fits this build. Both public
// functions feed the same check(): one hands it a reader over a memory block, the other a reader
// over an open file. check() tests identity, machine and kind first, then works out the furthest
// byte the headers name and compares it with the real size. An empty result means no problem was
// found.
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__arm__)
constexpr int kMachine = EM_ARM;
#elif defined(__riscv)
constexpr int kMachine = EM_RISCV;
#else
constexpr int kMachine = -1;  // not checked
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif

constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);

// read(offset, count, out): false when the bytes are not there.
using Reader = std::function<bool(uint64_t, size_t, void*)>;

// offset + count within size, without overflow.
bool within(uint64_t offset, uint64_t count, uint64_t size) { return offset <= size && count <= size - offset; }

std::optional<std::string> check(uint64_t size, const Reader& read, ElfKind kind) {
    Ehdr h{};
    if (size < sizeof h || !read(0, sizeof h, &h) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) {
        return size < SELFMAG ? "cut short: " + std::to_string(size) + " bytes, not even an ELF header"
                              : std::string("not an ELF file");
    }
    // Class and byte order are single bytes in e_ident, so they are compared before e_machine,
    // whose bytes only make sense once those two match.
    if (h.e_ident[EI_CLASS] != kClass || h.e_ident[EI_DATA] != kByteOrder ||
        (kMachine >= 0 && h.e_machine != kMachine)) {
        return std::string("an ELF file for another kind of machine");
    }
    // Position-independent programs carry ET_DYN too, so a program may have either type.
    const bool kindMatches = kind == ElfKind::SharedLibrary ? h.e_type == ET_DYN : h.e_type == ET_EXEC || h.e_type == ET_DYN;
    if (!kindMatches) return std::string(kind == ElfKind::SharedLibrary ? "not a shared library" : "not a program");
    // The table is read straight into an array of Phdr, so the entry size must match exactly.
    if (h.e_phnum == 0 || h.e_phentsize != sizeof(Phdr)) return std::string("an ELF file without program headers");
    // The end the headers name: the program headers, every segment's bytes
    // in the file, and the section table.
    uint64_t need = sizeof h;
    auto extend = [&need](uint64_t offset, uint64_t count) {
        // A sum that would wrap becomes UINT64_MAX instead, so a huge offset cannot pass for a
        // small end.
        if (offset > UINT64_MAX - count) {
            need = UINT64_MAX;
        } else if (offset + count > need) {
            need = offset + count;
        }
    };
    const uint64_t tableBytes = uint64_t{h.e_phnum} * sizeof(Phdr);
    extend(h.e_phoff, tableBytes);
    // A table past the end is not read; need already exceeds size. With 13 headers of 56 bytes at
    // offset 64, need is 792, so a 500-byte file is reported as cut short.
    if (within(h.e_phoff, tableBytes, size)) {
        std::vector<Phdr> segments(h.e_phnum);
        if (!read(h.e_phoff, static_cast<size_t>(tableBytes), segments.data())) return std::string("cannot be read");
        for (const Phdr& p : segments) {
            // p_filesz counts bytes in the file; zero-filled memory beyond it needs none.
            if (p.p_type != PT_NULL) extend(p.p_offset, p.p_filesz);
        }
    }
    if (h.e_shoff != 0 && h.e_shnum != 0) extend(h.e_shoff, uint64_t{h.e_shnum} * h.e_shentsize);
    if (need > size) {
        return "cut short: " + std::to_string(size) + " bytes, where its headers need " +
               (need == UINT64_MAX ? std::string("more than can be") : std::to_string(need));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> elfProblem(const uint8_t* bytes, size_t size, ElfKind kind) {
    return check(size,
                 [bytes, size](uint64_t offset, size_t count, void* out) {
                     if (!within(offset, count, size)) return false;
                     std::memcpy(out, bytes + offset, count);
                     return true;
                 },
                 kind);
}

std::optional<std::string> elfFileProblem(const std::string& path, ElfKind kind) {
    std::error_code ec;
    // Tested before opening, because InputFile::open waits for a writer on a FIFO. With ec, a
    // failed lookup gives false instead of throwing.
    if (!std::filesystem::is_regular_file(path, ec)) return shownName(path) + ": not a regular file";
    InputFile in;
    if (auto e = in.open(path)) return e;
    // Asked again of the open descriptor, since the path may have changed meanwhile.
    if (!in.regular()) return shownName(path) + ": not a regular file";
    auto problem = check(in.size(),
                         [&in](uint64_t offset, size_t count, void* out) {
                             return in.readAt(offset, count, static_cast<uint8_t*>(out));
                         },
                         kind);
    if (problem) return shownName(path) + ": " + *problem;
    return std::nullopt;
}

}  // namespace retrace

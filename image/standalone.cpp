// SPDX-License-Identifier: GPL-3.0-or-later
// Standalone programs as bytes: the trailer, and a player with an image
// appended. No file is read here (the studio's WebAssembly links this too).
#include "image/standalone.hpp"

#include <algorithm>
#include <cstring>

#include "image/image_format.hpp"
#include "image/title_slot.h"

namespace retrace {

namespace {

constexpr const char kWindowsTitleSlot[] = RETRACE_TITLE_SLOT;

// Little-endian: starting at the highest byte and shifting up leaves p[0] lowest, so bytes 34 12
// read as 0x1234. n may be at most 8, or the top bytes are shifted out.
uint64_t get64Bytes(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
uint64_t get64(const uint8_t* p) { return get64Bytes(p, 8); }

uint32_t get32(const uint8_t* p) { return static_cast<uint32_t>(get64Bytes(p, 4)); }

// The size goes out low byte first, the order get64 reads. Nothing may be appended afterwards,
// because parseTrailer looks for the size and magic at the very end.
void appendImageAndTrailer(std::vector<uint8_t>& program, const std::vector<uint8_t>& image) {
    program.insert(program.end(), image.begin(), image.end());
    const uint64_t size = image.size();
    for (int i = 0; i < 8; ++i) program.push_back(static_cast<uint8_t>(size >> (8 * i)));
    program.insert(program.end(), kTrailerMagic, kTrailerMagic + 8);
}

// UTF-8 (checked when the image was built) as UTF-16LE code units.
std::vector<uint16_t> utf16Of(const std::string& text) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // The shift leaves the lead byte's payload bits: mask 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. E2 82 AC gives 2, then 0x82, then 0x20AC.
        uint32_t code = n == 1 ? c : c & (0x3F >> (n - 1));
        for (int k = 1; k < n && i + k < text.size(); ++k) code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += static_cast<size_t>(n);
        if (code >= 0x10000) {
            // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, which splits into
            // D83D and DE00.
            code -= 0x10000;
            out.push_back(static_cast<uint16_t>(0xD800 | code >> 10));
            out.push_back(static_cast<uint16_t>(0xDC00 | (code & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(code));
        }
    }
    return out;
}

}  // namespace

std::optional<AppendedImage> parseTrailer(const uint8_t* trailer, uint64_t fileSize) {
    if (fileSize < kTrailerBytes || std::memcmp(trailer + 8, kTrailerMagic, 8) != 0) return std::nullopt;
    const uint64_t imageSize = get64(trailer);
    // Subtracting from fileSize, already known to hold a trailer, cannot wrap; adding to an
    // arbitrary 64-bit imageSize could.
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
    // The directories follow 96 bytes of optional header in PE32 and 112 in PE32+. The four bytes
    // just before them hold the number of entries.
    const size_t directories = magic == 0x20B ? 24 + 112 : 24 + 96;
    const uint32_t count = get32(head + directories - 4);
    // With fewer than five entries there is no entry 4, and the bytes at its place mean something
    // else.
    if (count < 5) return fileSize;
    const uint64_t table = get32(head + directories + 4 * 8);
    const uint64_t tableSize = get32(head + directories + 4 * 8 + 4);
    // Only a table that ends exactly at the end of the file counts. Both values come from 32-bit
    // fields, so their 64-bit sum cannot wrap.
    if (table == 0 || tableSize == 0 || table > fileSize || table + tableSize != fileSize) return fileSize;
    uint64_t end = table;
    uint8_t tail[8];
    // A magic directly before the table means there is no padding to strip. Otherwise up to seven
    // zeros are dropped, stopping at the first other byte: three zeros give table - 3.
    if (end >= 8 && read(end - 8, 8, tail) && std::memcmp(tail, kTrailerMagic, 8) != 0) {
        for (int i = 7; i >= 1 && tail[i] == 0; --i) --end;  // the table's alignment
    }
    return end;
}

std::optional<AppendedImage> appendedImageIn(const std::vector<uint8_t>& file) {
    const uint64_t end = endBeforeSignature(
        [&file](uint64_t at, size_t n, uint8_t* out) {
            if (at > file.size() || file.size() - at < n) return false;
            std::memcpy(out, file.data() + at, n);
            return true;
        },
        file.size());
    // Checked before the pointer is formed, which would otherwise point before the buffer. Passing
    // end as the size keeps a signature out of the offset calculation.
    if (end < kTrailerBytes) return std::nullopt;
    return parseTrailer(file.data() + end - kTrailerBytes, end);
}

void standaloneProgramOf(std::vector<uint8_t>& program, const std::vector<uint8_t>& image) {
    // Cutting at the image's offset also drops its trailer and any signature behind it, so
    // repacking replaces the image instead of stacking a second one.
    if (auto appended = appendedImageIn(program)) program.resize(static_cast<size_t>(appended->offset));
    appendImageAndTrailer(program, image);
}

std::optional<std::string> windowsProgramOf(std::vector<uint8_t>& program, const std::vector<uint8_t>& image,
                                            const std::string& title, const std::string& playerName) {
    // This happens before the slot is checked, so after an error program may already be shorter.
    if (auto appended = appendedImageIn(program)) program.resize(static_cast<size_t>(appended->offset));
    // The title slot, as UTF-16LE: exactly one in the version information.
    std::vector<uint8_t> slot;
    for (const char* p = kWindowsTitleSlot; *p; ++p) {
        slot.push_back(static_cast<uint8_t>(*p));
        slot.push_back(0);
    }
    const auto at = std::search(program.begin(), program.end(), slot.begin(), slot.end());
    // A second match, even an overlapping one, would leave it unclear which text to overwrite, so
    // it is refused like a missing slot.
    if (at == program.end() || std::search(at + 1, program.end(), slot.begin(), slot.end()) != program.end()) {
        return playerName + ": not a Windows program made for pack --win (no title slot in its version information)";
    }
    std::vector<uint16_t> units = utf16Of(title.empty() ? std::string("Retrace show") : title);
    const size_t room = slot.size() / 2;
    if (units.size() > room) {
        units.resize(room);
        // A high surrogate in the last place has lost its partner to the cut. Dropping it leaves
        // one unit more for the zero fill below, which also wipes the rest of the placeholder.
        if (units.back() >= 0xD800 && units.back() < 0xDC00) units.pop_back();  // half a pair
    }
    units.resize(room, 0);
    for (size_t i = 0; i < room; ++i) {
        at[static_cast<std::ptrdiff_t>(2 * i)] = static_cast<uint8_t>(units[i]);
        at[static_cast<std::ptrdiff_t>(2 * i + 1)] = static_cast<uint8_t>(units[i] >> 8);
    }
    const size_t whole = program.size() + image.size() + kTrailerBytes;
    // The zeros go before the image so that the trailer stays last. A whole of 1003 gets 5, making
    // 1008; the outer % 8 turns 8 into 0 for a multiple of 8. The resize may move the buffer, so
    // the title has to be written through `at` before it.
    program.resize(program.size() + (8 - whole % 8) % 8, 0);
    appendImageAndTrailer(program, image);
    return std::nullopt;
}

}  // namespace retrace

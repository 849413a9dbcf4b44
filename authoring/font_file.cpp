// SPDX-License-Identifier: GPL-3.0-or-later
#include "authoring/font_file.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "authoring/text_codec.hpp"

namespace retrace {

namespace {

constexpr int kCellRows = 16;
constexpr int kGlyphs = 256;

// Reads four bytes, lowest first, without a bounds check. The callers read up to offset 28, which
// the 32 bytes required by isPsf2 cover.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}

// Four bytes are the whole PSF1 header, so a match also means that the mode and height bytes can
// be read.
bool isPsf1(const std::vector<uint8_t>& b) { return b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04; }
bool isPsf2(const std::vector<uint8_t>& b) {
    return b.size() >= 32 && b[0] == 0x72 && b[1] == 0xB5 && b[2] == 0x4A && b[3] == 0x86;
}

// The code points a code page 437 code may be listed under, preferred first.
// The console fonts list 10h and 11h under U+25B6 and U+25C0.
std::vector<char32_t> cp437Meanings(int code) {
    // These two codes have no code point to look up. With a Unicode table their cells stay blank
    // and they are not reported as missing.
    if (code == 0x00 || code == 0xFF) return {};
    if (code == 0x20) return {U' '};
    std::vector<char32_t> out{cp437ToUnicode(static_cast<uint8_t>(code))};
    if (code == 0x10) out.push_back(0x25B6);
    if (code == 0x11) out.push_back(0x25C0);
    return out;
}

// Decodes one UTF-8 sequence at b[pos]; 0xFFFFFFFF when invalid.
char32_t utf8At(const std::vector<uint8_t>& b, size_t end, size_t& pos) {
    // The position moves on by at least one byte, even for a bad one, so a loop that calls this
    // comes to an end.
    const uint8_t c = b[pos++];
    // The lead byte tells how many bytes follow. E2 96 B6 has two: 2 becomes 0x96 with the first
    // and 0x25B6 with the second.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) return 0xFFFFFFFF;
    char32_t u = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    while (extra-- > 0) {
        // The byte that breaks a sequence is not consumed. If it is an FF separator, the caller
        // still sees it and its glyph count stays right.
        if (pos >= end || (b[pos] & 0xC0) != 0x80) return 0xFFFFFFFF;
        u = (u << 6) | (b[pos++] & 0x3F);
    }
    return u;
}

}  // namespace

FontFormat fontFormatFromName(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can hold.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".bin" || ext == ".raw") return FontFormat::Raw;
    if (ext == ".psf" || ext == ".psfu") return FontFormat::Psf;
    return FontFormat::Any;
}

// The header gives the layout, the table gives a glyph number for each code, and the last loop
// copies the rows. out is reset at the start but may be partly filled when an error is returned.
std::optional<std::string> decodeFontFile(const std::vector<uint8_t>& b, FontFormat format, FontFile& out) {
    out = FontFile{};
    if (b.size() >= 2 && b[0] == 0x1F && b[1] == 0x8B) {
        return std::string("a gzip-compressed file: unpack it first (gunzip, or zcat FONT.psf.gz > FONT.psf)");
    }
    const bool psf = isPsf1(b) || isPsf2(b);
    // Raw ignores a PSF header, so 4096 raw bytes that happen to begin like one still load. Any
    // falls back to raw only when no header is found.
    if (format == FontFormat::Raw || (format == FontFormat::Any && !psf)) {
        if (b.size() != static_cast<size_t>(kBuiltInFontBytes)) {
            return "not a font: " + std::to_string(b.size()) +
                   " bytes; a raw font is 4096 bytes (256 glyphs of 8x16), or give a PSF1 or PSF2 font";
        }
        std::copy(b.begin(), b.end(), out.cells.begin());
        out.kind = "raw";
        return std::nullopt;
    }
    if (!psf) return std::string("not a PSF font (no PSF1 or PSF2 header)");

    size_t headerSize = 0, glyphBytes = 0, count = 0;
    uint32_t width = 8, height = 0;
    bool table = false;
    if (isPsf1(b)) {
        const uint8_t mode = b[2];
        height = b[3];
        headerSize = 4;
        glyphBytes = height;
        // Bit 0 of the mode selects 512 glyphs over 256; either of the next two bits announces a
        // table.
        count = (mode & 0x01) != 0 ? 512 : 256;
        table = (mode & 0x06) != 0;
        out.kind = "PSF1";
    } else {
        headerSize = le32(b, 8);
        // The glyphs start after the header: a smaller size would read glyph 0 from it.
        if (headerSize < 32) {
            return "PSF2 font: byte 8 gives a header size of " + std::to_string(headerSize) +
                   ", less than the 32 bytes of the PSF2 header itself";
        }
        const uint32_t flags = le32(b, 12);
        count = le32(b, 16);
        glyphBytes = le32(b, 20);
        height = le32(b, 24);
        width = le32(b, 28);
        table = (flags & 0x01) != 0;
        out.kind = "PSF2";
    }
    out.kind += " " + std::to_string(width) + "x" + std::to_string(height);
    // A glyph row is one byte, its pixels from bit 7: glyphs up to 8 wide fit.
    if (width < 1 || width > 8) {
        return out.kind + " font: its glyphs are " + std::to_string(width) +
               " pixels wide; the show draws glyphs of at most 8 pixels (one byte a row)";
    }
    if (height < 1 || height > static_cast<uint32_t>(kCellRows)) {
        return out.kind + " font: its glyphs are " + std::to_string(height) + " rows high; at most 16 fit a cell";
    }
    // Glyphs at most 8 wide take one byte a row, so the glyph size must equal the height. Since
    // the height is at least 1 here, this also rules out a division by zero below, and the limit
    // on count keeps the products small.
    if (glyphBytes != height || count == 0 || count > 65536) {
        return out.kind + " font with a header that does not match its glyphs";
    }
    // Dividing the space left avoids an overflow from multiplying values out of the file. A PSF1
    // font of 256 glyphs of 16 rows needs 4100 bytes: (4100 - 4) / 16 = 256, while one byte less
    // gives 255 and is refused.
    if (headerSize > b.size() || (b.size() - headerSize) / glyphBytes < count) {
        return out.kind + " font is truncated: " + std::to_string(count) + " glyphs announced";
    }
    out.rows = static_cast<int>(height);
    const size_t tableStart = headerSize + count * glyphBytes;

    // Glyph number for each code page 437 code: through the Unicode table
    // when there is one, else the first 256 glyphs in order.
    std::array<long, kGlyphs> glyphFor{};
    if (table) {
        std::map<char32_t, long> byCode;
        size_t pos = tableStart;
        long glyph = 0;
        bool sequence = false;
        if (isPsf1(b)) {
            // PSF1 entries are 16-bit, low byte first. FFFF ends a glyph's list, and FFFE starts
            // combined sequences, which are passed over because a cell stands for a single code
            // point. An odd last byte is ignored.
            while (glyph < static_cast<long>(count) && pos + 1 < b.size()) {
                const char32_t u = b[pos] | (char32_t{b[pos + 1]} << 8);
                pos += 2;
                if (u == 0xFFFF) {
                    ++glyph;
                    sequence = false;
                } else if (u == 0xFFFE) {
                    sequence = true;
                } else if (!sequence) {
                    // emplace keeps the first entry, so when two glyphs claim the same code point,
                    // the lower glyph number wins.
                    byCode.emplace(u, glyph);
                }
            }
        } else {
            // The same walk for PSF2, with UTF-8 entries. FE and FF never occur in UTF-8, so they
            // can serve as separators.
            while (glyph < static_cast<long>(count) && pos < b.size()) {
                if (b[pos] == 0xFF) {
                    ++pos;
                    ++glyph;
                    sequence = false;
                } else if (b[pos] == 0xFE) {
                    ++pos;
                    sequence = true;
                } else {
                    const char32_t u = utf8At(b, b.size(), pos);
                    // A bad sequence is dropped and the walk goes on, so it costs one entry and
                    // not the rest of the table.
                    if (!sequence && u != 0xFFFFFFFF) byCode.emplace(u, glyph);
                }
            }
        }
        out.kind += " with a Unicode table";
        for (int code = 0; code < kGlyphs; ++code) {
            glyphFor[code] = -1;
            const std::vector<char32_t> meanings = cp437Meanings(code);
            // The order of the meanings decides: the console fonts' code point for 10h is tried
            // only when the usual one is absent.
            for (char32_t u : meanings) {
                if (auto it = byCode.find(u); it != byCode.end()) {
                    glyphFor[code] = it->second;
                    break;
                }
            }
            // A missing space is not reported, since a blank cell looks the same.
            if (glyphFor[code] < 0 && !meanings.empty() && code != 0x20) out.missing.push_back(static_cast<uint8_t>(code));
        }
    } else {
        // Without a table, a font of 512 glyphs gives its first 256, and one of 128 leaves the
        // codes from 128 up blank without listing them as missing.
        for (int code = 0; code < kGlyphs; ++code) glyphFor[code] = code < static_cast<int>(count) ? code : -1;
    }

    // Fewer rows than the cell: centred, the rest blank. A glyph narrower
    // than 8 pixels fills each row from bit 7; the bits right of it are
    // padding, whatever the file holds there.
    const size_t top = (kCellRows - height) / 2;
    // A width of 6 gives 0x3FC, cut to FC: the six bits from bit 7 down. A width of 8 gives FF.
    const uint8_t columns = static_cast<uint8_t>(0xFF00u >> width);
    for (int code = 0; code < kGlyphs; ++code) {
        if (glyphFor[code] < 0) continue;
        // Glyph numbers are below count here, and the truncation test has shown that count glyphs
        // are present, so the read stays inside the file.
        const uint8_t* glyph = b.data() + headerSize + static_cast<size_t>(glyphFor[code]) * glyphBytes;
        uint8_t* cell = out.cells.data() + code * kCellRows + top;
        for (uint32_t row = 0; row < height; ++row) cell[row] = static_cast<uint8_t>(glyph[row] & columns);
    }
    return std::nullopt;
}

}  // namespace retrace

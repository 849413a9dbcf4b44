// SPDX-License-Identifier: GPL-3.0-or-later
#include "authoring/text_codec.hpp"

#include <array>

#include "machine/cp437.hpp"

namespace retrace {

namespace {

// Other code points commonly used for the same glyphs.
struct Alias {
    char32_t codePoint;
    uint8_t byte;
};
constexpr Alias kAliases[] = {
    {0x03B2, 0xE1},  // beta for sharp s
    {0x2126, 0xEA},  // ohm sign
    {0x2205, 0xED},  // empty set
    {0x03D5, 0xED},  // phi symbol
    {0x2208, 0xEE},  // element of
};

// Decodes one UTF-8 sequence at text[i]; gives its length, or 0 when the
// sequence is not valid UTF-8.
size_t decodeUtf8(std::string_view text, size_t i, char32_t& cp) {
    const auto b0 = static_cast<uint8_t>(text[i]);
    size_t length = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1Fu;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0Fu;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07u;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto b = static_cast<uint8_t>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

std::string describe(char32_t cp) {
    static const char* hex = "0123456789ABCDEF";
    std::string digits;
    for (char32_t v = cp; v != 0 || digits.size() < 4; v >>= 4) digits.insert(digits.begin(), hex[v & 0xF]);
    std::string out = "U+" + digits;
    if (cp >= 0x20 && cp != 0x7F) {
        out += " '";
        utf8Append(out, cp);
        out += "'";
    }
    return out;
}

}  // namespace

std::optional<uint8_t> cp437FromUnicode(char32_t cp) {
    if (cp < 0x80) return static_cast<uint8_t>(cp);
    for (int b = 0; b < 256; ++b) {
        if (cp437ToUnicode(static_cast<uint8_t>(b)) == cp) return static_cast<uint8_t>(b);
    }
    for (const Alias& a : kAliases) {
        if (a.codePoint == cp) return a.byte;
    }
    return std::nullopt;
}

// Byte 0 stands for U+0000 so that every byte survives a round trip.
char32_t cp437ToUnicode(uint8_t byte) { return byte == 0 ? U'\0' : kCp437ToUnicode[byte]; }

void utf8Append(std::string& out, char32_t cp) { appendUtf8(out, cp); }

std::optional<TextError> utf8ToCp437(std::string_view text, Cp437Text& out) {
    out = {};
    TextPlace place;
    size_t i = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;  // byte order mark
    // Line breaks are held back until a character follows them, so that
    // breaks at the end of the text are dropped.
    std::vector<TextPlace> pendingBreaks;
    while (i < text.size()) {
        char32_t cp = 0;
        const size_t length = decodeUtf8(text, i, cp);
        if (length == 0) {
            return TextError{place, "not valid UTF-8 (byte " + std::to_string(i) + ")"};
        }
        if (cp == '\r' || cp == '\n') {
            pendingBreaks.push_back(place);
            if (cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++i;
            ++place.line;
            place.column = 1;
            continue;
        }
        for (const TextPlace& br : pendingBreaks) {
            out.bytes.push_back(' ');
            out.places.push_back(br);
        }
        pendingBreaks.clear();
        const auto byte = cp437FromUnicode(cp);
        if (!byte) {
            return TextError{place, "character " + describe(cp) + " has no code page 437 equivalent"};
        }
        out.bytes.push_back(*byte);
        out.places.push_back(place);
        i += length;
        ++place.column;
    }
    out.end = pendingBreaks.empty() ? place : pendingBreaks.front();
    return std::nullopt;
}

std::string cp437ToUtf8(const uint8_t* bytes, size_t count) {
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) utf8Append(out, cp437ToUnicode(bytes[i]));
    return out;
}

}  // namespace retrace

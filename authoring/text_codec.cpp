#include "authoring/text_codec.hpp"

#include <array>

namespace retrace {

namespace {

// Code page 437 with the PC's glyphs for the control codes.
constexpr std::array<char32_t, 256> kCodePage437 = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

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
        if (kCodePage437[b] == cp) return static_cast<uint8_t>(b);
    }
    for (const Alias& a : kAliases) {
        if (a.codePoint == cp) return a.byte;
    }
    return std::nullopt;
}

char32_t cp437ToUnicode(uint8_t byte) { return kCodePage437[byte]; }

void utf8Append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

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
    for (size_t i = 0; i < count; ++i) utf8Append(out, kCodePage437[bytes[i]]);
    return out;
}

}  // namespace retrace

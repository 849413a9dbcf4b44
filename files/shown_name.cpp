// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/shown_name.hpp"

namespace retrace {

// ---- names in messages --------------------------------------------------------

std::string shownName(const std::string& name) {
    // Printable ASCII, 0x20 to 0x7E. The backslash counts as plain, so it alone does not cause
    // escaping.
    auto plain = [](unsigned char c) { return c >= 0x20 && c != 0x7F && c < 0x80; };
    // UTF-8 sequence length at i, or 0 when the bytes there are not one
    // (or are a C1 control, U+0080 to U+009F).
    auto sequence = [&name](size_t i) -> size_t {
        const auto b = [&](size_t k) { return static_cast<unsigned char>(name[k]); };
        const unsigned char c = b(i);
        // The lead byte gives the length. Continuation bytes (0x80 to 0xBF) and 0xC0 and 0xC1,
        // which could only start overlong forms, give 0. The middle test also catches 0xF5 and
        // above, which the next line sets back to 0.
        size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        if (c >= 0xF5) n = 0;
        // A sequence cut off by the end of the name is refused before its missing bytes are read.
        if (n == 0 || i + n > name.size()) return 0;
        for (size_t k = 1; k < n; ++k)
            if ((b(i + k) & 0xC0) != 0x80) return 0;
        if (c == 0xC2 && b(i + 1) < 0xA0) return 0;                  // C1 controls
        if (c == 0xE0 && b(i + 1) < 0xA0) return 0;                  // overlong
        if (c == 0xED && b(i + 1) >= 0xA0) return 0;                 // surrogates
        if (c == 0xF0 && b(i + 1) < 0x90) return 0;                  // overlong
        if (c == 0xF4 && b(i + 1) >= 0x90) return 0;                 // beyond U+10FFFF
        return n;
    };
    // The first pass only decides whether anything needs escaping. If nothing does, the name is
    // returned unchanged, single backslashes included.
    bool clean = true;
    for (size_t i = 0; i < name.size() && clean;) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (plain(c)) {
            ++i;
        } else if (const size_t n = c >= 0x80 ? sequence(i) : 0) {
            i += n;
        } else {
            clean = false;
        }
    }
    if (clean) return name;
    std::string out;
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Doubled so that a backslash and an "n" in the name cannot be mistaken for an escaped
        // newline.
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (plain(c)) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t n = c >= 0x80 ? sequence(i) : 0) {
            out.append(name, i, n);
            i += n;
        } else {
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : "";
            // Other bytes are written as two hex digits: for 0x1B the high half is 1 and the low
            // half is 11, which gives \x1b.
            if (c != '\n' && c != '\r' && c != '\t') {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
            // Moves on by one byte, so a broken sequence hides nothing after it: 0xC3 followed by
            // "A" is shown as \xc3A.
            ++i;
        }
    }
    return out;
}

}  // namespace retrace

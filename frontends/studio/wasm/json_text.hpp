// SPDX-License-Identifier: GPL-3.0-or-later
// Text as a JSON string, for what the studio's WebAssembly hands its page.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace retrace {

// Appends `text` in quotes, with quotes, backslashes and control characters escaped.
inline void appendJson(std::string& out, std::string_view text) {
    out += '"';
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

}  // namespace retrace

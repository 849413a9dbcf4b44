// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/sdl/overlay.hpp"

#include <algorithm>

#include "machine/rom_fonts.hpp"

namespace retrace {

namespace {

// Wraps a message to the picture's width and draws it over darkened copies of the top rows.
// setText only stores the text; lay wraps and draws it anew on each call, then points the covered
// entries of rows at pixels_. The next lay overwrites that buffer and may move it, so rows must
// come in pointing at the frame's own rows again.
constexpr uint32_t kTextColour = 0xFFFF55;  // the text screen's yellow
constexpr int kMaxLines = 12;

// columns must be at least 1, or the inner loop would never shorten the line; lay ensures this by
// returning early for widths below 8. Blank lines between others are kept.
std::vector<std::string> wrapped(const std::string& text, size_t columns) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        do {
            // At the last space that fits, else where the line is full.
            size_t cut = std::min(columns, line.size());
            if (cut < line.size()) {
                const size_t space = line.rfind(' ', cut);
                if (space != std::string::npos && space > 0) cut = space + 1;
            }
            lines.push_back(line.substr(0, cut));
            line.erase(0, cut);
        } while (!line.empty());
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace

bool TextOverlay::setText(const std::string& text) {
    if (text == text_) return false;
    text_ = text;
    return true;
}

int TextOverlay::lay(std::array<const uint32_t*, Frame::kMaxRows>& rows, int width, int height) {
    if (text_.empty() || width < 8 || height <= 0) return 0;
    // A text line is 8 picture rows (16 on the 400-row text screen) and a margin of 2 above and below.
    const int scale = height > 200 ? 2 : 1;
    const int lineRows = 8 * scale;
    std::vector<std::string> lines = wrapped(text_, static_cast<size_t>(width / 8));
    // Both 200 and 400 rows have room for 24 lines, (200 - 4) / 8 and (400 - 8) / 16, so there
    // kMaxLines decides.
    const int most = std::min(kMaxLines, (height - 4 * scale) / lineRows);
    if (static_cast<int>(lines.size()) > most) {
        lines.resize(static_cast<size_t>(std::max(most, 1)));
        lines.back() = lines.back().substr(0, static_cast<size_t>(width / 8 - 3)) + "...";
    }
    const int covered = std::min(height, static_cast<int>(lines.size()) * lineRows + 4 * scale);
    // Sized once before the loop, because rows is given pointers into it.
    pixels_.resize(static_cast<size_t>(covered) * static_cast<size_t>(width));
    for (int y = 0; y < covered; ++y) {
        uint32_t* out = &pixels_[static_cast<size_t>(y) * static_cast<size_t>(width)];
        const uint32_t* in = rows[static_cast<size_t>(y)];
        // The picture at a quarter of its brightness behind the text.
        for (int x = 0; x < width; ++x) out[x] = (in[x] >> 2) & 0x3F3F3F;
        const int inText = y - 2 * scale;
        if (inText >= 0 && inText / lineRows < static_cast<int>(lines.size())) {
            const std::string& line = lines[static_cast<size_t>(inText / lineRows)];
            // At scale 2 each font row fills two picture rows: inText 19 is row 3 of the second
            // line, so font row 1.
            const int fontRow = (inText % lineRows) / scale;
            for (size_t c = 0; c < line.size(); ++c) {
                const auto ch = static_cast<unsigned char>(line[c]);
                // Bytes from 0x80 up are drawn as '?', so a multi-byte UTF-8 character shows as
                // several.
                const uint8_t bits = kRomFont8x8[static_cast<size_t>(ch < 0x80 ? ch : '?') * 8 + fontRow];
                for (int b = 0; b < 8; ++b)
                    if (bits & (0x80 >> b)) out[c * 8 + static_cast<size_t>(b)] = kTextColour;
            }
        }
        rows[static_cast<size_t>(y)] = out;
    }
    return covered;
}

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// Lines of text laid over the top of the picture the window shows (the
// errors of a failed --watch rebuild over the last good show): the rows
// they cover are copies of the frame's rows, darkened, with the text in the
// ROM's 8x8 font, one text line on 8 picture rows in mode 13h and 16 on the
// text screen. The frame's own rows are never written.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.hpp"

namespace retrace {

class TextOverlay {
public:
    // Lines split at '\n', each wrapped to the picture's width; "" for none.
    // False when the text is the one already set.
    bool setText(const std::string& text);
    const std::string& text() const { return text_; }

    // Points the rows the text covers at its own copies of them (rows of
    // `width` pixels, `height` rows in all); gives how many rows from the
    // top it covers (0 without text).
    int lay(std::array<const uint32_t*, Frame::kMaxRows>& rows, int width, int height);

private:
    std::string text_;
    std::vector<uint32_t> pixels_;
};

}  // namespace retrace

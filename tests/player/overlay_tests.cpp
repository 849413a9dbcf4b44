// SPDX-License-Identifier: GPL-3.0-or-later
// The text laid over the window's picture (a failed --watch rebuild's
// errors): the rows it covers are darkened copies with the text in them,
// the rows below and the frame's own rows stay as they are.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "frontends/sdl/overlay.hpp"

namespace retrace {
namespace {

TEST(TextOverlay, CoversTheTopRowsWithDarkenedCopiesAndTheText) {
    struct Size {
        int width, height, lineRows;
    };
    for (const Size size : {Size{320, 200, 8}, Size{720, 400, 16}}) {
        const int width = size.width, height = size.height, lineRows = size.lineRows;
        std::vector<uint32_t> frame(static_cast<size_t>(width) * height);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0x808080 + static_cast<uint32_t>(i % 7);
        const std::vector<uint32_t> original = frame;
        std::array<const uint32_t*, Frame::kMaxRows> rows{};
        for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = &frame[static_cast<size_t>(y) * width];
        const auto frameRows = rows;

        TextOverlay overlay;
        EXPECT_EQ(overlay.lay(rows, width, height), 0);  // no text: nothing covered
        EXPECT_EQ(rows, frameRows);
        // Two lines; the first longer than a line of the picture is wrapped at a space.
        const std::string longLine = std::string(static_cast<size_t>(width / 8 - 3), 'x') + " tail";
        EXPECT_TRUE(overlay.setText(longLine + "\nsecond"));
        EXPECT_FALSE(overlay.setText(longLine + "\nsecond"));
        const int covered = overlay.lay(rows, width, height);
        const int margin = lineRows / 4;
        EXPECT_EQ(covered, 3 * lineRows + 2 * margin);  // three lines of text
        int textDots = 0;
        for (int y = 0; y < height; ++y) {
            const uint32_t* row = rows[static_cast<size_t>(y)];
            if (y >= covered) {
                EXPECT_EQ(row, frameRows[static_cast<size_t>(y)]) << "row " << y << " below the text";
                continue;
            }
            ASSERT_NE(row, frameRows[static_cast<size_t>(y)]) << "row " << y;
            for (int x = 0; x < width; ++x) {
                const uint32_t under = original[static_cast<size_t>(y) * width + x];
                if (row[x] == 0xFFFF55) ++textDots;
                else EXPECT_EQ(row[x], (under >> 2) & 0x3F3F3F) << x << "," << y;
            }
        }
        EXPECT_EQ(frame, original) << "the frame's own rows were written";
        // The first line's last column and the wrapped word's first are text.
        EXPECT_GT(textDots, (width / 8) * 8);
        auto inked = [&](int line, int column) {
            for (int y = margin + line * lineRows; y < margin + (line + 1) * lineRows; ++y)
                for (int x = column * 8; x < column * 8 + 8; ++x)
                    if (rows[static_cast<size_t>(y)][x] == 0xFFFF55) return true;
            return false;
        };
        EXPECT_TRUE(inked(0, width / 8 - 4));  // the last x
        EXPECT_FALSE(inked(0, width / 8 - 2));  // "tail" went to the next line
        EXPECT_TRUE(inked(1, 0));
        EXPECT_TRUE(inked(2, 0));             // "second"
        EXPECT_FALSE(inked(2, 7));

        EXPECT_TRUE(overlay.setText(""));
        rows = frameRows;
        EXPECT_EQ(overlay.lay(rows, width, height), 0);
        EXPECT_EQ(rows, frameRows);
    }
}

}  // namespace
}  // namespace retrace

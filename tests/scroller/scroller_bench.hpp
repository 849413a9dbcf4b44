// SPDX-License-Identifier: GPL-3.0-or-later
// An image with the settings as built and a machine in the 256-colour mode,
// for driving the scroller's operations directly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "image/intro_image.hpp"
#include "machine/machine.hpp"
#include "scroller/fonts.hpp"
#include "scroller/script.hpp"

namespace retrace::test {

struct ScrollerBench {
    std::unique_ptr<IntroImage> holder = std::make_unique<IntroImage>();
    IntroImage& image = *holder;
    Machine pc;

    ScrollerBench() {
        setAsBuiltSettings(image);
        pc.bootToDos("RETRACE");
        pc.biosSetMode(0x13);
        setupFont(image, pc);
    }

    // The text from byte 0 on; the rest of the area is 0.
    void setText(std::string_view text) {
        image.scrollText.fill(0);
        std::copy_n(text.begin(), std::min(text.size(), image.scrollText.size()), image.scrollText.begin());
        image.textIndex = 0xFFFF;
    }

    // One character fetch as the scroller step makes it.
    int fetch() { return interpretCommands(image, pc, nextScriptChar(image)); }

    // The characters drawn up to the end marker (at most limit of them).
    std::string drawnUntilEnd(int limit = 8000) {
        std::string drawn;
        for (int i = 0; i < limit; ++i) {
            const int ch = fetch();
            if (ch == kEndMarker) return drawn;
            drawn.push_back(static_cast<char>(ch));
        }
        return drawn + "<no end>";
    }

    // Font 3 drawn from built-in font 0, every glyph row given by rowByte(code, row).
    template <typename RowByte>
    void useBuiltInFont(RowByte rowByte) {
        image.fontRomSelectors[3] = 0;
        image.fontNumber = 3;
        for (int code = 0; code < 256; ++code) {
            for (int row = 0; row < 16; ++row) {
                image.builtInFonts[code * 16 + row] = static_cast<uint8_t>(rowByte(code, row));
            }
        }
        setupFont(image, pc);
    }

    uint8_t strip(int row, int column) const { return image.scrollStrip[row * kStripStride + column]; }
};

}  // namespace retrace::test

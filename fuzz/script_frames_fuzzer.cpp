// SPDX-License-Identifier: GPL-3.0-or-later
// The scroll-text reader as the show runs it: the text is read character by
// character through the command interpreter, then drives the frame steps
// (cycling, scroller, band) for a few frames. Whatever the
// commands set, the reader stays inside the text area and the glyph cell.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "machine/machine.hpp"
#include "palette/cycling.hpp"
#include "scroller/band.hpp"
#include "scroller/fonts.hpp"
#include "scroller/script.hpp"
#include "scroller/strip.hpp"
#include "fuzz_support.hpp"

using namespace retrace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    auto image = std::make_unique<IntroImage>();
    setAsBuiltSettings(*image);
    // The first byte picks the font to start with (built-in fonts 3 to 7 hold a pattern).
    image->fontNumber = static_cast<uint8_t>(data[0] % kFontNumbers);
    if (data[0] & 0x80) image->fontRomSelectors.fill(0);
    for (size_t i = 0; i < image->builtInFonts.size(); ++i) image->builtInFonts[i] = static_cast<uint8_t>(i * 37);
    const size_t length = std::min<size_t>(size - 1, kScrollTextBytes);
    std::memcpy(image->scrollText.data(), data + 1, length);

    Machine pc;
    pc.setPictureDemand(PictureDemand::None);  // nobody looks: no scanlines drawn
    pc.bootToDos("RETRACE");
    pc.biosSetMode(0x13);
    setupFont(*image, pc);
    // A pause command waits on the tick count: bound the run in emulated time.
    pc.haltAt(pc.now() + kPicosPerSecond);
    try {
        // The reader alone, as the scroller step calls it, over a few thousand characters...
        for (int fetch = 0; fetch < 3000; ++fetch) {
            const int ch = interpretCommands(*image, pc, nextScriptChar(*image));
            RETRACE_FUZZ_ASSERT(ch == kEndMarker || (ch >= 0 && ch <= 255));
            RETRACE_FUZZ_ASSERT(image->textIndex <= kScrollTextBytes);
        }
        // ...then whole frames.
        for (int frame = 0; frame < 6; ++frame) {
            cyclePalette(*image, pc);
            scrollerStep(*image, pc);
            moveBand(*image);
            composeBand(*image, pc);
        }
    } catch (const MachineHalted&) {
    }
    RETRACE_FUZZ_ASSERT(image->textIndex <= kScrollTextBytes || image->textIndex == 0xFFFF);
    RETRACE_FUZZ_ASSERT(image->glyphTopOffset + image->glyphHeight <= 32);
    return 0;
}

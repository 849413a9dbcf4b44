// SPDX-License-Identifier: GPL-3.0-or-later
// The VGA's picture: the beam's timing and the scanlines it draws from the
// planes, the DAC and the blanking bit as they stand when it passes.
//
// Timing (both modes 449 lines a refresh, 400 displayed):
//   mode 13h  25.175 MHz dot clock, 800 dots a line, 640 displayed; each pixel row on two lines
//   mode 03h  28.322 MHz dot clock, 900 dots a line, 720 displayed; 80 x 25 cells of 9 x 16 dots
//   3DAh input status 1 (read): bit 3 vertical retrace (lines 412 and 413),
//        bit 0 display disabled (outside the displayed dots of a line, and lines 400 on)
// Text mode reads character codes from plane 0, attributes from plane 1 and
// the font from plane 2 (32 bytes a code); the cursor sits on scan lines 13
// and 14 of the cell the BIOS cursor position names.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "machine/clock.hpp"
#include "machine/vga_dac.hpp"
#include "machine/vga_sequencer_gc.hpp"

namespace retrace {

// One finished refresh as the viewer saw it: 400 display lines. Text mode
// keeps every line, 720 pixels wide. Mode 13h scans each 320-pixel row on two
// lines and keeps the row once, as the beam drew its first line (the picture
// every viewer is shown).
struct Frame {
    int width = 720;
    int lines = 400;                 // display lines
    int rows = 400;                  // rows kept: 200 in mode 13h, 400 in text mode
    uint8_t mode = 3;
    uint64_t number = 0;             // refresh number, counted from power-on
    std::vector<uint32_t> pixels;    // width * rows (or more), 0x00RRGGBB
    // Rows outside [changedFirst, changedLast) are, pixel for pixel, those of
    // the frame of the refresh before (when it had this size).
    int changedFirst = 0;
    int changedLast = 400;

    const uint32_t* row(int r) const { return pixels.data() + static_cast<size_t>(r) * static_cast<size_t>(width); }
    // The display lines each kept row stands for.
    int linesPerRow() const { return rows > 0 ? lines / rows : 1; }
};

// Which refreshes somebody will look at. Undrawn refreshes still finish, are
// counted and reach the observer, with the pixels of an earlier one.
enum class PictureDemand {
    None,      // no picture at all: no scanline work
    LastOnly,  // only the last refresh before the run ends
    Every,     // every refresh (a window, a video)
};

class VgaRender {
public:
    struct DisplayTiming {
        int64_t dotClockHz;
        int dotsPerLine;
        int displayedDots;
        int linesPerRefresh;
    };
    static constexpr DisplayTiming kMode13Timing{25'175'000, 800, 640, 449};
    static constexpr DisplayTiming kMode03Timing{28'322'000, 900, 720, 449};
    static constexpr int kDisplayedLines = 400;
    static constexpr int kRetraceStartLine = 412;
    static constexpr int kRetraceEndLine = 414;
    // Text cursor toggles every 8 refreshes, blinking characters every 16.
    static constexpr int kCursorBlinkRefreshes = 8;
    static constexpr int kCharBlinkRefreshes = 16;
    // The longest refresh, rounded up: 449 x 900 dots at 28.322 MHz is 14.27 ms.
    static constexpr Picos kLongestRefresh = 14'300'000'000;

    VgaRender(const VgaDac& dac, const VgaSequencerGc& memory, const uint8_t* cursor);

    // ---- timeline
    // A new timeline in this mode starts now: refresh line 0, dot 0.
    void restartTimeline(Picos now, uint8_t mode);
    Picos refreshEnd() const { return refreshEnd_; }
    uint64_t refreshes() const { return refreshCount_; }
    uint8_t status(Picos t) const { return statusAt(dotAt(t)); }
    // The first moment after t at which the status reads differently.
    Picos nextStatusChange(Picos t) const;
    // The first moment at or after t at which (status & mask) == want, or a
    // moment before which it surely is not.
    Picos nextStatusMatch(Picos t, uint8_t mask, uint8_t want) const;

    // ---- drawing
    // Before a change the viewer could see: draws the lines the beam has finished.
    void catchUp(Picos now) {
        if (now >= catchUpDeadline_) drawPassedLines(now);
    }
    // Until then no line not yet drawn is finished by the beam; kEndOfTime while
    // this refresh is not drawn.
    Picos catchUpDeadline() const { return catchUpDeadline_; }
    void changed() { ++videoSerial_; }
    // Ends the refresh in progress: draws the rest, swaps the frames.
    void finishRefresh();
    // The card loses sync: the rest of the refresh in progress is black.
    void blankRest(Picos now);

    void setDemand(PictureDemand demand);
    PictureDemand demand() const { return demand_; }
    // Refreshes that start at or after t are drawn even when the demand is LastOnly.
    void drawFrom(Picos t) { drawFrom_ = t; }
    Picos drawingFrom() const { return drawFrom_; }

    // Black until a refresh is drawn. The frames get their memory (2.3 MB) at
    // the first drawn refresh or the first look, so a run that draws nothing
    // never pays for it.
    const Frame& lastFrame() const {
        if (lastFrame_.pixels.empty()) allocateFrames();
        return lastFrame_;
    }

private:
    int64_t dotAt(Picos t) const;
    Picos timeOfDot(int64_t dot) const;
    uint8_t statusAt(int64_t dot) const;
    Picos lineStartTime(int line) const;
    Picos nextRetraceStart(Picos t) const;
    void startRefresh(Picos start);
    void allocateFrames() const;
    void drawPassedLines(Picos now);
    void drawLine(int line);
    void drawGraphicsRow(uint32_t* out, int row);
    void drawTextLine(uint32_t* out, int line);

    const VgaDac& dac_;
    const VgaSequencerGc& memory_;
    const uint8_t* cursor_;            // BIOS cursor column, then row

    uint8_t mode_ = 3;
    DisplayTiming timing_ = kMode03Timing;
    Picos timelineStart_ = 0;
    uint64_t refreshInTimeline_ = 0;   // refreshes finished in this timeline
    uint64_t refreshCount_ = 0;
    Picos refreshEnd_ = 0;             // when the current refresh ends

    PictureDemand demand_ = PictureDemand::Every;
    Picos drawFrom_ = kEndOfTime;
    bool drawing_ = true;              // this refresh is drawn
    int linesDrawn_ = 0;               // lines of the current refresh already drawn
    void rowChanged(int row) {
        frame_.changedFirst = std::min(frame_.changedFirst, row);
        frame_.changedLast = std::max(frame_.changedLast, row + 1);
    }
    Picos catchUpDeadline_ = 0;
    mutable Frame frame_;              // being drawn
    mutable Frame lastFrame_;          // last finished
    // What each mode 13h row of a frame was drawn from: the DAC's serial and
    // the row's bytes of the four planes. A row whose bytes and colours are
    // those of a row already in a frame is that row again, pixel for pixel.
    struct RowOrigin {
        uint64_t dacSerial = UINT64_MAX;  // none: the row is not known
        std::array<uint8_t, 320> bytes{};
    };
    mutable std::vector<RowOrigin> origins_;      // of frame_'s rows
    mutable std::vector<RowOrigin> lastOrigins_;  // of lastFrame_'s rows
    uint64_t videoSerial_ = 0;         // bumps on every change the viewer could see
    uint64_t serialAtRefreshStart_ = 0;
    uint64_t cleanSerial_ = UINT64_MAX;  // serial of the last frame drawn with no change during it
    int cleanBlinkPhase_ = -1;
    int cleanFrames_ = 0;              // refreshes in a row drawn from that same state
    uint64_t textColourSerial_ = UINT64_MAX;
    std::array<uint32_t, 16> textColours_{};  // attribute colours through the attribute palette
};

}  // namespace retrace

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
//
// Each row is a pointer to its pixels. The machine's own frames point into
// the renderer's rows, where a row that did not change is the same row as in
// the refresh before and is not copied; they stay as they are until the
// observer has been told of the next refresh. A copy of a frame holds its
// own pixels.
struct Frame {
    static constexpr int kMaxRows = 400;
    int width = 720;
    int lines = 400;                 // display lines
    int rows = 400;                  // rows kept: 200 in mode 13h, 400 in text mode
    uint8_t mode = 3;
    uint64_t number = 0;             // refresh number, counted from power-on
    // Rows outside [changedFirst, changedLast) are, pixel for pixel, those of
    // the frame of the refresh before (when it had this size).
    int changedFirst = 0;
    int changedLast = 400;

    Frame() = default;
    Frame(const Frame& other) { *this = other; }
    Frame& operator=(const Frame& other);
    Frame(Frame&&) noexcept = default;
    Frame& operator=(Frame&&) noexcept = default;
    ~Frame() = default;

    // width pixels, 0x00RRGGBB; null for a row nobody has given pixels.
    const uint32_t* row(int r) const { return rowAt_[static_cast<size_t>(r)]; }
    // The display lines each kept row stands for.
    int linesPerRow() const { return rows > 0 ? lines / rows : 1; }
    // Every one of the rows has its pixels.
    bool complete() const;
    // These pixels, row after row, become the frame's own: width pixels a
    // row, as many rows as they fill (at most rows).
    void adopt(std::vector<uint32_t> pixels);
    // The rows one after another: width * rows pixels (black where a row has none).
    std::vector<uint32_t> picture() const;
    // The same size and the same pixels.
    bool samePicture(const Frame& other) const;
    // For the one who draws: row r is these pixels.
    void setRow(int r, const uint32_t* pixels) { rowAt_[static_cast<size_t>(r)] = pixels; }
    // Every row as the other frame's, pointing where it points.
    void shareRows(const Frame& other) { rowAt_ = other.rowAt_; }
    const uint32_t* const* rowTable() const { return rowAt_.data(); }

private:
    int keptRows() const;                    // rows, within 0 .. kMaxRows
    void copyRows(uint32_t* out) const;      // width * keptRows() pixels, black for a row with none
    void pointAtOwn(int count);              // rows 0 .. count - 1 at own_, row after row; the rest none

    std::array<const uint32_t*, kMaxRows> rowAt_{};
    std::vector<uint32_t> own_;      // a copy's pixels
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
    // Refreshes that end before t are not drawn, whatever the demand (a seek).
    void showFrom(Picos t) { showFrom_ = t; }

    // Black until a refresh is drawn. The rows get their memory (2.8 MB) at
    // the first drawn refresh or the first look, so a run that draws nothing
    // never pays for it. Its rows stay as they are until the observer has
    // been told of the next refresh.
    const Frame& lastFrame() const {
        if (store_.empty()) allocateFrames();
        return finished();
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
    void drawGraphicsRow(int row);
    // Row r's place `slot` (0 or 1) in the current mode: 720 pixels can be
    // read from any of them.
    uint32_t* place(int row, int slot) const;
    // Points the drawn frame's row at its free place (the one the last frame does not
    // show) and gives it.
    uint32_t* freePlace(int row);
    // The drawn frame's row black, in its free place.
    void blankRow(int row);
    // A text line: drawn only when what it shows differs from what its
    // places hold (textOrigins_), as drawGraphicsRow does for mode 13h rows.
    void drawTextLine(int line);
    // What a text line shows (textOrigins_' key), and its dots drawn from it.
    void readTextLine(int line, std::array<uint8_t, 3 * 80>& key) const;
    void drawTextDots(uint32_t* out, const std::array<uint8_t, 3 * 80>& key);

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
    Picos showFrom_ = INT64_MIN;
    bool drawing_ = true;              // this refresh is drawn
    int linesDrawn_ = 0;               // lines of the current refresh already drawn
    void rowChanged(int row) {
        Frame& f = inProgress();
        f.changedFirst = std::min(f.changedFirst, row);
        f.changedLast = std::max(f.changedLast, row + 1);
    }
    Picos catchUpDeadline_ = 0;
    // The frame being drawn and the last finished, in turn.
    mutable std::array<Frame, 2> frames_;
    int current_ = 0;                  // frames_[current_] is being drawn
    Frame& inProgress() const { return frames_[static_cast<size_t>(current_)]; }
    Frame& finished() const { return frames_[static_cast<size_t>(current_ ^ 1)]; }
    // Every row has two places in each mode: one the last frame shows, the
    // other free for the frame being drawn (or holding the row from two
    // refreshes ago). Text lines first, then mode 13h rows, then a margin so
    // that 720 pixels can be read from any place.
    mutable std::vector<uint32_t> store_;
    // Row r of frames_[f] is in place(r, places_[f][r]).
    mutable std::array<std::array<uint8_t, Frame::kMaxRows>, 2> places_{};
    // What each mode 13h place holds: the DAC's serial and the row's bytes of
    // the four planes. A row whose bytes and colours are those of a place is
    // that place's pixels again.
    struct RowOrigin {
        uint64_t dacSerial = UINT64_MAX;  // none: the place is not known
        std::array<uint8_t, 320> bytes{};
    };
    mutable std::vector<RowOrigin> origins_;  // place (r, s) at 2 * r + s
    RowOrigin& originOf(int row, int slot) const { return origins_[static_cast<size_t>(2 * row + slot)]; }
    // What each text place holds: the DAC's serial and, for each of the 80
    // cells, the glyph's dots on that line, the colours they are shown in
    // (blinking and the cursor applied) and the ninth dot.
    static constexpr size_t kTextKeyBytes = 3 * 80;
    mutable std::vector<RowOrigin> textOrigins_;  // text place (line, s) at 2 * line + s
    RowOrigin& textOriginOf(int line, int slot) const {
        return textOrigins_[static_cast<size_t>(2 * line + slot)];
    }
    uint64_t videoSerial_ = 0;         // bumps on every change the viewer could see
    uint64_t serialAtRefreshStart_ = 0;
    // The serial of the state the last frame was drawn whole from, with no
    // change during its refresh (UINT64_MAX: none), and its blink phase.
    uint64_t cleanSerial_ = UINT64_MAX;
    int cleanBlinkPhase_ = -1;
    uint64_t textColourSerial_ = UINT64_MAX;
    std::array<uint32_t, 16> textColours_{};  // attribute colours through the attribute palette
};

}  // namespace retrace

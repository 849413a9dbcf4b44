// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/vga_render.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace retrace {

namespace {

__extension__ typedef __int128 i128;

// The attribute controller's palette as the BIOS loads it for the text modes:
// the 16 text colours to DAC entries. Mode 13h passes colours through.
constexpr std::array<uint8_t, 16> kTextAttributePalette{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                                        0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
constexpr int kCellScanLines = 16;
constexpr int kCursorFirstScan = 13;
constexpr int kCursorLastScan = 14;

}  // namespace

VgaRender::VgaRender(const VgaDac& dac, const VgaSequencerGc& memory, const uint8_t* cursor)
    : dac_(dac), memory_(memory), cursor_(cursor) {}

void VgaRender::allocateFrames() const {
    frame_.pixels.assign(720 * 400, 0);
    lastFrame_.pixels.assign(720 * 400, 0);
}

// ---------------------------------------------------------------------------
// Timeline

int64_t VgaRender::dotAt(Picos t) const {
    return static_cast<int64_t>(static_cast<i128>(t - timelineStart_) * timing_.dotClockHz / kPicosPerSecond);
}

Picos VgaRender::timeOfDot(int64_t dot) const {
    i128 numerator = static_cast<i128>(dot) * kPicosPerSecond;
    return timelineStart_ + static_cast<Picos>((numerator + timing_.dotClockHz - 1) / timing_.dotClockHz);
}

uint8_t VgaRender::statusAt(int64_t dot) const {
    int64_t inRefresh = dot % (int64_t{timing_.dotsPerLine} * timing_.linesPerRefresh);
    int line = static_cast<int>(inRefresh / timing_.dotsPerLine);
    int x = static_cast<int>(inRefresh % timing_.dotsPerLine);
    uint8_t status = 0;
    if (line >= kDisplayedLines || x >= timing_.displayedDots) status |= 0x01;
    if (line >= kRetraceStartLine && line < kRetraceEndLine) status |= 0x08;
    return status;
}

Picos VgaRender::nextStatusChange(Picos t) const {
    const int64_t perLine = timing_.dotsPerLine;
    const int64_t perRefresh = perLine * timing_.linesPerRefresh;
    const int64_t dot = dotAt(t);
    const int64_t inRefresh = dot % perRefresh;
    const int64_t line = inRefresh / perLine;
    const int64_t x = inRefresh % perLine;
    int64_t next;
    if (line < kDisplayedLines) {
        if (x < timing_.displayedDots) next = line * perLine + timing_.displayedDots;  // bit 0 sets
        else if (line + 1 < kDisplayedLines) next = (line + 1) * perLine;            // bit 0 clears
        else next = kRetraceStartLine * perLine;                                     // bit 0 stays to the retrace
    } else if (line < kRetraceStartLine) {
        next = kRetraceStartLine * perLine;
    } else if (line < kRetraceEndLine) {
        next = kRetraceEndLine * perLine;
    } else {
        next = perRefresh;  // line 0 of the next refresh: display enabled
    }
    return timeOfDot(dot - inRefresh + next);
}

Picos VgaRender::nextRetraceStart(Picos t) const {
    const int64_t perRefresh = int64_t{timing_.dotsPerLine} * timing_.linesPerRefresh;
    const int64_t dot = dotAt(t);
    int64_t start = dot - dot % perRefresh + int64_t{kRetraceStartLine} * timing_.dotsPerLine;
    if (start <= dot) start += perRefresh;
    return timeOfDot(start);
}

Picos VgaRender::nextStatusMatch(Picos t, uint8_t mask, uint8_t want) const {
    if ((want & ~mask) != 0) return kEndOfTime;
    Picos at = t;
    for (int step = 0; step < 8; ++step) {
        const uint8_t status = statusAt(dotAt(at));
        if ((status & mask) == want) return at;
        if ((mask & 0x09) == 0 || (want & 0x06) != 0 || (want & 0xF0) != 0) return kEndOfTime;  // never changes or never reads 1
        // Bit 3 reads 1 only in the retrace: no need to visit the display lines' changes of bit 0.
        at = (want & 0x08) && !(status & 0x08) ? nextRetraceStart(at) : nextStatusChange(at);
    }
    return at;
}

Picos VgaRender::lineStartTime(int line) const {
    int64_t dot = (static_cast<int64_t>(refreshInTimeline_) * timing_.linesPerRefresh + line) * timing_.dotsPerLine;
    return timeOfDot(dot);
}

void VgaRender::restartTimeline(Picos now, uint8_t mode) {
    mode_ = mode;
    timing_ = mode == 0x13 ? kMode13Timing : kMode03Timing;
    timelineStart_ = now;
    refreshInTimeline_ = 0;
    frame_.width = mode == 0x13 ? 320 : 720;
    frame_.mode = mode;
    cleanSerial_ = UINT64_MAX;
    cleanFrames_ = 0;
    ++videoSerial_;
    startRefresh(now);
}

void VgaRender::startRefresh(Picos start) {
    linesDrawn_ = 0;
    pairedLine_ = -1;
    serialAtRefreshStart_ = videoSerial_;
    refreshEnd_ = lineStartTime(timing_.linesPerRefresh);
    drawing_ = demand_ == PictureDemand::Every || (demand_ == PictureDemand::LastOnly && start >= drawFrom_);
    catchUpDeadline_ = drawing_ ? lineStartTime(1) : kEndOfTime;
}

// ---------------------------------------------------------------------------
// Drawing

void VgaRender::drawPassedLines(Picos now) {
    int64_t dot = dotAt(now) - static_cast<int64_t>(refreshInTimeline_) * timing_.dotsPerLine * timing_.linesPerRefresh;
    int line = static_cast<int>(std::min<int64_t>(dot / timing_.dotsPerLine, kDisplayedLines));
    while (linesDrawn_ < line) drawLine(linesDrawn_++);
    catchUpDeadline_ = linesDrawn_ < kDisplayedLines ? lineStartTime(linesDrawn_ + 1) : refreshEnd_;
}

void VgaRender::setDemand(PictureDemand demand) {
    demand_ = demand;
    // A refresh none of whose lines is drawn yet may still be left undrawn;
    // one that has begun to be drawn is finished.
    if (demand == PictureDemand::None && linesDrawn_ == 0) {
        drawing_ = false;
        catchUpDeadline_ = kEndOfTime;
    }
}

void VgaRender::drawLine(int line) {
    if (frame_.pixels.empty()) allocateFrames();
    uint32_t* out = &frame_.pixels[static_cast<size_t>(line) * frame_.width];
    if (memory_.blanked()) {
        std::fill(out, out + frame_.width, 0u);
        return;
    }
    if (mode_ == 0x13) drawGraphicsLine(out, line);
    else drawTextLine(out, line);
}

namespace {
typedef uint32_t Pixels4 __attribute__((vector_size(16)));
}  // namespace

void VgaRender::drawGraphicsLine(uint32_t* out, int line) {
    // An even line draws its pixel row on the odd line below as well; the odd
    // line keeps it unless something changed between.
    if (line == pairedLine_ && lineSerial_ == videoSerial_) return;
    lineSerial_ = videoSerial_;
    const bool pair = (line & 1) == 0;
    pairedLine_ = pair ? line + 1 : -1;
    const std::array<uint32_t, 256>& rgb = dac_.rgb();
    // Chain-4: pixel x of a row is byte x / 4 of plane x % 4.
    const size_t base = static_cast<size_t>(line / 2) * 80;
    const auto& planes = memory_.planes();
    const uint8_t* p0 = &planes[0][base];
    const uint8_t* p1 = &planes[1][base];
    const uint8_t* p2 = &planes[2][base];
    const uint8_t* p3 = &planes[3][base];
    const uint32_t* __restrict colour = rgb.data();
    uint32_t* __restrict pixel = out;
    uint32_t* __restrict below = out + (pair ? frame_.width : 0);
    // Eight bytes of each plane a step: 32 pixels from four loads.
    for (int k = 0; k < 80; k += 8) {
        uint64_t b0, b1, b2, b3;
        std::memcpy(&b0, p0 + k, 8);
        std::memcpy(&b1, p1 + k, 8);
        std::memcpy(&b2, p2 + k, 8);
        std::memcpy(&b3, p3 + k, 8);
        for (int j = 0; j < 8; ++j, pixel += 4, below += 4) {
            const int shift = std::endian::native == std::endian::little ? 8 * j : 56 - 8 * j;
            const uint32_t c0 = colour[(b0 >> shift) & 0xFF];
            const uint32_t c1 = colour[(b1 >> shift) & 0xFF];
            const uint32_t c2 = colour[(b2 >> shift) & 0xFF];
            const uint32_t c3 = colour[(b3 >> shift) & 0xFF];
            const Pixels4 four = {c0, c1, c2, c3};
            std::memcpy(pixel, &four, sizeof four);
            std::memcpy(below, &four, sizeof four);
        }
    }
}

void VgaRender::drawTextLine(uint32_t* out, int line) {
    if (textColourSerial_ != dac_.serial()) {
        const std::array<uint32_t, 256>& rgb = dac_.rgb();
        for (int i = 0; i < 16; ++i) textColours_[i] = rgb[kTextAttributePalette[i]];
        textColourSerial_ = dac_.serial();
    }
    const int row = line / kCellScanLines;
    const int scan = line % kCellScanLines;
    const bool cursorOn = (refreshCount_ / kCursorBlinkRefreshes) % 2 == 0;
    const bool blinkOn = (refreshCount_ / kCharBlinkRefreshes) % 2 == 0;
    const bool cursorScan = cursorOn && (scan == kCursorFirstScan || scan == kCursorLastScan);
    const int cursor = cursor_[1] * 80 + cursor_[0];
    const auto& planes = memory_.planes();
    for (int col = 0; col < 80; ++col, out += 9) {
        const int cell = row * 80 + col;
        const uint8_t ch = planes[0][cell * 2];
        const uint8_t attr = planes[1][cell * 2];
        const uint32_t fgRgb = textColours_[attr & 0x0F];
        if (cursorScan && cell == cursor) {
            std::fill(out, out + 9, fgRgb);
            continue;
        }
        const uint32_t bgRgb = textColours_[(attr >> 4) & 0x07];
        const uint32_t shown = (attr & 0x80) && !blinkOn ? bgRgb : fgRgb;
        const uint8_t bits = planes[2][ch * 32 + scan];
        for (int b = 0; b < 8; ++b) out[b] = (bits & (0x80 >> b)) ? shown : bgRgb;
        // Line graphics C0h-DFh repeat the eighth dot in the ninth.
        out[8] = (ch >= 0xC0 && ch <= 0xDF && (bits & 1)) ? shown : bgRgb;
    }
}

void VgaRender::blankRest(Picos now) {
    if (!drawing_) return;
    catchUp(now);
    if (frame_.pixels.empty()) allocateFrames();
    pairedLine_ = -1;
    while (linesDrawn_ < kDisplayedLines) {
        uint32_t* line = &frame_.pixels[static_cast<size_t>(linesDrawn_++) * frame_.width];
        std::fill(line, line + frame_.width, 0u);
    }
}

void VgaRender::finishRefresh() {
    const int blinkPhase = mode_ == 3 ? static_cast<int>((refreshCount_ / kCursorBlinkRefreshes) % 4) : 0;
    const bool unchanged = videoSerial_ == serialAtRefreshStart_;
    if (!drawing_) {
        cleanSerial_ = UINT64_MAX;  // neither buffer holds this state
        cleanFrames_ = 0;
    } else {
        const bool bothBuffersHoldIt = unchanged && cleanSerial_ == videoSerial_ && cleanBlinkPhase_ == blinkPhase &&
                                       cleanFrames_ >= 2 && linesDrawn_ == 0;
        if (!bothBuffersHoldIt) {
            while (linesDrawn_ < kDisplayedLines) drawLine(linesDrawn_++);
        }
        if (unchanged && cleanSerial_ == videoSerial_ && cleanBlinkPhase_ == blinkPhase) {
            ++cleanFrames_;
        } else if (unchanged) {
            cleanSerial_ = videoSerial_;
            cleanBlinkPhase_ = blinkPhase;
            cleanFrames_ = 1;
        } else {
            cleanSerial_ = UINT64_MAX;
            cleanFrames_ = 0;
        }
    }
    frame_.number = refreshCount_;
    frame_.mode = mode_;
    std::swap(frame_, lastFrame_);
    frame_.width = lastFrame_.width;
    frame_.mode = lastFrame_.mode;
    ++refreshCount_;
    ++refreshInTimeline_;
    startRefresh(refreshEnd_);
}

}  // namespace retrace

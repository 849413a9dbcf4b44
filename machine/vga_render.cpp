// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/vga_render.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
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

// ---------------------------------------------------------------------------
// Frame

Frame& Frame::operator=(const Frame& other) {
    if (this == &other) return *this;
    width = other.width;
    lines = other.lines;
    rows = other.rows;
    mode = other.mode;
    number = other.number;
    changedFirst = other.changedFirst;
    changedLast = other.changedLast;
    own_.resize(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(keptRows()));
    other.copyRows(own_.data());
    pointAtOwn(keptRows());
    return *this;
}

int Frame::keptRows() const { return std::clamp(rows, 0, kMaxRows); }

void Frame::copyRows(uint32_t* out) const {
    const size_t w = static_cast<size_t>(std::max(width, 0));
    for (int r = 0; r < keptRows(); ++r, out += w) {
        if (const uint32_t* from = row(r)) {
            std::copy_n(from, w, out);
        } else {
            std::fill_n(out, w, 0u);
        }
    }
}

void Frame::pointAtOwn(int count) {
    rowAt_.fill(nullptr);
    const size_t w = static_cast<size_t>(std::max(width, 0));
    for (int r = 0; r < count; ++r) rowAt_[static_cast<size_t>(r)] = own_.data() + static_cast<size_t>(r) * w;
}

bool Frame::complete() const {
    if (rows <= 0 || rows > kMaxRows || width <= 0) return false;
    for (int r = 0; r < rows; ++r)
        if (!row(r)) return false;
    return true;
}

void Frame::adopt(std::vector<uint32_t> pixels) {
    own_ = std::move(pixels);
    const int filled = width <= 0 ? 0 : static_cast<int>(std::min<size_t>(own_.size() / static_cast<size_t>(width),
                                                                             static_cast<size_t>(keptRows())));
    pointAtOwn(filled);
}

std::vector<uint32_t> Frame::picture() const {
    std::vector<uint32_t> out(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(keptRows()));
    copyRows(out.data());
    return out;
}

bool Frame::samePicture(const Frame& other) const {
    if (width != other.width || rows != other.rows) return false;
    const size_t bytes = static_cast<size_t>(std::max(width, 0)) * sizeof(uint32_t);
    for (int r = 0; r < keptRows(); ++r) {
        const uint32_t* a = row(r);
        const uint32_t* b = other.row(r);
        if (a == b) continue;
        if (!a || !b || std::memcmp(a, b, bytes) != 0) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Rows

namespace {
constexpr size_t kTextPlaces = size_t{2} * 400 * 720;
constexpr size_t kGraphicsPlaces = size_t{2} * 200 * 320;
}  // namespace

VgaRender::VgaRender(const VgaDac& dac, const VgaSequencerGc& memory, const uint8_t* cursor)
    : dac_(dac), memory_(memory), cursor_(cursor) {}

void VgaRender::allocateFrames() const {
    store_.assign(kTextPlaces + kGraphicsPlaces + 720, 0u);
    origins_.assign(size_t{2} * (kDisplayedLines / 2), RowOrigin{});
    textOrigins_.assign(size_t{2} * kDisplayedLines, RowOrigin{});
    // Black: every row of both frames at its first text place.
    for (auto& places : places_) places.fill(0);
    for (int r = 0; r < Frame::kMaxRows; ++r) {
        const uint32_t* black = store_.data() + static_cast<size_t>(r) * 720;
        inProgress().setRow(r, black);
        finished().setRow(r, black);
    }
}

uint32_t* VgaRender::place(int row, int slot) const {
    if (mode_ == 0x13) return store_.data() + kTextPlaces + static_cast<size_t>(slot * 200 + row) * 320;
    return store_.data() + static_cast<size_t>(slot * 400 + row) * 720;
}

uint32_t* VgaRender::freePlace(int row) {
    const auto r = static_cast<size_t>(row);
    places_[current_][r] = static_cast<uint8_t>(places_[current_ ^ 1][r] ^ 1);
    uint32_t* out = place(row, places_[current_][r]);
    inProgress().setRow(row, out);
    return out;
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
    inProgress().width = mode == 0x13 ? 320 : 720;
    inProgress().rows = mode == 0x13 ? kDisplayedLines / 2 : kDisplayedLines;
    inProgress().mode = mode;
    cleanSerial_ = UINT64_MAX;
    // The mode 13h places are known again only once drawn in this timeline.
    for (RowOrigin& origin : origins_) origin.dacSerial = UINT64_MAX;
    for (RowOrigin& origin : textOrigins_) origin.dacSerial = UINT64_MAX;
    ++videoSerial_;
    startRefresh(now);
}

void VgaRender::startRefresh(Picos start) {
    linesDrawn_ = 0;
    inProgress().changedFirst = inProgress().rows;
    inProgress().changedLast = 0;
    serialAtRefreshStart_ = videoSerial_;
    refreshEnd_ = lineStartTime(timing_.linesPerRefresh);
    drawing_ = refreshEnd_ >= showFrom_ &&
               (demand_ == PictureDemand::Every || (demand_ == PictureDemand::LastOnly && start >= drawFrom_));
    catchUpDeadline_ = drawing_ ? lineStartTime(1) : kEndOfTime;
}

// ---------------------------------------------------------------------------
// Drawing

void VgaRender::drawPassedLines(Picos now) {
    int64_t dot = dotAt(now) - static_cast<int64_t>(refreshInTimeline_) * timing_.dotsPerLine * timing_.linesPerRefresh;
    int line = static_cast<int>(std::min<int64_t>(dot / timing_.dotsPerLine, kDisplayedLines));
    while (linesDrawn_ < line) drawLine(linesDrawn_++);
    // The next line to draw is finished at the start of the one after it; in
    // mode 13h an odd line has nothing to draw.
    const int next = mode_ == 0x13 && (linesDrawn_ & 1) != 0 ? linesDrawn_ + 1 : linesDrawn_;
    catchUpDeadline_ = next < kDisplayedLines ? lineStartTime(next + 1) : refreshEnd_;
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
    if (store_.empty()) allocateFrames();
    // Mode 13h: a pixel row is kept as its first line shows it.
    if (mode_ == 0x13 && (line & 1) != 0) return;
    const int row = mode_ == 0x13 ? line / 2 : line;
    if (memory_.blanked()) {
        blankRow(row);
        rowChanged(row);
        return;
    }
    if (mode_ == 0x13) {
        drawGraphicsRow(row);  // says itself whether the row changed
    } else {
        drawTextLine(line);  // says itself whether the line changed
    }
}

void VgaRender::blankRow(int row) {
    uint32_t* out = freePlace(row);
    std::fill(out, out + inProgress().width, 0u);
    RowOrigin& origin = mode_ == 0x13 ? originOf(row, places_[current_][static_cast<size_t>(row)])
                                      : textOriginOf(row, places_[current_][static_cast<size_t>(row)]);
    origin.dacSerial = UINT64_MAX;
}

void VgaRender::drawGraphicsRow(int row) {
    // Chain-4: pixel x of a row is byte x / 4 of plane x % 4.
    const size_t base = static_cast<size_t>(row) * 80;
    const auto& planes = memory_.planes();
    const uint8_t* p0 = &planes[0][base];
    const uint8_t* p1 = &planes[1][base];
    const uint8_t* p2 = &planes[2][base];
    const uint8_t* p3 = &planes[3][base];
    const uint64_t serial = dac_.serial();
    auto drawnFrom = [&](const RowOrigin& origin) {
        return origin.dacSerial == serial && std::memcmp(origin.bytes.data(), p0, 80) == 0 &&
               std::memcmp(origin.bytes.data() + 80, p1, 80) == 0 &&
               std::memcmp(origin.bytes.data() + 160, p2, 80) == 0 &&
               std::memcmp(origin.bytes.data() + 240, p3, 80) == 0;
    };
    // The last frame's place may hold the row already (a refresh ago: the
    // colours the same, only other rows moved), or the other one (two
    // refreshes ago): either is shown as it is.
    const auto r = static_cast<size_t>(row);
    const int shown = places_[current_ ^ 1][r];
    if (drawnFrom(originOf(row, shown))) {
        places_[current_][r] = static_cast<uint8_t>(shown);
        inProgress().setRow(row, place(row, shown));
        return;
    }
    rowChanged(row);
    uint32_t* const out = freePlace(row);
    RowOrigin& origin = originOf(row, places_[current_][r]);
    if (drawnFrom(origin)) return;
    origin.dacSerial = serial;
    std::memcpy(origin.bytes.data(), p0, 80);
    std::memcpy(origin.bytes.data() + 80, p1, 80);
    std::memcpy(origin.bytes.data() + 160, p2, 80);
    std::memcpy(origin.bytes.data() + 240, p3, 80);

    const uint32_t* __restrict colour = dac_.rgb().data();
    uint32_t* __restrict pixel = out;
    // Eight bytes of each plane a step: 32 pixels from four loads, each byte
    // shifted down in turn.
    for (int k = 0; k < 80; k += 8) {
        uint64_t b0, b1, b2, b3;
        std::memcpy(&b0, p0 + k, 8);
        std::memcpy(&b1, p1 + k, 8);
        std::memcpy(&b2, p2 + k, 8);
        std::memcpy(&b3, p3 + k, 8);
        if constexpr (std::endian::native == std::endian::big) {
            b0 = __builtin_bswap64(b0);
            b1 = __builtin_bswap64(b1);
            b2 = __builtin_bswap64(b2);
            b3 = __builtin_bswap64(b3);
        }
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j, pixel += 4) {
            pixel[0] = colour[b0 & 0xFF];
            pixel[1] = colour[b1 & 0xFF];
            pixel[2] = colour[b2 & 0xFF];
            pixel[3] = colour[b3 & 0xFF];
            b0 >>= 8;
            b1 >>= 8;
            b2 >>= 8;
            b3 >>= 8;
        }
    }
}

void VgaRender::drawTextLine(int line) {
    const uint64_t serial = dac_.serial();
    const auto r = static_cast<size_t>(line);
    const int shownPlace = places_[current_ ^ 1][r];
    RowOrigin& shownOrigin = textOriginOf(line, shownPlace);
    RowOrigin& freeOrigin = textOriginOf(line, shownPlace ^ 1);
    std::array<uint8_t, kTextKeyBytes> key;
    readTextLine(line, key);
    auto drawnFrom = [&](const RowOrigin& origin) {
        return origin.dacSerial == serial && std::memcmp(origin.bytes.data(), key.data(), kTextKeyBytes) == 0;
    };
    // As for mode 13h rows: a place that holds the line already is shown as it is.
    if (drawnFrom(shownOrigin)) {
        places_[current_][r] = static_cast<uint8_t>(shownPlace);
        inProgress().setRow(line, place(line, shownPlace));
        return;
    }
    rowChanged(line);
    uint32_t* out = freePlace(line);
    if (drawnFrom(freeOrigin)) return;
    drawTextDots(out, key);
    freeOrigin.dacSerial = serial;
    std::memcpy(freeOrigin.bytes.data(), key.data(), kTextKeyBytes);
}

// What the line shows, cell by cell: the dots, then the foreground and
// background indices (bit 7: the cursor's block in the foreground), then
// the ninth dot (line graphics C0h-DFh repeat the eighth dot in it).
void VgaRender::readTextLine(int line, std::array<uint8_t, kTextKeyBytes>& key) const {
    const int row = line / kCellScanLines;
    const int scan = line % kCellScanLines;
    const bool cursorOn = (refreshCount_ / kCursorBlinkRefreshes) % 2 == 0;
    const bool blinkOn = (refreshCount_ / kCharBlinkRefreshes) % 2 == 0;
    const bool cursorScan = cursorOn && (scan == kCursorFirstScan || scan == kCursorLastScan);
    const int cursor = cursor_[1] * 80 + cursor_[0];
    const auto& planes = memory_.planes();
    for (int col = 0; col < 80; ++col) {
        const int cell = row * 80 + col;
        const uint8_t ch = planes[0][cell * 2];
        const uint8_t attr = planes[1][cell * 2];
        const uint8_t bits = planes[2][ch * 32 + scan];
        const auto fg = static_cast<uint8_t>(attr & 0x0F);
        const auto bg = static_cast<uint8_t>((attr >> 4) & 0x07);
        uint8_t* k = &key[static_cast<size_t>(col) * 3];
        k[0] = bits;
        k[1] = cursorScan && cell == cursor ? static_cast<uint8_t>(0x80 | fg)
                                            : static_cast<uint8_t>(((attr & 0x80) && !blinkOn ? bg : fg) | bg << 4);
        k[2] = ch >= 0xC0 && ch <= 0xDF ? static_cast<uint8_t>(bits & 1) : 0;
    }
}

void VgaRender::drawTextDots(uint32_t* out, const std::array<uint8_t, kTextKeyBytes>& key) {
    if (textColourSerial_ != dac_.serial()) {
        const std::array<uint32_t, 256>& rgb = dac_.rgb();
        for (int i = 0; i < 16; ++i) textColours_[i] = rgb[kTextAttributePalette[i]];
        textColourSerial_ = dac_.serial();
    }
    for (size_t col = 0; col < 80; ++col, out += 9) {
        const uint8_t* k = &key[col * 3];
        const uint32_t shown = textColours_[k[1] & 0x0F];
        if (k[1] & 0x80) {
            std::fill(out, out + 9, shown);
            continue;
        }
        const uint32_t bgRgb = textColours_[(k[1] >> 4) & 0x07];
        const uint32_t dots = (uint32_t{k[0]} << 1) | k[2];  // bit 8: the first dot, bit 0: the ninth
        const uint32_t flip = shown ^ bgRgb;
#pragma GCC unroll 9
        for (int b = 0; b < 9; ++b) out[b] = bgRgb ^ (flip & (0u - ((dots >> (8 - b)) & 1u)));
    }
}

void VgaRender::blankRest(Picos now) {
    if (!drawing_) return;
    catchUp(now);
    if (store_.empty()) allocateFrames();
    // A mode 13h row whose first line is drawn keeps it.
    const int linesPerRow = inProgress().linesPerRow();
    const int firstRow = (linesDrawn_ + linesPerRow - 1) / linesPerRow;
    for (int row = firstRow; row < inProgress().rows; ++row) blankRow(row);
    if (firstRow < inProgress().rows) {
        rowChanged(firstRow);
        rowChanged(inProgress().rows - 1);
    }
    linesDrawn_ = kDisplayedLines;
    ++videoSerial_;  // this refresh is not the picture memory gives
}

void VgaRender::finishRefresh() {
    const int blinkPhase = mode_ == 3 ? static_cast<int>((refreshCount_ / kCursorBlinkRefreshes) % 4) : 0;
    const bool unchanged = videoSerial_ == serialAtRefreshStart_;
    if (!drawing_) {
        cleanSerial_ = UINT64_MAX;  // the last frame does not hold this state
        inProgress().changedFirst = 0;  // not drawn: nothing is known of it
        inProgress().changedLast = inProgress().rows;
    } else {
        const bool asLast = unchanged && cleanSerial_ == videoSerial_ && cleanBlinkPhase_ == blinkPhase &&
                            linesDrawn_ == 0 && finished().width == inProgress().width && finished().rows == inProgress().rows;
        if (asLast) {
            // Nothing the viewer could see has changed since the last frame,
            // which was drawn whole from this state: it is this one, row for row.
            inProgress().shareRows(finished());
            places_[current_] = places_[current_ ^ 1];
        } else {
            while (linesDrawn_ < kDisplayedLines) drawLine(linesDrawn_++);
        }
        if (unchanged) {
            // Drawn whole from one state: the next refresh of that state is this frame.
            cleanSerial_ = videoSerial_;
            cleanBlinkPhase_ = blinkPhase;
        } else {
            cleanSerial_ = UINT64_MAX;
        }
    }
    inProgress().number = refreshCount_;
    inProgress().mode = mode_;
    current_ ^= 1;
    inProgress().width = finished().width;
    inProgress().rows = finished().rows;
    inProgress().mode = finished().mode;
    ++refreshCount_;
    ++refreshInTimeline_;
    startRefresh(refreshEnd_);
}

}  // namespace retrace

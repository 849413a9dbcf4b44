// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <tuple>
#include <vector>

#include "machine/machine.hpp"
#include "helpers/video_ops.hpp"

namespace retrace {
namespace {

constexpr double kRefreshHz = 25'175'000.0 / (800.0 * 449.0);  // 70.086

TEST(Retrace, WaitReturnsAtOnceInsideARetraceAndOtherwiseAtItsStart) {
    Machine pc;
    pc.biosSetMode(0x13);
    waitRetrace(pc);
    Picos first = pc.now();
    waitRetrace(pc);  // still inside the same retrace: one status read
    EXPECT_EQ(pc.now() - first, pc.profile().portAccess);
    EXPECT_NE(pc.in(0x3DA) & 0x08, 0);

    // Wait out the retrace (two lines, about 63.6 us), then the next wait
    // ends one refresh after the first.
    while (pc.in(0x3DA) & 0x08) {
    }
    waitRetrace(pc);
    double refresh = static_cast<double>(pc.now() - first) / kPicosPerSecond;
    EXPECT_NEAR(refresh, 1.0 / kRefreshHz, 2e-6);
}

TEST(Retrace, RetraceBitLastsTwoLinesAndDisplayBitFollowsBlanking) {
    Machine pc;
    pc.biosSetMode(0x13);
    pc.setPollSkipping(false);
    waitRetrace(pc);
    Picos start = pc.now();
    while (pc.in(0x3DA) & 0x08) {
    }
    double retrace = static_cast<double>(pc.now() - start) / kPicosPerSecond;
    EXPECT_NEAR(retrace, 2 * 800 / 25'175'000.0, 1.5e-6);

    // During the displayed lines bit 0 toggles with horizontal blanking.
    waitRetrace(pc);
    bool sawDisplay = false, sawBlank = false;
    while (pc.now() - start < 20 * kPicosPerSecond / 1000) {
        uint8_t status = pc.in(0x3DA);
        (status & 1 ? sawBlank : sawDisplay) = true;
        if (sawBlank && sawDisplay) break;
    }
    EXPECT_TRUE(sawDisplay);
    EXPECT_TRUE(sawBlank);
}

TEST(Sequencer, BlankedDisplayShowsBlackWhateverTheMemoryHolds) {
    Machine pc;
    pc.biosSetMode(0x13);
    for (uint16_t i = 0; i < 320; ++i) pc.writeByte(0xA000, i, 15);  // white top row
    screenOff(pc);
    delayCentiseconds(pc, 5);
    EXPECT_EQ(pc.lastFrame().row(0)[0], 0u);
    screenOn(pc);
    delayCentiseconds(pc, 5);
    EXPECT_EQ(pc.lastFrame().row(0)[0], 0xFFFFFFu);
}

TEST(Display, Mode13hRowsAreKeptOnceFromTheDac) {
    Machine pc;
    pc.biosSetMode(0x13);
    pc.setDacColour(5, 63, 0, 32);
    pc.writeByte(0xA000, 320 * 10 + 3, 5);
    delayCentiseconds(pc, 5);
    const Frame& f = pc.lastFrame();
    ASSERT_EQ(f.width, 320);
    ASSERT_EQ(f.rows, 200);
    ASSERT_EQ(f.linesPerRow(), 2);
    uint32_t expected = 0xFF0082;  // (c << 2) | (c >> 4) per component
    EXPECT_EQ(f.row(10)[3], expected);
    EXPECT_EQ(f.row(9)[3], 0u);
    EXPECT_EQ(f.row(11)[3], 0u);
}

TEST(Display, DacChangeMidRefreshShowsOnlyBelowTheBeam) {
    Machine pc;
    pc.biosSetMode(0x13);
    for (uint32_t i = 0; i < 64000; i += 320) pc.writeByte(0xA000, static_cast<uint16_t>(i), 1);  // column 0
    waitRetrace(pc);
    while (pc.in(0x3DA) & 0x08) {
    }
    // Wait until the beam is about halfway down the displayed lines.
    Picos start = pc.now();
    while (pc.now() - start < 7'400'000'000) pc.in(0x61);
    pc.out(0x3C8, 1);
    pc.out(0x3C9, 63);
    pc.out(0x3C9, 63);
    pc.out(0x3C9, 63);
    uint64_t refresh = pc.refreshes();
    while (pc.refreshes() == refresh) pc.in(0x61);
    const Frame& f = pc.lastFrame();
    EXPECT_NE(f.row(0)[0], 0xFFFFFFu);         // top: the old blue
    EXPECT_EQ(f.row(199)[0], 0xFFFFFFu);          // bottom: white
}


// A DAC change while the beam is on line L: the rows whose first line is
// above L old, the others new. A change on a row's second line shows from
// the next row (the row is kept as its first line showed it).
TEST(Display, ChangeOnARowsSecondLineShowsFromTheNextRow) {
    for (const int changeLine : {200, 201}) {
        Machine pc;
        pc.biosSetMode(0x13);
        for (uint32_t i = 0; i < 64000; i += 320) pc.writeByte(0xA000, static_cast<uint16_t>(i), 1);  // column 0
        waitRetrace(pc);
        while (pc.in(0x3DA) & 0x08) {
        }
        // Retrace ends at line 414; the next refresh starts at line 449. Aim at the middle of the line.
        const Picos lineTime = 800LL * kPicosPerSecond / 25'175'000;
        const Picos target = (449 - 414 + changeLine) * lineTime + lineTime / 2;
        const Picos start = pc.now();
        while (pc.now() - start < target) pc.in(0x61);
        pc.out(0x3C8, 1);
        pc.out(0x3C9, 63);
        pc.out(0x3C9, 63);
        pc.out(0x3C9, 63);
        const uint64_t refresh = pc.refreshes();
        while (pc.refreshes() == refresh) pc.in(0x61);
        const Frame& f = pc.lastFrame();
        for (int row = 98; row <= 102; ++row) {
            EXPECT_EQ(f.row(row)[0] == 0xFFFFFFu, 2 * row >= changeLine)
                << "change on line " << changeLine << ", row " << row;
        }
    }
}

// What mode 13h memory and the DAC say the picture is, pixel by pixel.
std::vector<uint32_t> expectedPicture(Machine& pc) {
    std::vector<uint8_t> dac(768);
    pc.out(0x3C7, 0);
    for (uint8_t& c : dac) c = pc.in(0x3C9);
    std::vector<uint8_t> memory(64000);
    pc.readBytes(0xA000, 0, memory.data(), 64000);
    auto expand = [](uint8_t c) { return static_cast<uint32_t>((c << 2) | (c >> 4)); };
    std::vector<uint32_t> out(64000);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t* c = &dac[memory[i] * 3u];
        out[i] = (expand(c[0]) << 16) | (expand(c[1]) << 8) | expand(c[2]);
    }
    return out;
}

// Rows are drawn again, taken from either frame or left as they are when
// their bytes and colours are those of a row already drawn; a sequence of
// changes, each made in the retrace and seen in the next refresh.
TEST(Display, RowsTakenFromEarlierRefreshesFollowEveryChange) {
    Machine pc;
    pc.biosSetMode(0x13);
    for (uint16_t i = 0; i < 64000; ++i) pc.writeByte(0xA000, i, static_cast<uint8_t>((i / 320) % 7 + 16));
    pc.writeByte(0xA000, 120 * 320 + 7, 200);  // the only pixel of colour 200
    const struct {
        const char* what;
        void (*change)(Machine&);
    } steps[] = {
        {"nothing", [](Machine&) {}},
        {"nothing again", [](Machine&) {}},
        {"one byte of plane 3", [](Machine& m) { m.writeByte(0xA000, 50 * 320 + 3, 99); }},
        {"nothing after it", [](Machine&) {}},
        {"that byte back", [](Machine& m) { m.writeByte(0xA000, 50 * 320 + 3, 16 + 50 % 7); }},
        {"a colour of one pixel", [](Machine& m) { m.setDacColour(200, 63, 63, 0); }},
        {"the same colour written again", [](Machine& m) { m.setDacColour(200, 63, 63, 0); }},
        {"a colour of every row", [](Machine& m) { m.setDacColour(16, 10, 20, 30); }},
        {"a text screen and back", [](Machine& m) {
             m.biosSetMode(0x03);
             m.idleOneRefresh();
             m.idleOneRefresh();
             m.biosSetMode(0x13);
             for (uint16_t i = 0; i < 64000; ++i) m.writeByte(0xA000, i, static_cast<uint8_t>((i / 320) % 5 + 16));
         }},
        {"the first picture again", [](Machine& m) {
             for (uint16_t i = 0; i < 64000; ++i) m.writeByte(0xA000, i, static_cast<uint8_t>((i / 320) % 7 + 16));
         }},
    };
    // Every refresh as the viewer got it: rows outside its changed span are
    // those of the refresh before.
    struct Seen : MachineObserver {
        std::vector<std::vector<uint32_t>> pictures;
        std::vector<std::pair<int, int>> spans;
        void refreshFinished(const Frame& f) override {
            pictures.push_back(f.picture());
            spans.emplace_back(f.changedFirst, f.changedLast);
        }
    } seen;
    pc.setObserver(&seen);
    for (const auto& step : steps) {
        waitRetrace(pc);
        step.change(pc);
        // This refresh ends; the next is drawn whole after the change.
        const uint64_t refresh = pc.refreshes();
        while (pc.refreshes() < refresh + 2) pc.in(0x61);
        const Frame& f = pc.lastFrame();
        ASSERT_EQ(f.rows, 200) << step.what;
        const std::vector<uint32_t> shown = f.picture();
        EXPECT_TRUE(shown == expectedPicture(pc)) << "after " << step.what;
    }
    pc.setObserver(nullptr);
    int unchangedRows = 0;
    for (size_t i = 1; i < seen.pictures.size(); ++i) {
        const auto& before = seen.pictures[i - 1];
        const auto& now = seen.pictures[i];
        if (before.size() != now.size() || now.size() != 64000) continue;
        for (int row = 0; row < 200; ++row) {
            if (row >= seen.spans[i].first && row < seen.spans[i].second) continue;
            ++unchangedRows;
            ASSERT_TRUE(std::equal(now.begin() + row * 320, now.begin() + (row + 1) * 320, before.begin() + row * 320))
                << "refresh " << i << ", row " << row << " outside the changed rows";
        }
    }
    EXPECT_GT(unchangedRows, 200 * 10) << "most refreshes change few rows";
}

// Text lines are drawn again only when what they show changed (a character,
// its attribute, its glyph, a colour, the cursor), and then as a whole
// redraw shows them: a second machine takes the same steps with a DAC entry
// no text colour uses written every refresh, which redraws every line.
TEST(TextMode, OnlyTheLinesWhoseCellsChangedAreDrawnAgain) {
    using Step = void (*)(Machine&);
    const struct {
        const char* what;
        Step change;
        int firstLine, lastLine;  // the lines it may change, end exclusive
    } steps[] = {
        {"nothing (the cursor blinks in row 5)", [](Machine&) {}, 93, 95},
        {"a character in row 5", [](Machine& m) { m.writeByte(0xB800, (5 * 80 + 10) * 2, 'A'); }, 80, 96},
        {"its attribute", [](Machine& m) { m.writeByte(0xB800, (5 * 80 + 10) * 2 + 1, 0x1E); }, 80, 96},
        {"blinking", [](Machine& m) { m.writeByte(0xB800, (5 * 80 + 10) * 2 + 1, 0x9E); }, 80, 96},
        {"the cursor along row 5", [](Machine& m) { m.writeByte(0x40, 0x50, 30); }, 80, 96},
        {"a glyph of the font", [](Machine& m) {
             std::vector<uint8_t> font(8192);
             readFontPlane(m, font.data());
             font['A' * 32 + 3] ^= 0x5A;
             writeFontPlane(m, font.data());
         }, 80, 96},
        {"a colour of the text", [](Machine& m) { m.setDacColour(0x3E, 10, 40, 10); }, 0, 400},
    };
    struct Spans : MachineObserver {
        std::vector<std::pair<int, int>> spans;
        void refreshFinished(const Frame& f) override { spans.emplace_back(f.changedFirst, f.changedLast); }
    } spans;
    Machine cached, whole;
    for (Machine* m : {&cached, &whole}) {
        m->writeByte(0x40, 0x50, 0);  // the cursor in row 5, column 0
        m->writeByte(0x40, 0x51, 5);
    }
    for (int i = 0; i < 40; ++i) {  // past a whole blink period: every line drawn once
        waitRetrace(cached);
        cached.idleOneRefresh();
        waitRetrace(whole);
        whole.idleOneRefresh();
    }
    cached.setObserver(&spans);
    for (const auto& step : steps) {
        for (Machine* m : {&cached, &whole}) {
            waitRetrace(*m);
            step.change(*m);
        }
        spans.spans.clear();
        // 24 refreshes: the cursor and the blinking character turn on and off.
        for (int i = 0; i < 24; ++i) {
            const uint64_t refresh = cached.refreshes();
            while (cached.refreshes() == refresh) cached.in(0x61);
            whole.setDacColour(255, static_cast<uint8_t>(i & 63), 0, 0);
            const uint64_t wholeRefresh = whole.refreshes();
            while (whole.refreshes() == wholeRefresh) whole.in(0x61);
            ASSERT_EQ(cached.lastFrame().number, whole.lastFrame().number);
            ASSERT_TRUE(cached.lastFrame().picture() == whole.lastFrame().picture())
                << "after " << step.what << ", refresh " << i;
        }
        for (const auto& [first, last] : spans.spans) {
            if (first >= last) continue;  // nothing changed
            EXPECT_GE(first, step.firstLine) << step.what;
            EXPECT_LE(last, step.lastLine) << step.what;
        }
    }
    cached.setObserver(nullptr);
}

// The ninth dot of a cell: glyph rows set to FFh for the codes of the table,
// so the eighth dot is foreground on every scan line.
struct NinthColumnCase {
    uint8_t code;
    bool repeatsEighth;
};

void PrintTo(const NinthColumnCase& c, std::ostream* os) { *os << "code " << std::hex << int{c.code}; }

class NinthColumn : public ::testing::TestWithParam<NinthColumnCase> {};

TEST_P(NinthColumn, RepeatsTheEighthDotOnlyForLineGraphics) {
    const NinthColumnCase& c = GetParam();
    Machine pc;  // mode 03h
    std::vector<uint8_t> font(kFontPlaneBytes);
    readFontPlane(pc, font.data());
    std::fill(font.begin() + c.code * 32, font.begin() + c.code * 32 + 16, uint8_t{0xFF});
    writeFontPlane(pc, font.data());
    pc.writeByte(0xB800, 2 * 2, c.code);   // row 0, column 2
    pc.writeByte(0xB800, 2 * 2 + 1, 0x1E);  // yellow on blue
    delayCentiseconds(pc, 5);
    const Frame& f = pc.lastFrame();
    const uint32_t yellow = 0xFFFF55, blue = 0x0000AA;
    for (int scan : {0, 7, 15}) {
        const uint32_t* cell = f.row(scan) + 2 * 9;
        EXPECT_EQ(cell[7], yellow) << "scan " << scan;
        EXPECT_EQ(cell[8], c.repeatsEighth ? yellow : blue) << "scan " << scan;
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, NinthColumn,
                         ::testing::Values(NinthColumnCase{0xBF, false}, NinthColumnCase{0xC0, true},
                                           NinthColumnCase{0xC4, true}, NinthColumnCase{0xDF, true},
                                           NinthColumnCase{0xE0, false}, NinthColumnCase{0x41, false}));

struct FrameLog final : MachineObserver {
    std::vector<Frame> frames;
    void refreshFinished(const Frame& frame) override { frames.push_back(frame); }
};

TEST(TextMode, CursorTogglesEvery8RefreshesAndBlinkingCharactersEvery16) {
    Machine pc;                     // mode 03h, cursor at row 0, column 0
    pc.writeByte(0xB800, 1, 0x0E);  // a space in yellow: the cursor shows yellow
    pc.writeByte(0xB800, 2, 0xDB);  // a full block, blinking white on black
    pc.writeByte(0xB800, 3, 0x8F);
    FrameLog log;
    pc.setObserver(&log);
    delayCentiseconds(pc, 150);  // about 100 refreshes
    pc.setObserver(nullptr);
    ASSERT_GE(log.frames.size(), 80u);
    // The refresh numbers at which what is shown changes.
    auto changes = [&](auto shown) {
        std::vector<uint64_t> at;
        for (size_t i = 1; i < log.frames.size(); ++i)
            if (shown(log.frames[i]) != shown(log.frames[i - 1])) at.push_back(log.frames[i].number);
        return at;
    };
    auto cursorShown = [](const Frame& f) { return f.row(13)[4] != 0 && f.row(14)[4] != 0; };
    auto blockShown = [](const Frame& f) { return f.row(5)[9 + 3] != 0; };
    for (auto [name, at, period] : {std::tuple("cursor", changes(cursorShown), 8u),
                                    std::tuple("blinking character", changes(blockShown), 16u)}) {
        ASSERT_GE(at.size(), 4u) << name;
        for (size_t i = 0; i < at.size(); ++i) EXPECT_EQ(at[i] % period, 0u) << name << " change " << i;
        for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], period) << name;
    }
    for (const Frame& f : log.frames) ASSERT_EQ(f.row(12)[4], 0u) << "the cursor is on lines 13 and 14 only";
}

// A program that changes the screen on every refresh: the refresh count into
// the top-left pixels, the DAC and the blanking bit, until it is stopped.
void busyScreen(Machine& pc, int passes) {
    pc.biosSetMode(0x13);
    for (int pass = 0; pass < passes; ++pass) {
        waitRetrace(pc);
        const uint64_t n = pc.refreshes();
        for (uint16_t x = 0; x < 640; ++x) pc.writeByte(0xA000, static_cast<uint16_t>(x * 50), static_cast<uint8_t>(n + x));
        pc.out(0x3C8, static_cast<uint8_t>(n));
        for (int k = 0; k < 3; ++k) pc.out(0x3C9, static_cast<uint8_t>(n * 7 + k));
        if (pass % 5 == 4) screenOff(pc);
        else screenOn(pc);
        pc.countPass();
    }
    pc.dosExit(0);
}

// The machine's frames share unchanged rows with the refresh before; a viewer
// may still read a frame while the next refresh is drawn, until it is told of
// that refresh. A copy of a frame is its own.
TEST(Display, AFrameStaysWholeUntilTheNextRefreshIsTold) {
    struct Keeper : MachineObserver {
        std::vector<const uint32_t*> shown;  // the rows of the last call's frame, where they were
        Frame copy;                          // its pixels then
        int checked = 0;
        int sharedRows = 0;
        void refreshFinished(const Frame& f) override {
            const size_t bytes = static_cast<size_t>(copy.width) * sizeof(uint32_t);
            for (size_t r = 0; r < shown.size(); ++r) {
                ASSERT_EQ(std::memcmp(shown[r], copy.row(static_cast<int>(r)), bytes), 0)
                    << "row " << r << " of refresh " << copy.number << " changed before " << f.number << " was told";
                if (f.width == copy.width && static_cast<int>(r) < f.rows && f.row(static_cast<int>(r)) == shown[r])
                    ++sharedRows;
            }
            if (!shown.empty()) ++checked;
            shown.assign(f.rowTable(), f.rowTable() + f.rows);
            copy = f;
            ASSERT_TRUE(copy.samePicture(f));
            ASSERT_NE(copy.row(0), f.row(0)) << "a copy has pixels of its own";
        }
    };
    Machine pc;
    Keeper keeper;
    pc.setObserver(&keeper);
    for (const uint8_t mode : {uint8_t{0x13}, uint8_t{0x03}, uint8_t{0x13}}) {
        pc.biosSetMode(mode);
        for (int pass = 0; pass < 30; ++pass) {
            // A few bytes and a colour on every refresh, the screen off now and then.
            const uint64_t refresh = pc.refreshes();
            while (pc.refreshes() == refresh) pc.in(0x61);
            const auto n = static_cast<uint8_t>(pc.refreshes());
            for (uint16_t x = 0; x < 8; ++x) pc.writeByte(mode == 0x13 ? 0xA000 : 0xB800, static_cast<uint16_t>(x * 1234 + n), n);
            if (pass % 4 == 3) pc.setDacColour(n, static_cast<uint8_t>(n & 63), 0, 0);
            if (pass % 9 == 8) screenOff(pc);
            else screenOn(pc);
        }
    }
    pc.setObserver(nullptr);
    EXPECT_GT(keeper.checked, 60);
    EXPECT_GT(keeper.sharedRows, 1000) << "unchanged rows are shared, not copied";
}

// Without a picture nothing is drawn, yet the last frame is there to read: black, whole.
TEST(Display, WithoutAPictureTheLastFrameIsBlackAndWhole) {
    Machine pc;
    pc.setPictureDemand(PictureDemand::None);
    pc.haltAt(kPicosPerSecond / 5);
    try {
        busyScreen(pc, 1000);
    } catch (const MachineHalted&) {
    }
    const Frame& f = pc.lastFrame();
    ASSERT_TRUE(f.complete());
    const std::vector<uint32_t> shown = f.picture();
    ASSERT_EQ(shown.size(), static_cast<size_t>(f.width) * static_cast<size_t>(f.rows));
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](uint32_t p) { return p == 0; }));
}

enum class Ending { Time, Passes, Exit };

struct DemandCase {
    const char* name;
    Ending ending;
};

void PrintTo(const DemandCase& c, std::ostream* os) { *os << c.name; }

class LastPicture : public ::testing::TestWithParam<DemandCase> {};

TEST_P(LastPicture, IsTheSameWhenOnlyTheLastIsDrawn) {
    const DemandCase& c = GetParam();
    auto run = [&](PictureDemand demand) {
        Machine pc;
        pc.setPictureDemand(demand);
        if (c.ending == Ending::Time) pc.haltAt(kPicosPerSecond / 3 + 123'456'789);
        if (c.ending == Ending::Passes) pc.setPassLimit(14);
        try {
            busyScreen(pc, c.ending == Ending::Exit ? 23 : 1000);
            pc.idleOneRefresh();
        } catch (const MachineHalted&) {
        }
        return std::pair(pc.lastFrame().number, pc.lastFrame().picture());
    };
    auto every = run(PictureDemand::Every);
    auto last = run(PictureDemand::LastOnly);
    EXPECT_EQ(last.first, every.first);
    EXPECT_TRUE(last.second == every.second) << c.name;
    EXPECT_TRUE(std::any_of(every.second.begin(), every.second.end(), [](uint32_t p) { return p != 0; }));
    auto none = run(PictureDemand::None);
    EXPECT_EQ(none.first, every.first) << "refreshes still finish";
    EXPECT_TRUE(std::all_of(none.second.begin(), none.second.end(), [](uint32_t p) { return p == 0; }))
        << "nothing drawn";
}

INSTANTIATE_TEST_SUITE_P(Endings, LastPicture,
                         ::testing::Values(DemandCase{"halt at a time", Ending::Time},
                                           DemandCase{"pass limit", Ending::Passes},
                                           DemandCase{"program exit", Ending::Exit}),
                         [](const auto& param) { return std::to_string(param.index); });

}  // namespace
}  // namespace retrace

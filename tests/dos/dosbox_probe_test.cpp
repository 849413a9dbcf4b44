// SPDX-License-Identifier: GPL-3.0-or-later
// What DOSBox 0.74 does, measured with a small program of our own
// (probes/refresh.asm): the facts the frame test builds on, and the places
// where DOSBox is not the PC Retrace emulates (docs/dos.md, "The frame test").
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <set>
#include <sstream>

#include "dos/dosbox_harness.hpp"
#include "dos/dosbox_limits.hpp"
#include "machine/machine.hpp"
#include "machine/pc_profiles.hpp"
#include "machine/rom_fonts.hpp"

namespace dostest {
namespace {

namespace fs = std::filesystem;

// A 16-bit number drawn as 16 bars on rows y..y+9 (white = 1).
unsigned bars(const uint8_t* rgb, int y) {
    unsigned v = 0;
    for (int b = 0; b < 16; ++b) v = v << 1 | (rgb[(size_t(y + 5) * kWidth + size_t(b * 20 + 10)) * 3] > 128 ? 1u : 0u);
    return v;
}

struct Probe {
    std::vector<unsigned> retraces, ticks;
    std::vector<std::array<uint8_t, 3>> ramp;       // row 45, columns 0..191, of the first frame
    std::vector<std::array<uint8_t, 3>> upper, lower;  // rows 80 and 150 of every frame
    std::vector<Onset> onsets;
    size_t frames = 0;
};

class DosboxProbe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (const std::string missing = missingTools(true); !missing.empty()) {
            skip_ = "not installed: " + missing;
            return;
        }
        dir_ = makeTempDir("retrace-dosbox-probe");
        if (error_ = assemble("refresh", dir_, "REFRESH.COM"); !error_.empty()) return;
        run_ = runDosbox(dir_, "REFRESH.COM", 9.0);
        if (!run_.ok) {
            error_ = run_.error;
            return;
        }
        for (const auto& avi : run_.avis) {
            if (aviInfo(avi).width != kWidth) continue;
            forEachFrame(avi, [](const uint8_t* rgb) {
                if (probe_.frames == 0)
                    for (int x = 0; x < 192; ++x) {
                        const uint8_t* p = rgb + (size_t(45) * kWidth + size_t(x)) * 3;
                        probe_.ramp.push_back({p[0], p[1], p[2]});
                    }
                probe_.retraces.push_back(bars(rgb, 0));
                probe_.ticks.push_back(bars(rgb, 10));
                const uint8_t* u = rgb + (size_t(80) * kWidth + 300) * 3;
                const uint8_t* l = rgb + (size_t(150) * kWidth + 300) * 3;
                probe_.upper.push_back({u[0], u[1], u[2]});
                probe_.lower.push_back({l[0], l[1], l[2]});
                ++probe_.frames;
            });
            probe_.onsets = soundOnsets(aviSound(avi), 44100);
            break;
        }
        if (probe_.frames < 500) error_ = "only " + std::to_string(probe_.frames) + " frames in the 256-colour mode";
    }
    static void TearDownTestSuite() {
        if (!dir_.empty() && !std::getenv("RETRACE_DOSTEST_KEEP")) fs::remove_all(dir_);
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        ASSERT_TRUE(error_.empty()) << error_;
    }

public:
    static inline std::string skip_, error_;
    static inline fs::path dir_;
    static inline DosboxRun run_;
    static inline Probe probe_;
};

// The checks of one probe run (one DOSBox run for all of them).
const Probe& probe_ = DosboxProbe::probe_;
const DosboxRun& run_ = DosboxProbe::run_;
unsigned refreshOf(size_t i) { return probe_.retraces[0] + unsigned(i); }

void EveryRefreshIsOneFrameAndTheNewModeShowsAfterADelay() {
    // The program's last frames, after the key, repeat while the text mode
    // comes in; up to there each frame is the next refresh.
    size_t consecutive = 1;
    while (consecutive < probe_.frames && probe_.retraces[consecutive] == probe_.retraces[consecutive - 1] + 1)
        ++consecutive;
    EXPECT_GT(consecutive + 8, probe_.frames) << "a refresh missing or doubled at frame " << consecutive;
    // The first frame DOSBox captures in the 256-colour mode is not the first
    // refresh after the mode set: DOSBox shows the new mode some 50 ms later
    // and draws the refreshes between in the old mode's geometry.
    EXPECT_GE(probe_.retraces[0], kFirstFrameMin);
    EXPECT_LE(probe_.retraces[0], kFirstFrameMax);
    ::testing::Test::RecordProperty("first_captured_refresh", int(probe_.retraces[0]));
    EXPECT_EQ(run_.exitCode, 0);
}

void TheTickAndTheRefreshKeepTheirRates() {
    const size_t n = probe_.frames - 10;
    const double ticks = double(uint16_t(probe_.ticks[n] - probe_.ticks[0]));
    EXPECT_NEAR(ticks, double(n) * kRefreshSeconds / kTickSeconds, 1.0);
    // Between two tick changes stand 3 or 4 refreshes.
    std::set<size_t> gaps;
    size_t last = 0;
    for (size_t i = 1; i < n; ++i)
        if (probe_.ticks[i] != probe_.ticks[i - 1]) {
            if (last) gaps.insert(i - last);
            last = i;
        }
    EXPECT_EQ(gaps, (std::set<size_t>{3, 4}));
}

void DacComponentsAreShownAsRetraceShowsThem() {
    for (int x = 0; x < 192; ++x) {
        const int c = x & 63, shown = c << 2 | c >> 4;
        std::array<uint8_t, 3> want{};
        want[size_t(x >> 6)] = uint8_t(shown);
        EXPECT_EQ(probe_.ramp[size_t(x)], want) << "DAC component " << c;
    }
}

void DosboxIgnoresTheScreenOffBit() {
    // Sequencer register 1 bit 5 is set at retraces 300 to 339: a VGA (and
    // Retrace) shows black from the refresh after; DOSBox 0.74 goes on showing
    // the picture.
    const std::array<uint8_t, 3> white{255, 255, 255};
    size_t checked = 0;
    for (size_t i = 0; i < probe_.frames; ++i)
        if (refreshOf(i) >= 300 && refreshOf(i) < 340) {
            EXPECT_EQ(probe_.lower[i], white) << "refresh " << refreshOf(i);
            ++checked;
        }
    EXPECT_EQ(checked, 40u);
}

void DosboxShowsAFrameInTheColoursItEndedWith() {
    // At retraces 400 to 419 colour 15 turns red when the beam reaches row 100:
    // the rows above stay white on a VGA (and in Retrace); DOSBox shows the whole
    // frame red.
    const std::array<uint8_t, 3> red{255, 0, 0};
    size_t checked = 0;
    for (size_t i = 0; i < probe_.frames; ++i)
        if (refreshOf(i) >= 400 && refreshOf(i) < 420) {
            EXPECT_EQ(probe_.lower[i], red) << "refresh " << refreshOf(i);
            EXPECT_EQ(probe_.upper[i], red) << "refresh " << refreshOf(i);
            ++checked;
        }
    EXPECT_EQ(checked, 20u);
}

void SoundStandsAFixedTimeAfterTheFirstFrameAndTheFirstToneComesLate() {
    // The tone is switched on at retrace 80 and changes pitch at every 20th
    // retrace after it. A retrace starts 37 of the refresh's 449 lines before
    // the refresh after it.
    const double retraceLead = 37.0 / 449.0;
    ASSERT_GE(probe_.onsets.size(), 10u);
    for (size_t k = 0; k < probe_.onsets.size() && 80 + 20 * k + 40 < refreshOf(probe_.frames - 10); ++k) {
        const double at = double(80 + 20 * k) - retraceLead - probe_.retraces[0];  // in frames of the AVI
        const double heard = probe_.onsets[k].seconds / kRefreshSeconds + kSoundStartFrames;
        const double late = k == 0 ? kFirstToneLateFrames : 0.0;
        EXPECT_NEAR(heard - at, late, kSoundJitterFrames) << "tone " << k;
        const double hz = 1193182.0 / (k % 2 == 0 ? 2711 : 1807);
        EXPECT_NEAR(probe_.onsets[k].hertz, hz, hz * 0.005) << "tone " << k;
    }
}

// The frame counter's refresh n is the one after retrace n: frame i of the AVI
// shows refresh retraces[0] + i.
TEST_F(DosboxProbe, WhatDosboxShowsAndSoundsRefreshByRefresh) {
    {
        SCOPED_TRACE("EveryRefreshIsOneFrameAndTheNewModeShowsAfterADelay");
        EveryRefreshIsOneFrameAndTheNewModeShowsAfterADelay();
    }
    {
        SCOPED_TRACE("TheTickAndTheRefreshKeepTheirRates");
        TheTickAndTheRefreshKeepTheirRates();
    }
    {
        SCOPED_TRACE("DacComponentsAreShownAsRetraceShowsThem");
        DacComponentsAreShownAsRetraceShowsThem();
    }
    {
        SCOPED_TRACE("DosboxIgnoresTheScreenOffBit");
        DosboxIgnoresTheScreenOffBit();
    }
    {
        SCOPED_TRACE("DosboxShowsAFrameInTheColoursItEndedWith");
        DosboxShowsAFrameInTheColoursItEndedWith();
    }
    {
        SCOPED_TRACE("SoundStandsAFixedTimeAfterTheFirstFrameAndTheFirstToneComesLate");
        SoundStandsAFixedTimeAfterTheFirstFrameAndTheFirstToneComesLate();
    }
}

// A copy to video memory started with the vertical retrace: Retrace's PC (a 486
// with an ISA card, 0.2 us a byte) ends it inside the 63.6 us retrace up to 318
// bytes; DOSBox writes video memory at the CPU's speed, so several times more.
// A wipe step (a row of 320 bytes, a column of 200 bytes 320 apart) therefore
// lasts one refresh in one and two in the other: the wipes' pacing differs.
TEST(DosboxCopySpeed, AVideoMemoryCopyEndsInsideTheRetraceUpToMoreBytesThanOnRetracesPc) {
    if (const std::string missing = missingTools(true); !missing.empty()) GTEST_SKIP() << "not installed: " << missing;
    const fs::path dir = makeTempDir("retrace-dosbox-copy");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(assemble("copyspeed", dir, "CSPEED.COM"), "");
    const DosboxRun run = runDosbox(dir, "CSPEED.COM", 2.5);
    ASSERT_TRUE(run.ok) << run.error;
    std::vector<uint8_t> last;
    size_t frames = 0;
    for (const auto& avi : run.avis)
        if (aviInfo(avi).width == kWidth)
            forEachFrame(avi, [&](const uint8_t* rgb) {
                if (++frames == 70) last.assign(rgb, rgb + kFrameBytes);  // all 64 lengths tried
            });
    ASSERT_EQ(last.size(), kFrameBytes) << frames << " frames";
    int inside = 0;
    while (inside < 64 && last[(size_t(5) * kWidth + size_t(inside) * 5 + 2) * 3] > 128) ++inside;
    const int bytes = inside * 32;
    RecordProperty("bytes_inside_the_retrace", bytes);
    std::cout << "DOSBox: a copy of up to " << bytes << " bytes ends inside the retrace (Retrace's PC: 318)\n";
    EXPECT_GE(bytes, 640);
    if (!std::getenv("RETRACE_DOSTEST_KEEP")) fs::remove_all(dir);
}

// The probe's loop (probes/dacblock.asm) on Retrace's PC at DOSBox's speed:
// for n = 1 to 32, a block of 96 * n DAC writes from the start of the
// retrace, then the displayed lines that begin before the next one.
std::vector<int> retraceDacBlockCounts(int cycles) {
    retrace::Machine pc(*retrace::pcProfile("dosbox:" + std::to_string(cycles)));
    pc.biosSetMode(0x13);
    const std::vector<uint8_t> components(3072, 0);
    std::vector<int> counts;
    for (uint32_t n = 1; n <= 32; ++n) {
        pc.cli();
        pc.pollStatusUntil(8, 0);
        pc.pollStatusUntil(8, 8);
        pc.out(0x3C8, 0);
        pc.outBytes(0x3C9, components.data(), 96 * n);
        int lines = 0;
        uint8_t disabled = pc.in(0x3DA) & 1;
        for (uint8_t status; !((status = pc.in(0x3DA)) & 8);)
            if ((status & 1) != disabled && !(disabled = status & 1)) ++lines;
        pc.sti();
        counts.push_back(lines);
    }
    return counts;
}

// A block of DAC writes that a retrace wait begins (a fade step, the palette
// cycling) runs on past the vertical blank into the first lines of the
// picture when the PC is slow: on DOSBox's PC and on Retrace's at the same
// speed, to the same line. What DOSBox's capture then shows differently (the
// whole frame in the colours the block ended with) is its one palette a frame.
// At 40000 cycles the I/O delay is most of a write (29 cycles of 33), and a
// read's (39) would show if it were charged instead. There DOSBox 0.74 ends
// a long block a few lines earlier: it charges no I/O delay while fewer than
// three delays' cycles are left before its next event (each millisecond's
// end, the VGA's and the timer's events), which Retrace's PC does not model;
// at 3000 cycles (a delay of 2) that saves a few cycles a millisecond.
TEST(DosboxDacBlock, ABlockOfDacWritesFromTheRetraceEndsOnTheSameLineAsOnRetracesPc) {
    if (const std::string missing = missingTools(true); !missing.empty()) GTEST_SKIP() << "not installed: " << missing;
    for (const int cycles : {3000, 40000}) {
        SCOPED_TRACE(cycles);
        const fs::path dir = makeTempDir("retrace-dosbox-dac");
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(assemble("dacblock", dir, "DACBLOCK.COM"), "");
        const DosboxRun run = runDosbox(dir, "DACBLOCK.COM", 1.0, cycles);
        ASSERT_TRUE(run.ok) << run.error;
        EXPECT_EQ(run.exitCode, 0);
        std::ifstream in(dir / "DACLINES.OUT", std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_EQ(bytes.size(), 64u);
        const std::vector<int> retrace = retraceDacBlockCounts(cycles);
        std::ostringstream table;
        std::vector<int> dosbox;
        // DOSBox's count stands at 400 or 401 while the block ends in the blank,
        // and where its millisecond events fall against the retrace moves from
        // run to run (a busy host starts it at another phase), which can move a
        // block's end by one line more.
        const int earlier = cycles == 3000 ? 2 : 5;
        for (size_t n = 0; n < 32; ++n) {
            dosbox.push_back(bytes[2 * n] | bytes[2 * n + 1] << 8);
            table << " " << 96 * (n + 1) << ":" << dosbox[n] << "/" << retrace[n];
            EXPECT_GE(dosbox[n], retrace[n] - 1) << "a block of " << 96 * (n + 1) << " writes";
            EXPECT_LE(dosbox[n], retrace[n] + earlier) << "a block of " << 96 * (n + 1) << " writes";
        }
        RecordProperty("lines_at_" + std::to_string(cycles), table.str());
        std::cout << "displayed lines after a block of DAC writes (writes:DOSBox/Retrace) at " << cycles
                  << " cycles:" << table.str() << "\n";
        // The longest blocks reach into the picture at both speeds; at DOSBox's
        // default a whole palette (768 writes) already does.
        EXPECT_LT(dosbox.back(), 399);
        if (cycles == 3000) {
            EXPECT_LT(dosbox[7], 399);
        }
        if (!std::getenv("RETRACE_DOSTEST_KEEP")) fs::remove_all(dir);
    }
}

// The glyphs of INT 10h AX=1130h are the VGA BIOS's own: DOSBox's are not
// Retrace's (which come from the Linux console's VGA fonts), so text in a ROM
// font differs between the two PCs by a pixel here and there. The frame test
// gives DOSBox Retrace's fonts through a small resident program (romfonts.asm).
TEST(DosboxFonts, TheBiosFontsDifferAndTheResidentProgramGivesRetraces) {
    if (const std::string missing = missingTools(true); !missing.empty()) GTEST_SKIP() << "not installed: " << missing;
    const fs::path dir = makeTempDir("retrace-dosbox-fonts");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(assemble("fontdump", dir, "FONTDUMP.COM"), "");
    ASSERT_EQ(buildRomFonts(dir), "");
    const DosboxRun run = runDosbox(dir, "FONTDUMP.COM\nren FONTS.OUT BIOS.OUT\nROMFONTS.COM\nFONTDUMP.COM", 0.5);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.exitCode, 0);
    auto read = [&](const char* name) {
        std::ifstream in(dir / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    const auto bios = read("BIOS.OUT"), given = read("FONTS.OUT");
    ASSERT_EQ(bios.size(), 9728u);
    ASSERT_EQ(given.size(), 9728u);
    struct Font {
        const char* name;
        const uint8_t* retrace;
        size_t rows, at;
    };
    const Font fonts[] = {{"8x8", retrace::kRomFont8x8.data(), 8, 0},
                          {"8x14", retrace::kRomFont8x14.data(), 14, 2048},
                          {"8x16", retrace::kRomFont8x16.data(), 16, 5632}};
    for (const Font& f : fonts) {
        size_t glyphs = 0;
        for (size_t c = 0; c < 256; ++c)
            glyphs += !std::equal(f.retrace + c * f.rows, f.retrace + (c + 1) * f.rows, bios.begin() + long(f.at + c * f.rows));
        RecordProperty(std::string("glyphs_differing_") + f.name, int(glyphs));
        EXPECT_GT(glyphs, 50u) << f.name;
        EXPECT_TRUE(std::equal(f.retrace, f.retrace + 256 * f.rows, given.begin() + long(f.at))) << f.name;
    }
    if (!std::getenv("RETRACE_DOSTEST_KEEP")) fs::remove_all(dir);
}

}  // namespace
}  // namespace dostest

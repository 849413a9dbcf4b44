#include <gtest/gtest.h>

#include <cmath>

#include "machine/machine.hpp"
#include "machine/video_ops.hpp"

namespace retrace {
namespace {

constexpr double kRefreshHz = 25'175'000.0 / (800.0 * 449.0);  // 70.086
constexpr double kTickHz = 1193182.0 / 65536.0;                 // 18.2065

TEST(Dac, WriteIndexMovesOnEveryThirdByteAndWrapsPast255) {
    Machine pc;
    std::array<uint8_t, 30> colours{};
    for (size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<uint8_t>(i + 1);
    writeDacColours(pc, 250, 10, colours.data());
    auto dac = pc.dac();
    for (int c = 0; c < 10; ++c) {
        int index = (250 + c) % 256;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(dac[index * 3 + k], colours[c * 3 + k]) << "colour " << index;
    }
    // colour 4 was not written: the mode 03h default (EGA colour 4, red 2Ah)
    EXPECT_EQ(dac[4 * 3], 0x2A);
}

TEST(Dac, ReadIndexStepsAfterThreeReadsAndKeepsOnlySixBits) {
    Machine pc;
    pc.setDacColour(7, 1, 2, 3);
    pc.setDacColour(8, 4, 5, 6);
    pc.out(0x3C8, 9);
    pc.out(0x3C9, 0xFF);
    pc.out(0x3C9, 0x40);
    pc.out(0x3C9, 0x3F);
    pc.out(0x3C7, 7);
    std::vector<int> read;
    for (int i = 0; i < 9; ++i) read.push_back(pc.in(0x3C9));
    EXPECT_EQ(read, (std::vector<int>{1, 2, 3, 4, 5, 6, 0x3F, 0x00, 0x3F}));
}

TEST(Dac, DefaultPalettesOfTheModeSets) {
    Machine pc;
    pc.biosSetMode(0x13);
    auto dac = pc.dac();
    EXPECT_EQ((std::array<int, 3>{dac[18], dac[19], dac[20]}), (std::array<int, 3>{0x2A, 0x15, 0x00}));  // brown
    EXPECT_EQ(dac[31 * 3], 0x3F);                                            // last grey
    EXPECT_EQ((std::array<int, 3>{dac[32 * 3], dac[32 * 3 + 1], dac[32 * 3 + 2]}), (std::array<int, 3>{0, 0, 0x3F}));
    EXPECT_EQ((std::array<int, 3>{dac[247 * 3], dac[247 * 3 + 1], dac[247 * 3 + 2]}),
              (std::array<int, 3>{0x0B, 0x0C, 0x10}));
    EXPECT_EQ(dac[255 * 3 + 1], 0);
    pc.biosSetMode(0x03);
    dac = pc.dac();
    EXPECT_EQ((std::array<int, 3>{dac[7 * 3], dac[7 * 3 + 1], dac[7 * 3 + 2]}), (std::array<int, 3>{0x2A, 0x2A, 0x2A}));
    EXPECT_EQ((std::array<int, 3>{dac[0x14 * 3], dac[0x14 * 3 + 1], dac[0x14 * 3 + 2]}),
              (std::array<int, 3>{0x2A, 0x15, 0x00}));
    EXPECT_EQ((std::array<int, 3>{dac[63 * 3], dac[63 * 3 + 1], dac[63 * 3 + 2]}), (std::array<int, 3>{63, 63, 63}));
}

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

TEST(Polling, SkippingGivesTheSameTimesAsPollingEveryRead) {
    auto run = [](bool skipping) {
        Machine pc;
        pc.biosSetMode(0x13);
        pc.setPollSkipping(skipping);
        std::vector<Picos> times;
        for (int i = 0; i < 5; ++i) {
            waitRetrace(pc);
            times.push_back(pc.now());
            for (int k = 0; k < 150; ++k) pc.in(0x61);  // work that outlasts the retrace
        }
        delayCentiseconds(pc, 20);
        times.push_back(pc.now());
        times.push_back(static_cast<Picos>(pc.tickCount()));
        times.push_back(static_cast<Picos>(pc.refreshes()));
        return times;
    };
    EXPECT_EQ(run(true), run(false));
}

TEST(Clock, RefreshesAndTicksFollowEmulatedTime) {
    Machine pc;
    pc.biosSetMode(0x13);
    Picos start = pc.now();
    uint64_t refreshesAtStart = pc.refreshes();
    uint32_t ticksAtStart = pc.tickCount();
    delayCentiseconds(pc, 1000);  // 183 tick changes
    double seconds = static_cast<double>(pc.now() - start) / kPicosPerSecond;
    EXPECT_EQ(pc.tickCount() - ticksAtStart, 183u);
    EXPECT_NEAR(seconds, 183 / kTickHz, 1.0 / kTickHz);
    EXPECT_NEAR(static_cast<double>(pc.refreshes() - refreshesAtStart), seconds * kRefreshHz, 1.0);
}

struct DelayCase {
    uint16_t centiseconds;
    uint16_t changes;
};

class DelayTable : public ::testing::TestWithParam<DelayCase> {};

TEST_P(DelayTable, WaitsForThatManyChangesOfTheTickCount) {
    const DelayCase& c = GetParam();
    EXPECT_EQ(delayTicksFor(c.centiseconds), c.changes);
    if (c.changes > 200) return;  // the long delays are checked by the table alone
    Machine pc;
    uint32_t before = pc.tickCount();
    delayCentiseconds(pc, c.centiseconds);
    EXPECT_EQ(pc.tickCount() - before, c.changes);
}

INSTANTIATE_TEST_SUITE_P(Centiseconds, DelayTable,
                         ::testing::Values(DelayCase{0, 1}, DelayCase{4, 1}, DelayCase{5, 2}, DelayCase{10, 2},
                                           DelayCase{50, 10}, DelayCase{100, 19}, DelayCase{1000, 183},
                                           DelayCase{65529, 11927}, DelayCase{65535, 11927}));

TEST(Ticks, CountWrapsAtMidnightAndADelayOverItCountsChanges) {
    Machine pc;
    pc.setTickCount(0x1800B0 - 2);
    delayCentiseconds(pc, 10);  // two changes: 1800AFh, then 0
    EXPECT_EQ(pc.tickCount(), 0u);
    EXPECT_EQ(pc.peek(0x470), 1);  // day rollover flag
}

struct HandlerProbe {
    Machine* pc = nullptr;
    std::vector<Picos> calls;
    std::vector<bool> interruptsOff;
};

void probeHandler(void* context) {
    auto* probe = static_cast<HandlerProbe*>(context);
    probe->calls.push_back(probe->pc->now());
    probe->interruptsOff.push_back(!probe->pc->interruptsEnabled());
}

TEST(Ticks, HandlerRunsOnEachTickAndIsDeferredWhileInterruptsAreDisabled) {
    Machine pc;
    HandlerProbe probe{&pc, {}, {}};
    pc.dosSetVector(0x1C, pc.nativeHandlerAddress(&probeHandler, &probe));
    delayCentiseconds(pc, 50);  // 10 ticks
    ASSERT_EQ(probe.calls.size(), 10u);
    EXPECT_TRUE(std::all_of(probe.interruptsOff.begin(), probe.interruptsOff.end(), [](bool b) { return b; }));

    // Disable interrupts across the next tick: nothing runs until STI.
    pc.cli();
    Picos due = probe.calls.back() + kPicosPerSecond * 65536 / 1193182 + 1'000'000;
    while (pc.now() < due) pc.in(0x61);
    EXPECT_EQ(probe.calls.size(), 10u);
    uint32_t countBefore = pc.tickCount();
    pc.sti();
    EXPECT_EQ(probe.calls.size(), 11u);
    EXPECT_EQ(pc.tickCount(), countBefore + 1);

    // The vector put back: ticks go on, the handler is no longer called.
    pc.dosSetVector(0x1C, FarPtr{0xFF53, 0xF000});
    delayCentiseconds(pc, 10);
    EXPECT_EQ(probe.calls.size(), 11u);
}

TEST(Speaker, DivisorsOfTheToneFrequencyAndTheGateBits) {
    EXPECT_EQ(speakerDivisorFor(440), 2711);
    EXPECT_EQ(speakerDivisorFor(19), 62798);
    EXPECT_EQ(speakerDivisorFor(65535), 18);
    EXPECT_EQ(speakerDivisorFor(0), 0);

    Machine pc;
    pc.out(0x61, 0x30);  // other bits of port 61h are kept
    setSpeakerFrequency(pc, 440);
    ASSERT_FALSE(pc.speakerEvents().empty());
    EXPECT_EQ(pc.speakerEvents().back().divisor, 2711u);
    EXPECT_TRUE(pc.speakerChanges().empty());  // gate still closed: silent
    speakerOn(pc);
    EXPECT_EQ(pc.in(0x61), 0x33);
    ASSERT_EQ(pc.speakerChanges().size(), 1u);
    EXPECT_NEAR(pc.speakerChanges()[0].hertz, 1193182.0 / 2711, 1e-9);
    speakerOff(pc);
    EXPECT_EQ(pc.in(0x61), 0x30);
    EXPECT_EQ(pc.speakerChanges().back().hertz, 0.0);
}

TEST(Sequencer, ScreenOffAndOnTouchOnlyTheBlankingBit) {
    Machine pc;
    pc.biosSetMode(0x13);
    pc.out(0x3C4, 1);
    pc.out(0x3C5, 0x09);
    screenOff(pc);
    EXPECT_EQ(pc.sequencer(1), 0x29);
    EXPECT_TRUE(pc.displayBlanked());
    screenOn(pc);
    EXPECT_EQ(pc.sequencer(1), 0x09);
    EXPECT_FALSE(pc.displayBlanked());
}

TEST(Sequencer, BlankedDisplayShowsBlackWhateverTheMemoryHolds) {
    Machine pc;
    pc.biosSetMode(0x13);
    for (uint16_t i = 0; i < 320; ++i) pc.writeByte(0xA000, i, 15);  // white top row
    screenOff(pc);
    delayCentiseconds(pc, 5);
    EXPECT_EQ(pc.lastFrame().pixels[0], 0u);
    screenOn(pc);
    delayCentiseconds(pc, 5);
    EXPECT_EQ(pc.lastFrame().pixels[0], 0xFFFFFFu);
}

TEST(FontPlane, TablesOpenPlaneTwoAndCloseBackToTextAddressing) {
    Machine pc;  // mode 03h
    std::vector<uint8_t> font(kFontPlaneBytes);
    readFontPlane(pc, font.data());
    // The 8x16 font sits in plane 2, 32 bytes a character.
    for (int i = 0; i < kFontPlaneBytes; ++i) ASSERT_EQ(font[i], pc.plane(2)[i]) << i;

    std::vector<uint8_t> changed(font);
    for (auto& b : changed) b = static_cast<uint8_t>(b ^ 0x5A);
    writeFontPlane(pc, changed.data());
    std::vector<uint8_t> back(kFontPlaneBytes);
    readFontPlane(pc, back.data());
    EXPECT_EQ(back, changed);
    writeFontPlane(pc, font.data());
    readFontPlane(pc, back.data());
    EXPECT_EQ(back, font);

    // Text addressing is back: B800h shows characters and attributes, planes 0 and 1.
    pc.writeByte(0xB800, 0, 'A');
    pc.writeByte(0xB800, 1, 0x1E);
    EXPECT_EQ(pc.plane(0)[0], 'A');
    EXPECT_EQ(pc.plane(1)[0], 0x1E);
    EXPECT_EQ(pc.readByte(0xB800, 1), 0x1E);
    EXPECT_EQ(pc.plane(2)[0x41 * 32 + 3], font[0x41 * 32 + 3]);  // the font was not touched
}

TEST(VideoMemory, Mode13hIsOneBytePerPixelAtA000) {
    Machine pc;
    pc.biosSetMode(0x13);
    pc.writeByte(0xA000, 320 * 5 + 7, 42);
    EXPECT_EQ(pc.readByte(0xA000, 320 * 5 + 7), 42);
    EXPECT_EQ(pc.screenBytes()[320 * 5 + 7], 42);
    pc.writeByte(0xB800, 0, 9);  // outside the 64 KiB window of this mode
    EXPECT_EQ(pc.peek(0xB8000), 0);
}

TEST(Display, Mode13hRowsAreShownOnTwoLinesFromTheDac) {
    Machine pc;
    pc.biosSetMode(0x13);
    pc.setDacColour(5, 63, 0, 32);
    pc.writeByte(0xA000, 320 * 10 + 3, 5);
    delayCentiseconds(pc, 5);
    const Frame& f = pc.lastFrame();
    ASSERT_EQ(f.width, 320);
    uint32_t expected = 0xFF0082;  // (c << 2) | (c >> 4) per component
    EXPECT_EQ(f.pixels[20 * 320 + 3], expected);
    EXPECT_EQ(f.pixels[21 * 320 + 3], expected);
    EXPECT_EQ(f.pixels[22 * 320 + 3], 0u);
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
    EXPECT_NE(f.pixels[0], 0xFFFFFFu);            // top: the old blue
    EXPECT_EQ(f.pixels[399 * 320], 0xFFFFFFu);    // bottom: white
}

TEST(TextMode, NinthColumnRepeatsForLineGraphicsAndCursorBlinks) {
    Machine pc;
    pc.writeByte(0xB800, 0, 0xC4);  // horizontal line
    pc.writeByte(0xB800, 2, 'H');
    pc.writeByte(0xB800, 3, 0x07);
    std::vector<bool> cursorShown;
    for (int i = 0; i < 40; ++i) {
        waitRetrace(pc);
        while (pc.in(0x3DA) & 0x08) {
        }
        const Frame& f = pc.lastFrame();
        cursorShown.push_back(f.pixels[13 * 720 + 0] != 0);  // cursor at row 0 col 0
    }
    // 'H' glyph row of the 8x16 font: the ninth dot is background.
    const Frame& f = pc.lastFrame();
    int lineRow = -1;
    for (int scan = 0; scan < 16; ++scan)
        if (pc.plane(2)[0xC4 * 32 + scan] == 0xFF) lineRow = scan;
    ASSERT_GE(lineRow, 0) << "C4h has a full row";
    EXPECT_EQ(f.pixels[lineRow * 720 + 8], f.pixels[lineRow * 720 + 7]);
    EXPECT_NE(f.pixels[lineRow * 720 + 8], 0u);
    EXPECT_EQ(f.pixels[5 * 720 + 9 + 8], 0u);
    bool on = std::find(cursorShown.begin(), cursorShown.end(), true) != cursorShown.end();
    bool off = std::find(cursorShown.begin(), cursorShown.end(), false) != cursorShown.end();
    EXPECT_TRUE(on && off) << "the cursor blinks";
}

TEST(Keyboard, BiosBufferHoldsFifteenKeystrokesInOrder) {
    Machine pc;
    for (int i = 0; i < 20; ++i) pc.pushKey({static_cast<uint8_t>('a' + i), static_cast<uint8_t>(0x10 + i)});
    EXPECT_EQ(pc.keysWaiting(), 15u);
    EXPECT_TRUE(pc.biosKeyWaiting());
    EXPECT_EQ(pc.keysWaiting(), 15u);  // function 01h leaves it queued
    Keystroke first = pc.biosReadKey();
    EXPECT_EQ(first, (Keystroke{'a', 0x10}));
    EXPECT_EQ(pc.keysWaiting(), 14u);
}

TEST(Keyboard, ScheduledKeystrokeArrivesAtItsEmulatedTime) {
    Machine pc;
    pc.scheduleKey(kPicosPerSecond / 2, {0x0D, 0x1C});
    delayCentiseconds(pc, 30);  // about 0.33 s
    EXPECT_FALSE(pc.biosKeyWaiting());
    delayCentiseconds(pc, 30);
    EXPECT_TRUE(pc.biosKeyWaiting());
}

TEST(Dos, PutCharGoesToStandardOutputAndTheScreen) {
    Machine pc;
    pc.bootToDos("RETRACE");
    EXPECT_EQ(pc.textRows()[0].substr(0, 11), "C:\\>RETRACE");
    pc.dosPutChar('x');
    pc.dosPutChar(0x0D);
    EXPECT_EQ(pc.standardOutput(), "x\r");
    EXPECT_EQ(pc.textRows()[1][0], 'x');
    pc.dosExit(3);
    EXPECT_TRUE(pc.exited());
    EXPECT_EQ(pc.exitCode(), 3);
}

TEST(Machine, EveryAccessCostsTimeAndRunsAreDeterministic) {
    auto run = [] {
        Machine pc;
        pc.biosSetMode(0x13);
        for (int i = 0; i < 1000; ++i) pc.writeByte(0xA000, static_cast<uint16_t>(i), static_cast<uint8_t>(i));
        Picos afterWrites = pc.now();
        for (int i = 0; i < 100; ++i) waitRetrace(pc);
        return std::pair(afterWrites, pc.now());
    };
    auto [writes, total] = run();
    EXPECT_GT(writes, 1000 * Picos{1});
    EXPECT_EQ(run(), std::pair(writes, total));
}

TEST(Machine, HaltLimitStopsAPollThatWouldNeverEnd) {
    Machine pc;
    pc.haltAt(kPicosPerSecond);
    EXPECT_THROW(
        {
            for (;;) pc.in(0x3DA);
        },
        MachineHalted);
    EXPECT_LE(pc.now(), kPicosPerSecond + pc.profile().portAccess);
}

}  // namespace
}  // namespace retrace

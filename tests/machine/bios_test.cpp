// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "machine/machine.hpp"
#include "helpers/video_ops.hpp"

namespace retrace {
namespace {

// One refresh takes 800 dot clocks a line times 449 lines, 359,200 in all, of the 25.175 MHz dot
// clock.
constexpr double kRefreshHz = 25'175'000.0 / (800.0 * 449.0);  // 70.086
constexpr double kTickHz = 1193182.0 / 65536.0;                 // 18.2065

TEST(Clock, RefreshesAndTicksFollowEmulatedTime) {
    Machine pc;
    pc.biosSetMode(0x13);
    Picos start = pc.now();
    uint64_t refreshesAtStart = pc.refreshes();
    uint32_t ticksAtStart = pc.tickCount();
    delayCentiseconds(pc, 1000);  // 183 tick changes
    double seconds = static_cast<double>(pc.now() - start) / kPicosPerSecond;
    EXPECT_EQ(pc.tickCount() - ticksAtStart, 183u);
    // The first change can come at any moment up to one tick after the start, so 183 changes take
    // between 182 and 183 tick periods, about 10.0 to 10.05 s; hence the tolerance of one period.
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
    // The bound lets the 183-change case run, about 10 s of emulated time, and leaves out the
    // 11,927-change cases, about 655 s each.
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
    // The count runs from 0 to 1800AFh, 1,573,040 ticks a day, so this starts it at 1800AEh.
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

// The context is the probe itself, so it must stay in place while the vector leads here. A call
// adds one entry to both vectors, which keeps them the same length.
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
    // The last call's time plus one tick period, about 54.9 ms, and 1 µs more, so the next tick is
    // due by then. Multiplying before dividing keeps the fraction.
    Picos due = probe.calls.back() + kPicosPerSecond * 65536 / 1193182 + 1'000'000;
    while (pc.now() < due) pc.in(0x61);
    EXPECT_EQ(probe.calls.size(), 10u);
    // The count is held back along with the handler: the deferred tick adds its one inside sti.
    uint32_t countBefore = pc.tickCount();
    pc.sti();
    EXPECT_EQ(probe.calls.size(), 11u);
    EXPECT_EQ(pc.tickCount(), countBefore + 1);

    // The vector put back: ticks go on, the handler is no longer called.
    pc.dosSetVector(0x1C, FarPtr{0xFF53, 0xF000});
    delayCentiseconds(pc, 10);
    EXPECT_EQ(probe.calls.size(), 11u);
}

TEST(Keyboard, BiosBufferHoldsFifteenKeystrokesInOrder) {
    Machine pc;
    // The ring keeps one of its 16 slots free to tell full from empty, so the first 15 of these 20
    // keystrokes stay and the last five are dropped.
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
    // Together the two delays take about 0.66 s, past the key's half second.
    delayCentiseconds(pc, 30);
    EXPECT_TRUE(pc.biosKeyWaiting());
}

}  // namespace
}  // namespace retrace

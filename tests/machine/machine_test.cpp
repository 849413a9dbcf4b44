// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "machine/pc_profiles.hpp"
#include "machine/machine.hpp"
#include "helpers/video_ops.hpp"

namespace retrace {
namespace {

// ---------------------------------------------------------------------------
// Polling: each program runs with skipping on and off. Every access the
// program makes is logged with the time after it and the value it gave; with
// skipping the program makes fewer, but each one it makes must be one the
// polling run made (same time, same value), every change of a value must come
// at the same time, and the program must end the same.

struct Access {
    Picos time;
    // A key for the place and kind of access: the port for an IN, 10000h plus the port for an OUT,
    // and made-up numbers for the rest. Values are compared only between accesses with the same
    // key.
    uint32_t what;
    uint32_t value;
    // Equality takes in the time as well, so an access with the right value at another moment does
    // not match.
    friend bool operator==(const Access&, const Access&) = default;
};

std::ostream& operator<<(std::ostream& os, const Access& a) {
    return os << "{" << a.time << " ps, " << std::hex << a.what << ": " << a.value << std::dec << "}";
}

// Stands between a polling program and the machine and records what the program does. Whatever a
// program does through pc() instead still costs its time but leaves no entry in the trace.
class Probe {
public:
    explicit Probe(Machine& pc) : pc_(pc) {}
    Machine& pc() { return pc_; }
    uint8_t status() { return log(0x3DA, pc_.in(0x3DA)); }
    uint16_t tickWord() { return log(0x46C, pc_.readWord(0x40, 0x6C)); }
    // Has a key of its own, 146Ch, because a byte and a word read at one address give different
    // values; under one key valueChanges would take the switch between them for a change.
    uint8_t tickByte() { return log(0x146C, pc_.readByte(0x40, 0x6C)); }
    // Interrupts stay off between the two halves so that no tick can carry from one to the other.
    // Without that, a count going from 0000FFFFh to 00010000h could read as 0001FFFFh.
    uint32_t tickCount() {  // as readTickCount does it, each access logged
        pc_.cli();
        uint32_t low = tickWord();
        uint32_t high = log(0x46E, pc_.readWord(0x40, 0x6E));
        pc_.sti();
        return high << 16 | low;
    }
    void out(uint16_t port, uint8_t value) {
        pc_.out(port, value);
        log(0x10000u | port, value);
    }
    // The polls inside the wait are not logged, only the moment it ends. The value is a constant
    // 0, so after the first wait it is isSubsequence, not valueChanges, that checks the times. The
    // retrace:: is needed because this method hides the free function's name.
    void waitRetrace() {
        retrace::waitRetrace(pc_);
        log(0x20000, 0u);
    }
    void delay(uint16_t centiseconds) {
        delayCentiseconds(pc_, centiseconds);
        log(0x30000, uint32_t{centiseconds});
    }
    const std::vector<Access>& trace() const { return trace_; }

private:
    // The caller's read is an argument and so is finished before this body runs, which makes now()
    // the time after the access.
    template <typename T>
    T log(uint32_t what, T value) {
        trace_.push_back({pc_.now(), what, static_cast<uint32_t>(value)});
        return value;
    }
    Machine& pc_;
    std::vector<Access> trace_;
};

// The first access of each run of equal values at one place.
std::vector<Access> valueChanges(const std::vector<Access>& trace) {
    std::vector<Access> out;
    std::map<uint32_t, uint32_t> last;
    for (const Access& a : trace) {
        auto it = last.find(a.what);
        // Runs are tracked for each key apart, so accesses elsewhere do not break one. Status
        // reads of 0, 0, 8, 8, 0 keep the first, third and fifth, with tick reads in between or
        // not.
        if (it == last.end() || it->second != a.value) out.push_back(a);
        last[a.what] = a.value;
    }
    return out;
}

// Walks the whole trace once and takes the earliest match for each entry of the part. Order
// counts, gaps in the whole do not, and an empty part passes.
bool isSubsequence(const std::vector<Access>& part, const std::vector<Access>& whole) {
    size_t j = 0;
    for (const Access& a : whole)
        if (j < part.size() && part[j] == a) ++j;
    return j == part.size();
}

struct PollCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table must capture nothing. What it returns
    // is compared between the two runs.
    uint64_t (*program)(Probe&);
    bool skips;  // skipping must leave out most of the accesses
};

// Makes the test framework print a case by its name rather than as raw bytes.
void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

class Polling : public ::testing::TestWithParam<PollCase> {};

// On the PC whose work takes no time and on one where it does (the work the
// cases report between their reads then spaces the polls).
TEST_P(Polling, SkippingGivesTheSameValuesAtTheSameTimes) {
    const PollCase& c = GetParam();
    struct Run {
        std::vector<Access> trace;
        uint64_t result;
        Picos end;
        uint64_t refreshes;
        uint32_t ticks;
    };
    for (const char* name : {"instant", "386sx-16", "dosbox:3000"}) {
        // Builds a new machine and probe each time, so the skipping flag is the one thing that
        // differs between the two runs.
        auto run = [&](bool skipping) {
            Machine pc(*pcProfile(name));
            pc.biosSetMode(0x13);
            pc.setPollSkipping(skipping);
            Probe probe(pc);
            uint64_t result = c.program(probe);
            return Run{probe.trace(), result, pc.now(), pc.refreshes(), pc.tickCount()};
        };
        const Run polled = run(false);
        const Run skipped = run(true);
        EXPECT_EQ(skipped.result, polled.result) << name;
        EXPECT_EQ(skipped.end, polled.end) << name;
        EXPECT_EQ(skipped.refreshes, polled.refreshes) << name;
        EXPECT_EQ(skipped.ticks, polled.ticks) << name;
        // This and the next check cover both directions: here no change of a value may be missed
        // or come late, there no access may appear that the polling run did not make.
        EXPECT_EQ(valueChanges(skipped.trace), valueChanges(polled.trace)) << name;
        EXPECT_TRUE(isSubsequence(skipped.trace, polled.trace)) << name << ": an access no polling run makes";
        // Reads a microsecond apart (DOSBox's I/O delay) meet more status changes: fewer are skipped.
        if (c.skips) {
            // The skipping run must make fewer than a fifth of the polling run's accesses, or
            // fewer than a third on dosbox:3000.
            EXPECT_LT(skipped.trace.size() * (std::string(name) == "dosbox:3000" ? 3 : 5), polled.trace.size())
                << name << ": polls are skipped";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loops, Polling,
    ::testing::Values(
        PollCase{"the show's retrace wait with work between, then its delay",
                 [](Probe& p) -> uint64_t {
                     // Each wait leaves a single entry and the OUTs are never left out, so this
                     // case cannot show a drop in accesses and checks times and results only. At
                     // 0.6 µs a write, 150 writes take 90 µs against a retrace of two lines, about
                     // 64 µs; a shorter gap would let the next wait end at once in the same
                     // retrace.
                     for (int i = 0; i < 5; ++i) {
                         p.waitRetrace();
                         for (int k = 0; k < 150; ++k) p.out(0x80, static_cast<uint8_t>(k));  // outlasts the retrace
                     }
                     p.delay(20);
                     return p.pc().tickCount();
                 },
                 false},
        PollCase{"a retrace wait written out",
                 [](Probe& p) -> uint64_t {
                     for (int i = 0; i < 5; ++i) {
                         while ((p.status() & 0x08) == 0) {
                         }
                         // Waits for the retrace to end as well. Otherwise the next round would
                         // find bit 3 still set and count the same retrace again.
                         while (p.status() & 0x08) {
                         }
                     }
                     return 0;
                 },
                 true},
        PollCase{"a tick wait written out",
                 [](Probe& p) -> uint64_t {
                     uint32_t reference = p.tickCount();
                     for (int i = 0; i < 3; ++i) {
                         uint32_t reading;
                         do {
                             // One reading is two logged reads between cli and sti, so the
                             // repeated pattern to be skipped is longer than a single access.
                             reading = p.tickCount();
                         } while (reading == reference);
                         reference = reading;
                     }
                     return reference;
                 },
                 true},
        PollCase{"two back-to-back tick reads",
                 [](Probe& p) -> uint64_t {
                     // Two equal reads in a row are not yet a wait: both must be made and charged.
                     // The OUT after them logs the time they led to.
                     uint64_t a = p.tickWord();
                     uint64_t b = p.tickWord();
                     p.out(0x80, 0);
                     return a << 16 | b;
                 },
                 false},
        PollCase{"the status then the tick count, counting retraces over four ticks",
                 [](Probe& p) -> uint64_t {
                     uint64_t retraces = 0;
                     uint8_t last = 0;
                     uint16_t start = p.tickWord();
                     // The loop reads two places in turn, so a skip may go no further than the
                     // first change of either one. Four changes span three to four tick periods,
                     // or some 11 to 15 refreshes, and a retrace stepped over would lower the
                     // count returned.
                     for (int changes = 0; changes < 4;) {
                         uint8_t status = p.status();
                         // Counts only the step of bit 3 from clear to set, so a retrace seen by
                         // many reads counts once.
                         if ((status & 0x08) && !(last & 0x08)) ++retraces;
                         last = status;
                         uint16_t now = p.tickWord();
                         if (now != start) {
                             ++changes;
                             start = now;
                         }
                     }
                     return retraces;
                 },
                 true},
        PollCase{"display enable edges",
                 [](Probe& p) -> uint64_t {
                     // Bit 0 goes down and up again within each displayed line of about 32 µs, so
                     // the runs of equal reads are short. The case checks the times of the edges
                     // and sets no bound on the accesses left.
                     for (int i = 0; i < 40; ++i) {
                         while (p.status() & 0x01) {
                         }
                         while ((p.status() & 0x01) == 0) {
                         }
                     }
                     return 0;
                 },
                 false},
        PollCase{"the status between DAC writes",
                 [](Probe& p) -> uint64_t {
                     uint64_t sum = 0;
                     for (int i = 0; i < 3000; ++i) {
                         p.out(0x3C8, static_cast<uint8_t>(i));
                         for (int k = 0; k < 3; ++k) p.out(0x3C9, static_cast<uint8_t>(i + k));
                         // A single read between writes is no poll. Summing the values puts every
                         // one of the 3000 reads into the result.
                         sum += p.status();
                     }
                     return sum;
                 },
                 false},
        PollCase{"a tick wait and a retrace wait with work between their reads",
                 [](Probe& p) -> uint64_t {
                     uint32_t reference = p.tickCount();
                     for (int i = 0; i < 3; ++i) {
                         uint32_t reading;
                         do {
                             // The work reported between reads spaces them further apart on the
                             // PCs that charge for it, and a skip must account for that time too.
                             // The loops further down do the same with the status.
                             p.pc().work(Work::ComposeWord, 3);
                             reading = p.tickCount();
                         } while (reading == reference);
                         reference = reading;
                     }
                     for (int i = 0; i < 5; ++i) {
                         while ((p.status() & 0x08) == 0) p.pc().work(Work::Pass);
                         while (p.status() & 0x08) p.pc().work(Work::Pass);
                     }
                     return reference;
                 },
                 true},
        PollCase{"the tick count's low byte",
                 [](Probe& p) -> uint64_t {
                     for (int i = 0; i < 3; ++i) {
                         // Only equality with the starting byte matters, so the wait still ends
                         // when the byte goes from FFh to 0.
                         uint8_t start = p.tickByte();
                         while (p.tickByte() == start) {
                         }
                     }
                     return p.pc().tickCount();
                 },
                 true}),
    [](const auto& param) { return std::to_string(param.index); });

TEST(Polling, RetraceWaitReadsFromTheStatusAsAWrittenOutLoopDoes) {
    // The show's wait jumps straight to the retrace: the same end as reading
    // 3DAh one read at a time from any phase of the refresh.
    for (int offset = 0; offset < 40; ++offset) {
        Machine fast, slow;
        for (Machine* pc : {&fast, &slow}) {
            pc->biosSetMode(0x13);
            // The lead-in is the same on both machines, so they reach the wait at the same moment.
            // It grows by 37 writes with each offset, and skipping is turned on for one of them
            // only afterwards.
            pc->setPollSkipping(false);
            for (int k = 0; k < offset * 37; ++k) pc->out(0x80, 0);  // start anywhere in the refresh
        }
        fast.setPollSkipping(true);
        waitRetrace(fast);
        while ((slow.in(0x3DA) & 0x08) == 0) {
        }
        ASSERT_EQ(fast.now(), slow.now()) << offset;
    }
}

// ---------------------------------------------------------------------------
// Block writes and reads against their byte loops, with the beam drawing every
// line, the timer interrupt running a handler and refreshes watched.

struct TickLog {
    Machine* pc = nullptr;
    std::vector<Picos> calls;
};

// The context is the TickLog, which must outlive the vector's use. The OUT below lengthens the
// interrupt, so a block copy has to let it push back the bytes that follow, as it does in a byte
// loop.
void logTick(void* context) {
    auto* log = static_cast<TickLog*>(context);
    log->calls.push_back(log->pc->now());
    log->pc->out(0x61, static_cast<uint8_t>(log->calls.size() & 3));  // the handler's own accesses cost time
}

// Keeps the whole picture of each finished refresh, in order, so a single pixel drawn at the wrong
// moment shows up as a difference.
struct FrameHashes final : MachineObserver {
    std::vector<std::vector<uint32_t>> frames;
    void refreshFinished(const Frame& frame) override { frames.push_back(frame.picture()); }
};

struct BlockCase {
    const char* name;
    uint8_t mode;
    uint16_t segment;
    uint16_t offset;
    uint32_t count;
    // Applies to the source as well as to the destination: both move by this many bytes after each
    // one copied, downwards when it is negative.
    int32_t stride;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockWrite : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockWrite, IsTheByteLoop) {
    const BlockCase& c = GetParam();
    // Room for the whole walk through the source. A column of 200 at stride 320 gets 64,001 bytes;
    // a row of 320 at stride -1 gets 321, starts at data[320] and ends at data[1].
    std::vector<uint8_t> data(static_cast<size_t>(c.count) * static_cast<size_t>(std::abs(c.stride)) + 1);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    const uint8_t* first = c.stride < 0 ? &data[data.size() - 1] : data.data();
    struct Run {
        Picos end;
        std::vector<Picos> ticks;
        std::vector<std::vector<uint32_t>> frames;
        std::vector<uint8_t> screen;
        std::array<uint8_t, 0x10000> plane2;
    };
    auto run = [&](bool block) {
        Machine pc;
        TickLog ticks{&pc, {}};
        FrameHashes frames;
        pc.biosSetMode(c.mode);
        pc.dosSetVector(0x1C, pc.nativeHandlerAddress(&logTick, &ticks));
        pc.setObserver(&frames);
        // The OUTs before the three copies number 77, 1077 and 2077, which puts each copy at a
        // different point of the beam's path.
        for (int i = 0; i < 3; ++i) {  // start mid-refresh, three times over
            for (int k = 0; k < 1000 * i + 77; ++k) pc.out(0x80, 0);
            if (block) {
                pc.writeBytes(c.segment, c.offset, first, c.count, c.stride);
            } else {
                // The cast below wraps the offset at 16 bits within the segment, and the block
                // write must do the same: from FFF0h, 16 bytes go up to FFFFh and the next lands
                // at offset 0.
                for (uint32_t k = 0; k < c.count; ++k)
                    pc.writeByte(c.segment, static_cast<uint16_t>(c.offset + static_cast<int64_t>(k) * c.stride),
                                 first[static_cast<int64_t>(k) * c.stride]);
            }
        }
        delayCentiseconds(pc, 2);
        // The observer is declared after the machine and so is destroyed first; it must be taken
        // off before this scope ends.
        pc.setObserver(nullptr);
        return Run{pc.now(), ticks.calls, frames.frames, pc.screenBytes(), pc.plane(2)};
    };
    const Run bytes = run(false);
    const Run block = run(true);
    EXPECT_EQ(block.end, bytes.end);
    EXPECT_EQ(block.ticks, bytes.ticks);
    EXPECT_EQ(block.screen, bytes.screen);
    EXPECT_TRUE(block.plane2 == bytes.plane2);
    // Equal lengths come first because the loop indexes both lists. Pictures are compared inside
    // ASSERT_TRUE, which keeps a failure from printing them whole.
    ASSERT_EQ(block.frames.size(), bytes.frames.size());
    for (size_t i = 0; i < bytes.frames.size(); ++i) ASSERT_TRUE(block.frames[i] == bytes.frames[i]) << "refresh " << i;
    EXPECT_FALSE(bytes.ticks.empty()) << "a tick falls inside the copies";
}

// The case past the window starts at linear AFFF0h + FFF0h = BFFE0h, outside the 64 KB at A0000h.
// After 16 bytes the offset wraps and the next 16 land on AFFF0h to AFFFFh, inside it; the last 32
// go beyond its end again.
INSTANTIATE_TEST_SUITE_P(
    Copies, BlockWrite,
    ::testing::Values(BlockCase{"whole picture", 0x13, 0xA000, 0, 64000, 1},
                      BlockCase{"band", 0x13, 0xA000, 158 * 320, 11152, 1},
                      BlockCase{"row right to left", 0x13, 0xA000, 120 * 320 + 319, 320, -1},
                      BlockCase{"column", 0x13, 0xA000, 17, 200, 320},
                      BlockCase{"unaligned run", 0x13, 0xA000, 3, 4097, 1},
                      BlockCase{"across the 16-bit wrap", 0x13, 0xA000, 0xFFF0, 64, 1},
                      BlockCase{"past the window into nothing", 0x13, 0xAFFF, 0xFFF0, 64, 1},
                      BlockCase{"text screen", 0x03, 0xB800, 0, 4000, 1},
                      BlockCase{"low memory, not video", 0x13, 0x0000, 0x4F0, 16, 1}),
    [](const auto& param) { return std::to_string(param.index); });

TEST(BlockWrite, StopsWhereTheByteLoopIsHalted) {
    std::vector<uint8_t> data(64000, 9);
    auto run = [&](bool block) {
        Machine pc;
        pc.biosSetMode(0x13);
        // At 200 ns a byte, 5 ms is 25,000 bytes. The odd 123 ps keep the limit from falling
        // exactly on a byte's end.
        pc.haltAt(pc.now() + 5'000'000'123);  // about 25000 bytes in
        try {
            if (block) pc.writeBytes(0xA000, 0, data.data(), 64000);
            else
                for (uint16_t i = 0; i < 64000; ++i) pc.writeByte(0xA000, i, data[i]);
        } catch (const MachineHalted&) {
        }
        return std::pair(pc.now(), pc.screenBytes());
    };
    auto bytes = run(false);
    EXPECT_EQ(run(true), bytes);
    // The two bounds show that the halt fell in the middle of the copy, so equal results are not
    // just two full or two empty screens.
    EXPECT_GT(std::count(bytes.second.begin(), bytes.second.end(), 9), 20000);
    EXPECT_LT(std::count(bytes.second.begin(), bytes.second.end(), 9), 30000);
}

// DAC data writes in blocks that start mid-refresh and mid-colour, over a
// picture that shows every colour, long enough for ticks to fall inside.
TEST(BlockPortWrite, IsTheOutLoop) {
    // One byte more than the 256 colours of three components, so a full pass ends with one
    // component of a further colour written.
    std::vector<uint8_t> data(3 * 256 + 1);
    auto run = [&](bool block) {
        Machine pc;
        TickLog ticks{&pc, {}};
        FrameHashes frames;
        pc.biosSetMode(0x13);
        // Gives each of the 256 colours 250 pixels in a row, 64,000 in all, so a change to any DAC
        // entry can be seen on the screen.
        for (uint32_t i = 0; i < 64000; ++i) pc.writeByte(0xA000, static_cast<uint16_t>(i), static_cast<uint8_t>(i / 250));
        pc.dosSetVector(0x1C, pc.nativeHandlerAddress(&logTick, &ticks));
        pc.setObserver(&frames);
        for (int pass = 0; pass < 160; ++pass) {
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 5 + pass * 3);
            for (int k = 0; k < pass * 13 % 700; ++k) pc.out(0x80, 0);
            pc.out(0x3C8, static_cast<uint8_t>(pass));
            // Every third pass writes 769 bytes. The others write 100 plus the pass number: pass 1
            // sends 101 bytes, which is 33 colours and two components of the next.
            const uint32_t count = pass % 3 == 0 ? static_cast<uint32_t>(data.size()) : 100u + static_cast<uint32_t>(pass);
            if (block) pc.outBytes(0x3C9, data.data(), count);
            else
                for (uint32_t i = 0; i < count; ++i) pc.out(0x3C9, data[i]);
        }
        const uint8_t speaker[] = {1, 3, 0, 2};
        if (block) pc.outBytes(0x61, speaker, 4);
        else
            for (const uint8_t v : speaker) pc.out(0x61, v);
        delayCentiseconds(pc, 2);
        pc.setObserver(nullptr);
        return std::tuple(pc.now(), ticks.calls, frames.frames, pc.dac(), pc.in(0x3C8), pc.in(0x61));
    };
    const auto outs = run(false);
    EXPECT_TRUE(run(true) == outs);
    // The delay at the end waits for one tick by itself, so it takes a second one to show that a
    // tick came during the writes.
    EXPECT_GT(std::get<1>(outs).size(), 1u) << "ticks fall inside the writes";
}

TEST(BlockRead, IsTheByteLoop) {
    auto run = [](bool block) {
        Machine pc;  // text mode: the font plane
        TickLog ticks{&pc, {}};
        pc.dosSetVector(0x1C, pc.nativeHandlerAddress(&logTick, &ticks));
        std::vector<uint8_t> font(kFontPlaneBytes * 40);
        // The registers are set before the reads and put back after them in both runs, so the time
        // of these accesses is part of the comparison.
        programRegisterPairs(pc, fontPlaneOpen);
        for (size_t pass = 0; pass < 40; ++pass) {  // 40 x 8192 bytes span a tick
            uint8_t* out = &font[pass * kFontPlaneBytes];
            if (block) pc.readBytes(0xA000, 0, out, kFontPlaneBytes);
            else
                for (uint16_t i = 0; i < kFontPlaneBytes; ++i) out[i] = pc.readByte(0xA000, i);
        }
        programRegisterPairs(pc, fontPlaneClose);
        return std::tuple(pc.now(), ticks.calls, font);
    };
    auto bytes = run(false);
    EXPECT_EQ(run(true), bytes);
    // No delay follows the reads here, so any tick logged came while the accesses were being made.
    EXPECT_FALSE(std::get<1>(bytes).empty());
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
    // A second run on a new machine must give the very same times, to the picosecond.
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
    // The limit may be passed by the one access under way when it is reached, and by no more.
    EXPECT_LE(pc.now(), kPicosPerSecond + pc.profile().portAccess);
}


// DOS at its prompt after the program: idling goes from event to event and
// gives what a loop of reads of 3DAh gives: the same refreshes (each told
// once, the same pictures), ticks and keys, and it stops at a halt.
TEST(Machine, IdlingAtThePromptIsAPollingLoopInOneStepAnEvent) {
    struct Log : MachineObserver {
        std::vector<std::pair<uint64_t, std::vector<uint32_t>>> frames;
        void refreshFinished(const Frame& f) override { frames.emplace_back(f.number, f.picture()); }
    };
    constexpr Picos kUntil = 2 * kPicosPerSecond;
    auto run = [](bool idle, Log& log) {
        // Held by pointer so that the machine can be handed back and examined after its run
        // without being moved.
        auto pc = std::make_unique<Machine>();
        pc->bootToDos("RETRACE");
        pc->scheduleKey(kPicosPerSecond / 2, {'a', 0x1E});
        pc->setObserver(&log);
        // Starting up may itself take emulated time, so the two seconds are counted from here.
        const Picos from = pc->now();
        if (idle) {
            while (pc->now() < from + kUntil) pc->idleRefresh(from + kUntil);
        } else {
            while (pc->now() < from + kUntil) pc->in(0x3DA);
        }
        pc->setObserver(nullptr);
        return pc;
    };
    Log idled, polled;
    const auto a = run(true, idled);
    const auto b = run(false, polled);
    EXPECT_EQ(a->refreshes(), b->refreshes());
    EXPECT_EQ(a->tickCount(), b->tickCount());
    // Nothing in either loop reads the keyboard, so the key scheduled for half a second is still
    // queued at the end.
    EXPECT_EQ(a->keysWaiting(), 1u);
    EXPECT_EQ(b->keysWaiting(), 1u);
    ASSERT_EQ(idled.frames.size(), polled.frames.size());
    // Two seconds at about 70.09 Hz make some 140 refreshes; the bound rules out a run that
    // matches only because little was drawn.
    EXPECT_GT(idled.frames.size(), 130u);
    for (size_t i = 0; i < idled.frames.size(); ++i) {
        ASSERT_EQ(idled.frames[i].first, polled.frames[i].first);
        ASSERT_TRUE(idled.frames[i].second == polled.frames[i].second) << "refresh " << idled.frames[i].first;
    }

    Machine halted;
    halted.haltAt(kPicosPerSecond);
    EXPECT_THROW(
        {
            for (;;) halted.idleRefresh(kEndOfTime);
        },
        MachineHalted);
    // Idling is given no allowance of one access, unlike the polling loop: its step must end at
    // the halt time or before it.
    EXPECT_LE(halted.now(), kPicosPerSecond);
}

}  // namespace
}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated PC: one clock and the dispatch of every access to the device
// that answers it. The devices sit beside this file, one each:
//   vga_dac            DAC (3C7h-3C9h)
//   vga_sequencer_gc   sequencer and graphics controller (3C4h/3C5h, 3CEh/3CFh), the planes
//   vga_render         the beam, input status 1 (3DAh) and the scanlines
//   bios               mode sets, ROM fonts, the timer tick and the keyboard buffer
//   dos                vectors, standard output, exit
//   pit_speaker        PIT channel 2 (42h, 43h) and port 61h
//
// Time: one monotonic counter in picoseconds. Refreshes, the retrace window
// and the BIOS tick are derived from it with exact integer arithmetic.
// Every access the show makes costs the time of the TimingProfile, and the
// show charges its own work between accesses through work() (instructions
// of the real-mode build, machine/work_counts.hpp). A polling loop whose reads repeat is skipped by
// jumping the clock over passes that provably read the same (docs/machine.md).
//
// Memory map seen by the show:
//   0000:0000-04FF  interrupt vectors and BIOS data area (RAM)
//   A000:0000-BFFF  VGA memory window, decoded by sequencer/graphics registers
//   C000:0000-FFFF  video BIOS ROM (ROM fonts, see rom_fonts.hpp)
//   F000:0000-FFFF  system BIOS ROM (the default INT 1Ch handler: an IRET)
// Anything else reads 0 and ignores writes.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/block_bounds.hpp"
#include "machine/clock.hpp"
#include "machine/far_bytes.hpp"
#include "machine/far_ptr.hpp"
#include "machine/pit_speaker.hpp"
#include "machine/show_machine.hpp"
#include "machine/vga_dac.hpp"
#include "machine/vga_render.hpp"
#include "machine/vga_sequencer_gc.hpp"
#include "machine/work_counts.hpp"

namespace retrace {

// The PC the show runs on: the cost of each kind of machine access and of
// the show's own work between them. The named PCs (machine/pc_profiles.hpp)
// fill it; a default-constructed profile is `instant`: the access costs of a
// 486 with an ISA VGA card and no time for the work.
// Sources: ISA I/O cycles take about 0.5-1 us with wait states; byte writes
// to ISA video memory run at about 4-6 MB/s; BIOS calls take microseconds,
// a mode set clears and reprograms the card in milliseconds.
struct TimingProfile {
    Picos portAccess = 600'000;             // 0.6 us per IN or OUT
    Picos videoMemoryByte = 200'000;        // 0.2 us per byte at A000h/B800h
    Picos memoryAccess = 50'000;            // 50 ns per BIOS data area / ROM access
    Picos interruptFlag = 20'000;           // 20 ns for CLI or STI
    Picos biosCall = 5'000'000;             // 5 us for INT 16h, INT 21h, INT 10h 1130h
    Picos modeSet = 8'000'000'000;          // 8 ms for INT 10h 00h
    Picos tickInterrupt = 8'000'000;        // 8 us for the BIOS INT 08h work around INT 1Ch
    // The show's own work: the time of one instruction of the real-mode
    // build (machine/work_counts.hpp counts them), in femtoseconds so that
    // DOSBox's 1/N ms a cycle is exact enough. 0: the work takes no time.
    int64_t instructionFemtos = 0;
    // An IN or OUT as port reads and writes apart (DOSBox charges them
    // differently); 0: both cost portAccess.
    Picos portRead = 0;
    Picos portWrite = 0;
    // Four bytes of video memory in an upward block copy, which the DOS
    // program makes four at a time (REP MOVSD); 0: four bytes' cost. Where
    // video memory runs at the CPU's speed (DOSBox) that is one instruction;
    // a card on the ISA or local bus takes each byte in its own time.
    Picos videoMemoryDword = 0;
};

inline constexpr int64_t kTicksPerMidnight = 0x1800B0;


// Front ends watch the machine through this; every call comes from the
// thread that runs the show.
class MachineObserver {
public:
    virtual ~MachineObserver() = default;
    // After every refresh; the front end may pace, present or feed keys here.
    virtual void refreshFinished(const Frame& frame) = 0;
};

// Thrown by a machine access when the front end's run limit is reached; it
// unwinds the show to the front end that started it. Never thrown otherwise.
struct MachineHalted {};

class Machine {
public:
    explicit Machine(TimingProfile profile = {});
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // ---- what the show uses (ShowMachine, machine/show_machine.hpp) ----------
    // The DAC's ports, which the palette work uses on every refresh, take
    // the short way here; every other port goes through the dispatch.
    [[gnu::always_inline]] uint8_t in(uint16_t port) {
        if (port != kDacDataPort) return inPort(port);
        beginAccess();
        impure();  // the read index moves on
        const uint8_t value = dac_.read(port);
        spend(readCost_);
        return value;
    }
    [[gnu::always_inline]] void out(uint16_t port, uint8_t value) {
        if (port < kDacReadIndexPort || port > kDacDataPort) {
            outPort(port, value);
            return;
        }
        beginAccess();
        impure();
        if (dac_.writeTakesColour(port)) {
            render_.catchUp(now_);
            dac_.write(port, value);
            render_.changed();
        } else {
            dac_.write(port, value);
        }
        spend(writeCost_);
    }
    uint8_t readByte(uint16_t segment, uint16_t offset);
    void writeByte(uint16_t segment, uint16_t offset, uint8_t value);
    uint16_t readWord(uint16_t segment, uint16_t offset);  // one access, low byte first
    void writeWord(uint16_t segment, uint16_t offset, uint16_t value);
    void cli() {
        beginAccess();
        interruptsEnabled_ = false;
        updateNextEvent();
        if (pollSkipping_) recordPure(kPollCli, 0);
        spend(profile_.interruptFlag);
    }
    void sti() {
        beginAccess();
        interruptsEnabled_ = true;
        if (!inInterrupt_ && nextTickDue_ <= now_) runDueTicks();
        updateNextEvent();
        if (pollSkipping_) recordPure(kPollSti, 0);
        spend(profile_.interruptFlag);
    }
    // Block forms of a writeByte or readByte loop: byte i at offset + i * stride
    // (16-bit wrap), from or to data[i * stride]. The same accesses, values,
    // costs, interrupts and picture as the loop; done as host copies between
    // the moments at which anything could tell the difference.
    void writeBytes(uint16_t segment, uint16_t offset, const uint8_t* data, uint32_t count, int32_t stride = 1);
    // The same from an image block (FarBytes::span): byte i from index
    // start + i * stride of the block; the copy stops at the block's bounds.
    void writeBytes(uint16_t segment, uint16_t offset, FarSpan source, uint32_t count, int32_t stride = 1) {
        count = bytesWithin(source.size, source.start, count, stride);
        if (count != 0) writeBytes(segment, offset, source.block + source.start, count, stride);
    }
    void readBytes(uint16_t segment, uint16_t offset, uint8_t* data, uint32_t count);
    // A loop of out(port, data[i]): the same times and effects, as one host
    // loop between the moments at which anything could tell.
    void outBytes(uint16_t port, const uint8_t* data, uint32_t count);
    // A loop of in(3DAh) until (value & mask) == want; gives that value. The
    // reads that cannot match and meet no event are passed over in one step.
    uint8_t pollStatusUntil(uint8_t mask, uint8_t want);
    // The show's own work since the last access: `count` of a kind, which
    // costs kWorkSixteenths / 16 instructions of the real-mode build each, at the profile's
    // instruction time.
    // The show counts what its loops did for it (a machine of the real PC
    // does not charge work, and its show does not count).
    static constexpr bool kChargesWork = true;
    void work(Work kind, uint32_t count = 1) {
        const uint64_t sixteenths = uint64_t{kWorkSixteenths[static_cast<int>(kind)]} * count;
        workDone_ += sixteenths;
        if (workTrace_ != nullptr) workCounts_[static_cast<int>(kind)] += count;
        if (profile_.instructionFemtos != 0) spendWork(sixteenths);
    }

    // INT 10h
    void biosSetMode(uint8_t mode);                 // function 00h: 13h or 03h
    FarPtr biosFontAddress(uint8_t selector);       // function 1130h, BH = selector
    // INT 16h
    bool biosKeyWaiting();                          // function 01h
    Keystroke biosReadKey();                        // function 00h
    // INT 21h
    FarPtr dosGetVector(uint8_t vector);            // function 35h
    void dosSetVector(uint8_t vector, FarPtr address);  // function 25h
    void dosPutChar(uint8_t character);             // function 02h
    void dosExit(uint8_t code);                     // function 4Ch

    // Registers a host routine and gives the far address it stands at.
    // Up to four; done before the show runs.
    FarPtr nativeHandlerAddress(NativeHandler handler, void* context);

    // ---- what the front ends use --------------------------------------------
    void setObserver(MachineObserver* observer) { observer_ = observer; }
    // Which refreshes are drawn; Every unless told otherwise. Set it, the run
    // limits with it, before the run: a refresh's drawing is decided as it starts.
    void setPictureDemand(PictureDemand demand);
    // The screen DOS leaves: mode 03h, the prompt, the typed command, a new line.
    void bootToDos(std::string_view command);
    void scheduleKey(Picos at, Keystroke key);      // into the BIOS buffer at emulated time
    void pushKey(Keystroke key);                    // into the BIOS buffer now
    void haltAt(Picos time);
    // A seek: the refreshes that end before t run without being drawn
    // (nobody sees them); those that end at t or later are drawn as the
    // picture demand says. Before the run, or later in it.
    void showFrom(Picos t) { render_.showFrom(t); }
    void setPassLimit(uint64_t passes);
    void requestHalt() { haltRequested_.store(true); }   // from any thread
    void countPass();                               // the driver marks each main-loop pass
    // After the program ends the screen stays as it left it: lets the
    // refresh in progress and one whole refresh after it pass, so that
    // lastFrame() shows the final screen.
    void idleOneRefresh();
    // After the program ends DOS waits at its prompt: the clock runs on with
    // no access of a program's, to the end of the refresh in progress or to
    // `until` if that comes first, in one step from one event (a tick, a key,
    // a refresh's end) to the next. Throws MachineHalted as an access does.
    void idleRefresh(Picos until);

    Picos now() const { return now_; }
    double seconds() const { return static_cast<double>(now_) / kPicosPerSecond; }
    uint64_t refreshes() const { return render_.refreshes(); }
    // When the refresh finished last ended (during refreshFinished: the one just finished).
    Picos lastRefreshEnd() const { return lastRefreshEnd_; }
    uint64_t passes() const { return passes_; }
    uint32_t tickCount() const;                     // 0040:006Ch
    uint64_t ticksSinceBoot() const { return ticksRun_; }
    bool exited() const { return exited_; }
    uint8_t exitCode() const { return exitCode_; }
    const std::string& standardOutput() const { return stdout_; }
    uint8_t mode() const { return mode_; }
    // Its pixels are current only for refreshes the picture demand draws.
    const Frame& lastFrame() const { return render_.lastFrame(); }
    bool interruptsEnabled() const { return interruptsEnabled_; }

    // Inspection without cost, for tests, state dumps and front ends.
    std::array<uint8_t, 768> dac() const { return dac_.components(); }
    void setDacColour(uint8_t index, uint8_t r, uint8_t g, uint8_t b);
    void setTickCount(uint32_t count);              // the BIOS count, as if set at start-up
    // Poll skipping is on by default; off, every poll is run one by one.
    void setPollSkipping(bool on);
    uint8_t sequencer(uint8_t index) const { return vga_.sequencer(index); }
    uint8_t graphics(uint8_t index) const { return vga_.graphics(index); }
    const std::array<uint8_t, 0x10000>& plane(int n) const { return vga_.planes()[n & 3]; }
    uint8_t peek(uint32_t linear) const;            // memory as the show would read it, no side effects
    std::vector<uint8_t> screenBytes() const;       // 64000 bytes at A000h (13h) or 4000 at B800h (03h)
    std::array<std::string, 25> textRows() const;   // text rows, code page 437 decoded to UTF-8
    const std::vector<SpeakerEvent>& speakerEvents() const { return speaker_.events(); }
    std::vector<SpeakerEvent> takeSpeakerEvents() { return speaker_.takeEvents(); }  // for streaming hosts
    const std::vector<SpeakerChange>& speakerChanges() const { return speaker_.changes(); }
    size_t keysWaiting() const;
    const TimingProfile& profile() const { return profile_; }
    bool displayBlanked() const { return vga_.blanked(); }
    // Instructions charged as work so far, in sixteenths (kWorkScale).
    uint64_t workDone() const { return workDone_; }
    // For the model's tests: each retrace wait and keyboard test appends
    // (true for a keyboard test, workDone() at its start).
    struct WorkMark {
        bool keyTest;
        uint64_t work;
        std::array<uint32_t, kWorkKinds> counts{};  // of each kind of work so far
    };
    void setWorkTrace(std::vector<WorkMark>* trace) { workTrace_ = trace; }

    using DisplayTiming = VgaRender::DisplayTiming;
    static constexpr DisplayTiming kMode13Timing = VgaRender::kMode13Timing;
    static constexpr DisplayTiming kMode03Timing = VgaRender::kMode03Timing;
    static constexpr int kDisplayedLines = VgaRender::kDisplayedLines;
    static constexpr int kRetraceStartLine = VgaRender::kRetraceStartLine;
    static constexpr int kRetraceEndLine = VgaRender::kRetraceEndLine;
    static constexpr int kCursorBlinkRefreshes = VgaRender::kCursorBlinkRefreshes;
    static constexpr int kCharBlinkRefreshes = VgaRender::kCharBlinkRefreshes;

private:
    // ---- clock and events (machine.cpp)
    // Every access starts here: the run limit, keys and ticks that fell due.
    void beginAccess() {
        if (now_ >= nextEvent_ || haltRequested_.load(std::memory_order_relaxed)) serviceEvents();
    }
    void serviceEvents();
    void updateNextEvent() {
        Picos t = std::min(haltTime_, nextKeyTime());
        if (interruptsEnabled_ && !inInterrupt_) t = std::min(t, nextTickDue_);
        nextEvent_ = t;
    }
    void spend(Picos cost) { advanceTo(now_ + cost); }
    // Each charge to the nearest picosecond on its own, with nothing carried
    // over: the same work costs the same time wherever it falls, so a polling
    // loop that reports work keeps one period and its skip stays exact (the
    // rounding is under a picosecond a charge).
    void spendWork(uint64_t sixteenths) {
        constexpr int64_t kPerPico = 1000 * int64_t{kWorkScale};
        const int64_t parts = static_cast<int64_t>(sixteenths) * profile_.instructionFemtos;
        spend((parts + kPerPico / 2) / kPerPico);
    }
    void advanceTo(Picos target) {
        now_ = target;
        while (now_ >= render_.refreshEnd()) finishRefresh();
    }
    void finishRefresh();
    Picos nextKeyTime() const {
        return nextScheduledKey_ < scheduledKeys_.size() ? scheduledKeys_[nextScheduledKey_].time : kEndOfTime;
    }
    Picos nextEventTime() const;                   // the next tick, key or run limit
    void updateDrawPolicy();
    void powerOn();
    uint64_t bytesBefore(Picos limit) const { return accessesBefore(limit, profile_.videoMemoryByte); }
    // A byte of an upward block copy to or from video memory.
    Picos forwardCopyByte() const {
        return profile_.videoMemoryDword != 0 ? profile_.videoMemoryDword / 4 : profile_.videoMemoryByte;
    }
    uint64_t accessesBefore(Picos limit, Picos cost) const;
    bool decodeVideo(uint16_t segment, uint16_t offset, uint32_t& vgaOffset) const {
        return vga_.decode(((uint32_t{segment} << 4) + offset) & 0xFFFFF, vgaOffset);
    }

    // ---- ports (machine.cpp): every port but the DAC's
    static constexpr uint16_t kDacReadIndexPort = 0x3C7;
    static constexpr uint16_t kDacDataPort = 0x3C9;
    uint8_t inPort(uint16_t port);
    void outPort(uint16_t port, uint8_t value);

    // ---- polling (machine.cpp)
    // The accesses a polling pattern is made of: reads of the status register
    // and of the BIOS data area, which change with time alone, and CLI/STI.
    // Any other access ends a pattern.
    // Keys of the pure accesses: kind in the top byte.
    static constexpr uint32_t kPollStatus = 0x01000000u | 0x3DA;
    static constexpr uint32_t kPollByte = 0x02000000u;
    static constexpr uint32_t kPollWord = 0x03000000u;
    static constexpr uint32_t kPollCli = 0x04000000u;
    static constexpr uint32_t kPollSti = 0x05000000u;
    void impure() { pollCount_ = 0; }
    void recordPure(uint32_t key, uint32_t value) {
        pollRing_[pollHead_] = {key, value, now_};
        pollHead_ = (pollHead_ + 1) & (kPollRing - 1);
        if (pollCount_ < kPollRing) ++pollCount_;
    }
    bool skipRepeats(uint32_t key, uint32_t value);

    // ---- BIOS (bios.cpp)
    void runDueTicks();
    void deliverDueKeys();
    Picos tickTime(uint64_t n) const;
    void setModeRegisters(uint8_t mode);
    void loadTextFont();
    void bdaWrite16(uint16_t offset, uint16_t value);
    uint16_t bdaRead16(uint16_t offset) const;
    bool keyBufferPut(Keystroke key);
    void teletype(uint8_t character);

    TimingProfile profile_;
    MachineObserver* observer_ = nullptr;
    uint64_t workDone_ = 0;
    std::vector<WorkMark>* workTrace_ = nullptr;
    std::array<uint32_t, kWorkKinds> workCounts_{};
    Picos readCost_ = 0;          // an IN
    Picos writeCost_ = 0;         // an OUT
    Picos pollWork_ = 0;          // the retrace wait's own instructions a read
    Picos outBytesWork_ = 0;      // outBytes' own instructions a byte
    Picos stridedCopyWork_ = 0;   // a strided copy's own instructions a byte

    Picos now_ = 0;
    Picos lastRefreshEnd_ = 0;
    Picos nextEvent_ = 0;         // beginAccess has work at or after this
    Picos haltTime_ = kEndOfTime;
    uint64_t passLimit_ = UINT64_MAX;
    uint64_t passes_ = 0;
    std::atomic<bool> haltRequested_{false};

    // timer
    uint64_t ticksRun_ = 0;       // ticks whose interrupt has run
    Picos nextTickDue_ = 0;       // when tick ticksRun_ + 1 falls due
    bool interruptsEnabled_ = true;
    bool inInterrupt_ = false;

    // memory
    std::array<uint8_t, 0x500> lowMemory_{};      // vectors + BIOS data area
    std::array<uint8_t, 0x10000> videoRom_{};     // C000h

    // devices
    VgaDac dac_;
    VgaSequencerGc vga_;
    VgaRender render_;
    PitSpeaker speaker_;
    uint8_t mode_ = 3;
    PictureDemand demand_ = PictureDemand::Every;

    // polling: the pure accesses since the last other one, newest at pollHead_ - 1
    struct PollAccess {
        uint32_t key;
        uint32_t value;
        Picos time;
    };
    static constexpr int kMaxPollPeriod = 8;   // accesses in one pass of a polling loop
    static constexpr int kPollPassesSeen = 3;  // identical passes before a skip
    static constexpr int kPollRing = 32;       // a power of two, at least the passes seen
    static_assert(kPollRing >= kMaxPollPeriod * kPollPassesSeen && (kPollRing & (kPollRing - 1)) == 0);
    const PollAccess& pollAt(int back) const { return pollRing_[(pollHead_ - back) & (kPollRing - 1)]; }
    bool pollSkipping_ = true;
    std::array<PollAccess, kPollRing> pollRing_{};
    int pollHead_ = 0;
    int pollCount_ = 0;

    // keyboard
    struct ScheduledKey {
        Picos time;
        Keystroke key;
    };
    std::vector<ScheduledKey> scheduledKeys_;   // sorted by time
    size_t nextScheduledKey_ = 0;

    // handlers
    struct HandlerSlot {
        NativeHandler handler = nullptr;
        void* context = nullptr;
    };
    std::array<HandlerSlot, 4> handlers_{};

    // DOS
    std::string stdout_;
    bool exited_ = false;
    uint8_t exitCode_ = 0;
};

}  // namespace retrace

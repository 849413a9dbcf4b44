// The emulated PC: one clock, VGA (DAC, sequencer, graphics controller, four
// planes, status register), BIOS (mode sets, ROM fonts, tick count, keyboard
// buffer), DOS (vectors, standard output, exit), PIT channel 2 and port 61h.
//
// Time: one monotonic counter in picoseconds. Refreshes, the retrace window
// and the BIOS tick are derived from it with exact integer arithmetic.
// Every access the show makes costs the time of the TimingProfile; CPU work
// between accesses is free. Repeated polls of the status register or the tick
// count are skipped by jumping the clock, with the result polling would give.
//
// Memory map seen by the show:
//   0000:0000-04FF  interrupt vectors and BIOS data area (RAM)
//   A000:0000-BFFF  VGA memory window, decoded by sequencer/graphics registers
//   C000:0000-FFFF  video BIOS ROM (ROM fonts, see rom_fonts.hpp)
//   F000:0000-FFFF  system BIOS ROM (the default INT 1Ch handler: an IRET)
// Anything else reads 0 and ignores writes.
//
// Ports:
//   3C4h/3C5h sequencer index/data     3CEh/3CFh graphics controller index/data
//   3C7h DAC read index (read: state)  3C8h DAC write index   3C9h DAC data
//   3DAh input status 1 (bit 3 vertical retrace, bit 0 display disabled)
//   42h PIT channel 2 data   43h PIT control   61h speaker gate (bit 0) and data (bit 1)
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/far_ptr.hpp"

namespace retrace {

using Picos = int64_t;
inline constexpr Picos kPicosPerSecond = 1'000'000'000'000;

// Costs of machine accesses, standing for a 486 with an ISA VGA card.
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
};

// The timer input clock: 14.31818 MHz / 12.
inline constexpr int64_t kPitHz = 1193182;
inline constexpr int64_t kTicksPerMidnight = 0x1800B0;

struct Keystroke {
    uint8_t character = 0;
    uint8_t scanCode = 0;
    friend bool operator==(Keystroke, Keystroke) = default;
};

// One finished refresh as the viewer saw it: 400 display lines, 320 pixels
// wide in mode 13h (each pixel row on two lines), 720 in text mode.
struct Frame {
    int width = 720;
    int lines = 400;
    uint8_t mode = 3;
    uint64_t number = 0;             // refresh number, counted from power-on
    std::vector<uint32_t> pixels;    // width * lines, 0x00RRGGBB
};

// A change of what drives the speaker: channel 2's reload value (0 = 65536)
// and the two gate bits of port 61h. The square wave restarts at a reload
// and whenever the gate goes on.
struct SpeakerEvent {
    Picos time = 0;
    uint32_t divisor = 65536;
    bool gate = false;   // port 61h bit 0: counter 2 runs
    bool data = false;   // port 61h bit 1: speaker follows counter 2
};

// A change of the tone a listener hears: hertz, 0 for silence.
struct SpeakerChange {
    Picos time = 0;
    double hertz = 0;
};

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

// A routine of the host that stands at an address of the emulated machine,
// used as an interrupt handler.
using NativeHandler = void (*)(void* context);

class Machine {
public:
    explicit Machine(TimingProfile profile = {});

    // ---- what the show uses ------------------------------------------------
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);
    uint8_t readByte(uint16_t segment, uint16_t offset);
    void writeByte(uint16_t segment, uint16_t offset, uint8_t value);
    uint16_t readWord(uint16_t segment, uint16_t offset);  // one access, low byte first
    void writeWord(uint16_t segment, uint16_t offset, uint16_t value);
    void cli();
    void sti();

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
    // The screen DOS leaves: mode 03h, the prompt, the typed command, a new line.
    void bootToDos(std::string_view command);
    void scheduleKey(Picos at, Keystroke key);      // into the BIOS buffer at emulated time
    void pushKey(Keystroke key);                    // into the BIOS buffer now
    void haltAt(Picos time) { haltTime_ = time; }
    void setPassLimit(uint64_t passes) { passLimit_ = passes; }
    void requestHalt() { haltRequested_.store(true); }   // from any thread
    void countPass();                               // the driver marks each main-loop pass
    // After the program ends the screen stays as it left it: lets the
    // refresh in progress and one whole refresh after it pass, so that
    // lastFrame() shows the final screen.
    void idleOneRefresh() {
        advanceTo(refreshEnd_);
        advanceTo(refreshEnd_);
    }

    Picos now() const { return now_; }
    double seconds() const { return static_cast<double>(now_) / kPicosPerSecond; }
    uint64_t refreshes() const { return refreshCount_; }
    uint64_t passes() const { return passes_; }
    uint32_t tickCount() const;                     // 0040:006Ch
    uint64_t ticksSinceBoot() const { return ticksRun_; }
    bool exited() const { return exited_; }
    uint8_t exitCode() const { return exitCode_; }
    const std::string& standardOutput() const { return stdout_; }
    uint8_t mode() const { return mode_; }
    const Frame& lastFrame() const { return lastFrame_; }
    bool interruptsEnabled() const { return interruptsEnabled_; }

    // Inspection without cost, for tests, state dumps and front ends.
    std::array<uint8_t, 768> dac() const;
    void setDacColour(uint8_t index, uint8_t r, uint8_t g, uint8_t b);
    void setTickCount(uint32_t count);              // the BIOS count, as if set at start-up
    // Poll skipping is on by default; off, every poll is run one by one.
    void setPollSkipping(bool on) { pollSkipping_ = on; }
    uint8_t sequencer(uint8_t index) const { return seq_[index % seq_.size()]; }
    uint8_t graphics(uint8_t index) const { return gc_[index % gc_.size()]; }
    const std::array<uint8_t, 0x10000>& plane(int n) const { return planes_[n & 3]; }
    uint8_t peek(uint32_t linear) const;            // memory as the show would read it, no side effects
    std::vector<uint8_t> screenBytes() const;       // 64000 bytes at A000h (13h) or 4000 at B800h (03h)
    std::array<std::string, 25> textRows() const;   // text rows, code page 437 decoded to UTF-8
    const std::vector<SpeakerEvent>& speakerEvents() const { return speakerEvents_; }
    std::vector<SpeakerEvent> takeSpeakerEvents();  // moves the log out, for streaming hosts
    const std::vector<SpeakerChange>& speakerChanges() const { return speakerChanges_; }
    size_t keysWaiting() const;
    const TimingProfile& profile() const { return profile_; }
    bool displayBlanked() const { return (seq_[1] & 0x20) != 0; }

    // Display timing of the current mode.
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
    // Text cursor blinks every 16 refreshes, blinking characters every 32.
    static constexpr int kCursorBlinkRefreshes = 16;
    static constexpr int kCharBlinkRefreshes = 32;

private:
    // clock and events
    void beginAccess();
    void spend(Picos cost);
    void advanceTo(Picos target);
    void runDueTicks();
    void deliverDueKeys();
    Picos tickTime(uint64_t n) const;
    Picos nextEventTime() const;

    // polling
    enum class PollKey : uint8_t { Status = 0, TickCount = 1 };
    void impure() { ++impureSerial_; }
    void skipPoll(PollKey key, uint32_t value);

    // display
    int64_t dotAt(Picos t) const;                  // dots since the current timeline began
    Picos timeOfDot(int64_t dot) const;            // first picosecond at or after that dot
    uint8_t statusAt(int64_t dot) const;
    Picos nextRetraceStart() const;
    void catchUpBeam();
    void drawLine(int line);
    void finishRefresh();
    void restartTimeline();
    Picos lineStartTime(int line) const;           // of the current refresh

    // VGA memory
    bool vgaDecode(uint32_t linear, uint32_t& offset) const;
    uint8_t vgaRead(uint32_t offset);
    void vgaWrite(uint32_t offset, uint8_t value);
    void setModeRegisters(uint8_t mode);
    void loadDefaultPalette(uint8_t mode);
    void loadTextFont();

    // BIOS helpers
    void bdaWrite16(uint16_t offset, uint16_t value);
    uint16_t bdaRead16(uint16_t offset) const;
    bool keyBufferPut(Keystroke key);
    void teletype(uint8_t character);
    void recordSpeaker();

    TimingProfile profile_;
    MachineObserver* observer_ = nullptr;

    Picos now_ = 0;
    Picos haltTime_ = INT64_MAX;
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
    std::array<std::array<uint8_t, 0x10000>, 4> planes_{};

    // VGA registers
    std::array<uint8_t, 5> seq_{};
    std::array<uint8_t, 9> gc_{};
    uint8_t seqIndex_ = 0;
    uint8_t gcIndex_ = 0;
    std::array<uint8_t, 768> dac_{};
    uint8_t dacWriteIndex_ = 0;
    uint8_t dacReadIndex_ = 0;
    uint8_t dacWritePhase_ = 0;
    uint8_t dacReadPhase_ = 0;
    std::array<uint8_t, 3> dacLatch_{};
    bool dacLastWasRead_ = false;
    std::array<uint8_t, 16> attributePalette_{};
    uint8_t mode_ = 3;

    // display timeline
    DisplayTiming timing_ = kMode03Timing;
    Picos timelineStart_ = 0;
    uint64_t refreshInTimeline_ = 0;   // refreshes finished in this timeline
    int linesDrawn_ = 0;               // lines of the current refresh already drawn
    Picos refreshEnd_ = 0;             // when the current refresh ends
    Picos catchUpDeadline_ = 0;        // before this the beam has not finished a line not yet drawn
    uint64_t lineSerial_ = UINT64_MAX; // videoSerial_ when the last line was drawn
    uint64_t dacSerial_ = 0;           // bumps on every DAC change
    uint64_t rgbSerial_ = UINT64_MAX;
    std::array<uint32_t, 256> rgb_{};  // the DAC as display colours
    uint64_t refreshCount_ = 0;
    Frame frame_;                      // being drawn
    Frame lastFrame_;                  // last finished
    uint64_t videoSerial_ = 0;         // bumps on every change the viewer could see
    uint64_t serialAtRefreshStart_ = 0;
    uint64_t cleanSerial_ = UINT64_MAX;  // serial of the last frame drawn with no change during it
    int cleanBlinkPhase_ = -1;
    int cleanFrames_ = 0;              // refreshes in a row drawn from that same state

    // polling
    bool pollSkipping_ = true;
    uint64_t impureSerial_ = 0;
    struct PollMemo {
        bool valid = false;
        uint32_t value = 0;
        Picos time = 0;
        uint64_t serial = 0;
        uint64_t statusReads = 0;
    };
    std::array<PollMemo, 2> pollMemo_{};
    uint64_t statusReads_ = 0;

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

    // PIT channel 2 and port 61h
    uint8_t port61_ = 0;
    uint8_t pitControl_ = 0;
    bool pitLowNext_ = true;
    uint8_t pitLowByte_ = 0;
    uint32_t pitDivisor_ = 65536;
    std::vector<SpeakerEvent> speakerEvents_;
    std::vector<SpeakerChange> speakerChanges_;
    double lastHertz_ = 0;

    // DOS
    std::string stdout_;
    bool exited_ = false;
    uint8_t exitCode_ = 0;
};

}  // namespace retrace

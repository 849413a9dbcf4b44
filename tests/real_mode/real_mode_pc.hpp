// SPDX-License-Identifier: GPL-3.0-or-later
// A PC in real mode for the DOS program's own machine code: an emulated 386
// (libunicorn) with a megabyte of memory and as much of a BIOS and of DOS as
// the program uses: INT 10h modes and font addresses, INT 16h keys, INT 21h
// vectors, output and exit, the retrace status at 3DAh, the timer tick (INT
// 1Ch every so many instructions while interrupts are enabled, the BIOS tick
// count at 0040:006Ch) and Ctrl+C (handed to the INT 23h vector at the next
// INT 21h call, as DOS does with BREAK ON; DOS's own handler ends the
// program, a handler that returns by IRET has the call made again).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

struct uc_struct;

namespace retrace::test {

struct RealAddress {
    uint16_t segment = 0;
    uint16_t offset = 0;
    uint32_t linear() const { return (uint32_t{segment} << 4) + offset; }
    bool operator==(const RealAddress&) const = default;
    std::string text() const;  // "F000:FF53"
};

// What PUSHF shows of FLAGS bits 12 to 15: a 386 lets a program set them, an
// 80286 in real mode shows them 0, an 8086 1.
enum class FlagsOf { I386, I286, I8086 };

class RealModePc {
public:
    RealModePc();
    ~RealModePc();
    RealModePc(const RealModePc&) = delete;
    RealModePc& operator=(const RealModePc&) = delete;

    // Empty when the emulator could not be made, else why.
    const std::string& error() const { return error_; }

    void write(uint32_t linear, const void* bytes, size_t count);
    std::vector<uint8_t> read(uint32_t linear, size_t count) const;
    uint32_t reg(int id) const;
    void setReg(int id, uint32_t value);

    // An MZ program as DOS loads it: PSP at `psp`, the load module after it,
    // CS:IP and SS:SP from the header, DS = ES = the PSP.
    void loadProgram(const std::vector<uint8_t>& exe, uint16_t psp);
    RealAddress vector(uint8_t n) const;

    // Runs until the program ends, INT 21h function `stopAtDosCall` is called
    // (before it is carried out), or `instructions` have run. False on a fault
    // of the emulated CPU (error() says which).
    bool run(uint64_t instructions);

    // Calls a near function of code compiled with g++ -m16 (32-bit cdecl:
    // 32-bit arguments and return address) at entry with CS = DS = ES = SS =
    // entry's segment and the stack at the segment's top; gives EAX.
    uint32_t call(RealAddress entry, const std::vector<uint32_t>& args);

    FlagsOf cpu = FlagsOf::I386;
    uint64_t tickEvery = 0;  // instructions between timer ticks; 0: none
    int stopAtDosCall = -1;
    std::deque<uint16_t> keys;  // keystrokes for INT 16h: scan code << 8 | character
    bool breakPending = false;  // Ctrl+C pressed, for DOS to see at its next call
    // The paragraph past the memory the program's block may reach (INT 21h
    // function 4Ah): the end of conventional memory.
    uint16_t memoryTop = 0xA000;

    // What happened.
    std::string printed;             // INT 21h functions 09h and 02h
    std::vector<uint16_t> dosCalls;  // AX of every INT 21h call
    std::optional<int> exitCode;     // INT 21h function 4Ch
    bool endedByBreak = false;       // DOS's INT 23h handler ended the program
    uint64_t keyTests = 0;           // INT 16h function 01h calls: one a pass of the show's loop
    uint64_t ticks = 0;
    std::optional<uint16_t> stoppedAtCall;

    static constexpr RealAddress kBiosTick{0xF000, 0xFF53};   // an IRET: the BIOS's INT 1Ch
    static constexpr RealAddress kDosBreak{0xF000, 0x0023};   // DOS's own INT 23h: ends the program

private:
    static void onInterrupt(uc_struct* uc, uint32_t intno, void* self);
    static uint32_t onIn(uc_struct* uc, uint32_t port, int size, void* self);
    static void onOut(uc_struct* uc, uint32_t port, int size, uint32_t value, void* self);
    static void onCode(uc_struct* uc, uint64_t address, uint32_t size, void* self);
    void interrupt(uint32_t intno);
    void dos();
    void push16(uint16_t value);
    void enterVector(uint8_t n, uint16_t returnIp);
    void setZero(bool zero);
    void stop();
    RealAddress here() const;

    uc_struct* uc_ = nullptr;
    std::string error_;
    bool stopped_ = false;
    bool flagsHooked_ = false;
    std::optional<uint16_t> resumeIp_;
    uint8_t retrace_ = 0;
    uint8_t port61_ = 0;
};

}  // namespace retrace::test

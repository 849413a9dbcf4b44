// SPDX-License-Identifier: GPL-3.0-or-later
#ifdef RETRACE_HAVE_UNICORN
#include "real_mode/real_mode_pc.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>

namespace retrace::test {

namespace {

// The highest address a segment and offset can form is FFFF:FFFF, linear 0x10FFEF, so every one of
// them falls inside this mapping without wrapping to 0.
constexpr uint32_t kMemoryBytes = 0x110000;  // the first megabyte and the 64 KiB above it (A20)
constexpr uint32_t kInterruptFlag = 1u << 9;
constexpr uint32_t kTrapFlag = 1u << 8;
constexpr uint32_t kZeroFlag = 1u << 6;
constexpr uint32_t kTickCount = 0x46C;  // 0040:006C
constexpr uint16_t kRomFonts = 0xC000;  // offsets of the ROM fonts in F000h

// Little-endian, as the CPU and the program header store words: bytes CD 20 give 0x20CD. The
// caller must make sure that at + 1 is still inside b.
uint16_t word(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

}  // namespace

std::string RealAddress::text() const {
    // Four digits, a colon, four digits and the closing zero fill the ten bytes exactly.
    char s[10];
    std::snprintf(s, sizeof s, "%04X:%04X", segment, offset);
    return s;
}

// If the engine cannot be opened, error_ is set and uc_ is not, so a test checks error() before it
// calls anything that touches memory or registers.
RealModePc::RealModePc() {
    uc_engine* uc = nullptr;
    if (uc_err e = uc_open(UC_ARCH_X86, UC_MODE_16, &uc); e != UC_ERR_OK) {
        error_ = std::string("cannot make an emulated CPU: ") + uc_strerror(e);
        return;
    }
    uc_ = uc;
    uc_mem_map(uc_, 0, kMemoryBytes, UC_PROT_ALL);
    // The BIOS's own INT 1Ch is an IRET; every vector points there at first.
    const uint8_t iret = 0xCF;
    write(kBiosTick.linear(), &iret, 1);
    for (int n = 0; n < 256; ++n) {
        // INT 23h gets an address of its own, so that dos() can tell whether the program has
        // installed a Ctrl+C handler.
        const RealAddress to = n == 0x23 ? kDosBreak : kBiosTick;
        const uint16_t entry[2] = {to.offset, to.segment};
        write(static_cast<uint32_t>(n * 4), entry, sizeof entry);
    }
    uc_hook hook;
    // The hooks carry this object's address, so it must stay where it is for as long as the engine
    // lives. A range whose begin (1) lies above its end (0) means every address to Unicorn.
    uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&RealModePc::onInterrupt), this, 1, 0);
    uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&RealModePc::onIn), this, 1, 0, UC_X86_INS_IN);
    uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&RealModePc::onOut), this, 1, 0, UC_X86_INS_OUT);
    setReg(UC_X86_REG_EFLAGS, 0x0202);  // interrupts enabled, as DOS starts a program
}

RealModePc::~RealModePc() {
    if (uc_) uc_close(uc_);
}

void RealModePc::write(uint32_t linear, const void* bytes, size_t count) { uc_mem_write(uc_, linear, bytes, count); }

std::vector<uint8_t> RealModePc::read(uint32_t linear, size_t count) const {
    std::vector<uint8_t> out(count);
    uc_mem_read(uc_, linear, out.data(), count);
    return out;
}

uint32_t RealModePc::reg(int id) const {
    // Starts at 0 because the engine fills in only two bytes for a 16-bit register such as CS.
    uint32_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
}

void RealModePc::setReg(int id, uint32_t value) { uc_reg_write(uc_, id, &value); }

// Places the image behind its PSP and sets the registers from the EXE header, whose word at 8
// gives the header's size in paragraphs: 2 there means the image starts at byte 32 of the file.
// Nothing runs until run() is called.
void RealModePc::loadProgram(const std::vector<uint8_t>& exe, uint16_t psp) {
    const size_t header = word(exe, 8) * 16u;
    // The PSP takes 256 bytes, 0x10 paragraphs: with psp 0x1000 the image goes to segment 0x1010,
    // linear 0x10100.
    const auto load = static_cast<uint16_t>(psp + 0x10);
    write(uint32_t{load} << 4, exe.data() + header, exe.size() - header);
    const uint8_t pspStart[2] = {0xCD, 0x20};  // INT 20h, as every PSP begins
    write(uint32_t{psp} << 4, pspStart, 2);
    setReg(UC_X86_REG_DS, psp);
    setReg(UC_X86_REG_ES, psp);
    // The header's SS and CS count from the load segment, so both need it added; SP and IP are
    // taken as they are.
    setReg(UC_X86_REG_SS, static_cast<uint16_t>(load + word(exe, 14)));
    setReg(UC_X86_REG_ESP, word(exe, 16));
    setReg(UC_X86_REG_CS, static_cast<uint16_t>(load + word(exe, 22)));
    setReg(UC_X86_REG_EIP, word(exe, 20));
}

RealAddress RealModePc::vector(uint8_t n) const {
    // The table holds the offset first and the segment second, the reverse of RealAddress.
    const std::vector<uint8_t> v = read(uint32_t{n} * 4, 4);
    return {word(v, 2), word(v, 0)};
}

// Runs in slices of tickEvery instructions, with a timer tick due after each. With tickEvery 1000
// and 2500 instructions the slices are 1000, 1000 and 500, and a tick is due after the short one
// too. True means that the instructions were used up or that stop() was called; false means error_
// tells why.
bool RealModePc::run(uint64_t instructions) {
    if (cpu != FlagsOf::I386 && !flagsHooked_) {
        // Every instruction is looked at from here on: for the few of the processor check.
        uc_hook hook;
        uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&RealModePc::onCode), this, 1, 0);
        flagsHooked_ = true;
    }
    stopped_ = false;
    while (!stopped_ && instructions > 0) {
        const uint64_t slice = tickEvery > 0 ? std::min(tickEvery, instructions) : instructions;
        instructions -= slice;
        const uint64_t at = (uint64_t{reg(UC_X86_REG_CS)} << 4) + (reg(UC_X86_REG_EIP) & 0xFFFF);
        // Cleared before each slice, or the IP saved by an earlier stop() would be taken for this
        // slice's end.
        resumeIp_.reset();
        if (uc_err e = uc_emu_start(uc_, at, 0, 0, slice); e != UC_ERR_OK) {
            error_ = std::string(uc_strerror(e)) + " at " + here().text();
            return false;
        }
        // An interrupt or DOS function that is not handled sets error_ and stops the engine, which
        // still reports UC_ERR_OK.
        if (!error_.empty()) return false;
        // A run stopped by its instruction count reads EIP back as CS * 16 + IP
        // (libunicorn 2.0 in 16-bit mode); one stopped here, as the hook left it.
        setReg(UC_X86_REG_EIP, resumeIp_ ? *resumeIp_ : (reg(UC_X86_REG_EIP) - (reg(UC_X86_REG_CS) << 4)) & 0xFFFF);
        // A tick due while interrupts are off is dropped, not kept for later. As enterVector()
        // clears the flag, a handler longer than a slice is not entered again unless it enables
        // interrupts itself. After a stop() no tick comes, so the registers stay as the stop left
        // them.
        if (!stopped_ && tickEvery > 0 && (reg(UC_X86_REG_EFLAGS) & kInterruptFlag)) {
            // The timer's IRQ 0: the BIOS counts the tick and calls INT 1Ch.
            const std::vector<uint8_t> count = read(kTickCount, 4);
            uint32_t n = count[0] | count[1] << 8 | count[2] << 16 | uint32_t{count[3]} << 24;
            ++n;
            write(kTickCount, &n, 4);
            ++ticks;
            enterVector(0x1C, static_cast<uint16_t>(reg(UC_X86_REG_EIP)));
        }
    }
    return true;
}

// Calls a function built with g++ -m16: a 4-byte return address with 4-byte arguments above it,
// and the result in EAX. CS, DS, ES and SS all get the entry's segment, so near pointers reach
// code, data and stack alike. No timer ticks come during the call, and a failure shows only in
// error().
uint32_t RealModePc::call(RealAddress entry, const std::vector<uint32_t>& args) {
    constexpr uint16_t kReturn = 0xFFF0;  // where the call comes back to: the run stops there
    std::vector<uint32_t> frame{kReturn};
    frame.insert(frame.end(), args.begin(), args.end());
    // The frame ends just below kReturn: four arguments and the return address take 20 bytes, so
    // SP is 0xFFDC.
    const auto sp = static_cast<uint16_t>(kReturn - 4 * frame.size());
    write((uint32_t{entry.segment} << 4) + sp, frame.data(), 4 * frame.size());
    for (const int segment : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) setReg(segment, entry.segment);
    setReg(UC_X86_REG_ESP, sp);
    setReg(UC_X86_REG_EIP, entry.offset);
    if (uc_err e = uc_emu_start(uc_, entry.linear(), (uint32_t{entry.segment} << 4) + kReturn, 0, 1'000'000);
        e != UC_ERR_OK) {
        error_ = std::string(uc_strerror(e)) + " at " + here().text();
    } else if (reg(UC_X86_REG_EIP) != kReturn) {
        error_ = "the call did not return: at " + here().text();
    }
    return reg(UC_X86_REG_EAX);
}

void RealModePc::push16(uint16_t value) {
    // SP wraps within its 16 bits, from 0 to 0xFFFE, and the upper half of ESP is kept.
    const auto sp = static_cast<uint16_t>(reg(UC_X86_REG_ESP) - 2);
    setReg(UC_X86_REG_ESP, (reg(UC_X86_REG_ESP) & 0xFFFF0000u) | sp);
    write((reg(UC_X86_REG_SS) << 4) + sp, &value, 2);
}

// As the CPU enters an interrupt: FLAGS, CS and the IP to return to pushed,
// IF and TF cleared, CS:IP from the vector.
void RealModePc::enterVector(uint8_t n, uint16_t returnIp) {
    // Read before IF is cleared, so the handler's IRET turns interrupts on again if they were on.
    const uint32_t flags = reg(UC_X86_REG_EFLAGS);
    push16(static_cast<uint16_t>(flags));
    push16(static_cast<uint16_t>(reg(UC_X86_REG_CS)));
    push16(returnIp);
    setReg(UC_X86_REG_EFLAGS, flags & ~(kInterruptFlag | kTrapFlag));
    const RealAddress to = vector(n);
    setReg(UC_X86_REG_CS, to.segment);
    setReg(UC_X86_REG_EIP, to.offset);
}

// Changes the live flags: the hook answers an INT without pushing FLAGS, so no IRET puts the old
// ones back.
void RealModePc::setZero(bool zero) {
    const uint32_t flags = reg(UC_X86_REG_EFLAGS);
    setReg(UC_X86_REG_EFLAGS, zero ? flags | kZeroFlag : flags & ~kZeroFlag);
}

RealAddress RealModePc::here() const {
    return {static_cast<uint16_t>(reg(UC_X86_REG_CS)), static_cast<uint16_t>(reg(UC_X86_REG_EIP))};
}

void RealModePc::stop() {
    stopped_ = true;
    // Saves EIP for run(), so a caller that wants to resume elsewhere must set EIP before it calls
    // stop().
    resumeIp_ = static_cast<uint16_t>(reg(UC_X86_REG_EIP));
    uc_emu_stop(uc_);
}

void RealModePc::onInterrupt(uc_struct*, uint32_t intno, void* self) { static_cast<RealModePc*>(self)->interrupt(intno); }

// Answers the program's interrupts in place of the BIOS and DOS, without entering their vectors. A
// number not handled here ends the run with error_ set.
void RealModePc::interrupt(uint32_t intno) {
    const uint32_t ax = reg(UC_X86_REG_EAX) & 0xFFFF;
    const uint8_t ah = static_cast<uint8_t>(ax >> 8);
    switch (intno) {
        case 0x10:
            if (ah == 0x11 && (ax & 0xFF) == 0x30) {
                // The ROM font the selector in BH names: 8x8 for 3 and 4, 8x14 for 2, 8x16 for 6.
                const uint8_t selector = static_cast<uint8_t>(reg(UC_X86_REG_EBX) >> 8);
                setReg(UC_X86_REG_ES, 0xF000);
                setReg(UC_X86_REG_EBP, (reg(UC_X86_REG_EBP) & 0xFFFF0000u) | (kRomFonts + selector * 0x1000u));
                const uint16_t height = selector == 2 ? 14 : selector == 6 ? 16 : 8;
                setReg(UC_X86_REG_ECX, (reg(UC_X86_REG_ECX) & 0xFFFF0000u) | height);
                setReg(UC_X86_REG_EDX, (reg(UC_X86_REG_EDX) & 0xFFFFFF00u) | 24u);
            }
            return;  // mode sets (AH = 0) need nothing more here
        case 0x16:
            // The test leaves the key in the queue and only AH = 0 removes it. With no key
            // waiting, AH = 0 returns at once with AX unchanged.
            if (ah == 0x01) {
                ++keyTests;
                setZero(keys.empty());
                if (!keys.empty()) setReg(UC_X86_REG_EAX, (reg(UC_X86_REG_EAX) & 0xFFFF0000u) | keys.front());
            } else if (ah == 0x00 && !keys.empty()) {
                setReg(UC_X86_REG_EAX, (reg(UC_X86_REG_EAX) & 0xFFFF0000u) | keys.front());
                keys.pop_front();
            }
            return;
        case 0x21:
            dos();
            return;
        default:
            error_ = "interrupt " + std::to_string(intno) + " at " + here().text();
            stop();
    }
}

void RealModePc::dos() {
    const uint32_t ax = reg(UC_X86_REG_EAX) & 0xFFFF;
    const uint8_t ah = static_cast<uint8_t>(ax >> 8);
    const auto ip = static_cast<uint16_t>(reg(UC_X86_REG_EIP));  // after the INT 21h
    if (breakPending) {
        // DOS sees the Ctrl+C before it carries out the call: INT 23h. Its
        // own handler ends the program; an IRET comes back to the INT 21h.
        breakPending = false;
        if (vector(0x23) == kDosBreak) {
            endedByBreak = true;
            stop();
            return;
        }
        enterVector(0x23, static_cast<uint16_t>(ip - 2));
        return;
    }
    dosCalls.push_back(static_cast<uint16_t>(ax));
    if (ah == stopAtDosCall) {
        stoppedAtCall = static_cast<uint16_t>(ax);
        // Back over the two bytes of INT 21h, so that a later run() carries the call out; it is
        // then listed in dosCalls a second time.
        setReg(UC_X86_REG_EIP, static_cast<uint16_t>(ip - 2));
        stop();
        return;
    }
    const uint8_t al = static_cast<uint8_t>(ax);
    const auto dx = static_cast<uint16_t>(reg(UC_X86_REG_EDX));
    switch (ah) {
        case 0x02:
            printed += static_cast<char>(dx & 0xFF);
            break;
        case 0x09: {
            const uint32_t from = (reg(UC_X86_REG_DS) << 4) + dx;
            // The limit ends the loop when no '$' follows.
            for (uint32_t i = 0; i < 1024; ++i) {
                const char c = static_cast<char>(read(from + i, 1)[0]);
                if (c == '$') break;
                printed += c;
            }
            break;
        }
        case 0x25: {
            const uint16_t entry[2] = {dx, static_cast<uint16_t>(reg(UC_X86_REG_DS))};
            write(uint32_t{al} * 4, entry, sizeof entry);
            break;
        }
        case 0x35: {
            const RealAddress v = vector(al);
            setReg(UC_X86_REG_ES, v.segment);
            setReg(UC_X86_REG_EBX, (reg(UC_X86_REG_EBX) & 0xFFFF0000u) | v.offset);
            break;
        }
        case 0x4A: {
            // The block at ES resized to BX paragraphs: carry and the most
            // it can have when that passes the top.
            const auto block = static_cast<uint16_t>(reg(UC_X86_REG_ES));
            const auto wanted = static_cast<uint16_t>(reg(UC_X86_REG_EBX));
            // In paragraphs: with memoryTop 0xA000 and a block at 0x1000 this is 0x9000, and a
            // request for 0x9001 fails with that figure in BX.
            const uint16_t most = memoryTop > block ? static_cast<uint16_t>(memoryTop - block) : 0;
            uint32_t flags = reg(UC_X86_REG_EFLAGS) & ~1u;
            if (wanted > most) {
                flags |= 1u;
                setReg(UC_X86_REG_EAX, (reg(UC_X86_REG_EAX) & 0xFFFF0000u) | 8u);  // not enough memory
                setReg(UC_X86_REG_EBX, (reg(UC_X86_REG_EBX) & 0xFFFF0000u) | most);
            }
            setReg(UC_X86_REG_EFLAGS, flags);
            break;
        }
        case 0x4C:
            exitCode = al;
            stop();
            break;
        default:
            error_ = "INT 21h function " + std::to_string(ah);
            stop();
    }
}

uint32_t RealModePc::onIn(uc_struct*, uint32_t port, int, void* self) {
    auto* pc = static_cast<RealModePc*>(self);
    // Bits 0 and 3 flip together, so a loop waiting for either state ends within two reads.
    if (port == 0x3DA) return pc->retrace_ ^= 0x09;  // in and out of the retrace at every read
    if (port == 0x61) return pc->port61_;
    return 0;
}

void RealModePc::onOut(uc_struct*, uint32_t port, int, uint32_t value, void* self) {
    if (port == 0x61) static_cast<RealModePc*>(self)->port61_ = static_cast<uint8_t>(value);
}

// Runs before each instruction and sets bits 12 to 15 of the flags just ahead of a PUSHF, so the
// pushed word shows them clear for a 286 and set for the older processors: 0x0202 is pushed as
// 0x0202 or as 0xF202.
void RealModePc::onCode(uc_struct*, uint64_t address, uint32_t, void* self) {
    auto* pc = static_cast<RealModePc*>(self);
    if (pc->read(static_cast<uint32_t>(address), 1)[0] != 0x9C) return;  // PUSHF
    const uint32_t flags = pc->reg(UC_X86_REG_EFLAGS);
    pc->setReg(UC_X86_REG_EFLAGS, pc->cpu == FlagsOf::I286 ? flags & ~0xF000u : flags | 0xF000u);
}

}  // namespace retrace::test
#endif  // RETRACE_HAVE_UNICORN

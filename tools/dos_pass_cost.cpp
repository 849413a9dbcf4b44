// SPDX-License-Identifier: GPL-3.0-or-later
// dos_pass_cost SHOW.EXE [PASSES]: runs the DOS program `pack --dos` writes on
// a bare 16-bit x86 (libunicorn) with just enough of DOS, the BIOS and the VGA
// for the show to run, and counts the instructions it executes between its
// retrace waits (each repetition of a REP string instruction counts as one, as
// DOSBox charges them). The status register always reads "in retrace", so
// every wait returns at its first read and only the show's own work is
// counted. Gives, for the main loop's first PASSES passes (200 unless told),
// the work before the band copy (from cyclePalette's wait to composeBand's)
// and the copy with the keyboard test (from composeBand's wait to the next
// pass's), mean and largest, with the port accesses of each; then the same
// for the steps of the exit transition.
//
// A figure of instructions is a figure of DOSBox cycles: at `cycles=fixed N`
// DOSBox runs N a millisecond, about 14.27 × N in one refresh of mode 13h.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/machine.hpp"

namespace {

constexpr uint32_t kMemory = 1u << 20;
constexpr uint16_t kPsp = 0x1000;
constexpr uint16_t kStatusPort = 0x3DA;
constexpr uint8_t kInRetrace = 0x09;
constexpr uint64_t kTickEvery = 20000;  // instructions between BIOS tick counts: delays end

struct Mark {
    uint64_t instructions;
    uint64_t ports;
    bool key;  // the keyboard test (INT 16h 01h), else a retrace wait
};

// The video BIOS ROM and its font addresses are the emulated PC's (machine/),
// so the message is drawn in the glyphs the show draws there.
retrace::Machine g_pc;

struct Run {
    uint64_t instructions = 0;
    uint64_t ports = 0;
    uint64_t passes = 0;       // keyboard tests answered
    uint64_t keyAfter = 200;   // the pass whose test finds a key
    bool exited = false;
    std::string error;
    std::vector<Mark> marks;
};

uint16_t reg16(uc_engine* uc, int reg) {
    uint32_t v = 0;
    uc_reg_read(uc, reg, &v);
    return static_cast<uint16_t>(v);
}
void setReg16(uc_engine* uc, int reg, uint16_t value) {
    uint32_t v = value;
    uc_reg_write(uc, reg, &v);
}
void setZero(uc_engine* uc, bool zero) {
    uint32_t flags = 0;
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &flags);
    flags = zero ? (flags | 0x40u) : (flags & ~0x40u);
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags);
}
uint16_t readWord(uc_engine* uc, uint32_t linear) {
    uint8_t b[2] = {0, 0};
    uc_mem_read(uc, linear, b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
void writeWord(uc_engine* uc, uint32_t linear, uint16_t value) {
    const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    uc_mem_write(uc, linear, b, 2);
}

void onCode(uc_engine* uc, uint64_t, uint32_t, void* user) {
    auto& run = *static_cast<Run*>(user);
    if (++run.instructions % kTickEvery == 0) writeWord(uc, 0x46C, static_cast<uint16_t>(readWord(uc, 0x46C) + 1));
}

uint32_t onIn(uc_engine*, uint32_t port, int, void* user) {
    auto& run = *static_cast<Run*>(user);
    ++run.ports;
    if (port == kStatusPort) {
        run.marks.push_back({run.instructions, run.ports, false});
        return kInRetrace;
    }
    return 0;
}

void onOut(uc_engine*, uint32_t, int, uint32_t, void* user) { ++static_cast<Run*>(user)->ports; }

void onInterrupt(uc_engine* uc, uint32_t number, void* user) {
    auto& run = *static_cast<Run*>(user);
    const uint16_t ax = reg16(uc, UC_X86_REG_AX);
    const uint8_t ah = static_cast<uint8_t>(ax >> 8);
    if (number == 0x10) {
        if (ax == 0x1130) {  // ROM font address
            const retrace::FarPtr font = g_pc.biosFontAddress(static_cast<uint8_t>(reg16(uc, UC_X86_REG_BX) >> 8));
            setReg16(uc, UC_X86_REG_ES, font.segment);
            setReg16(uc, UC_X86_REG_BP, font.offset);
        }
    } else if (number == 0x16) {
        if (ah == 0x01) {
            run.marks.push_back({run.instructions, run.ports, true});
            const bool key = ++run.passes >= run.keyAfter;
            setZero(uc, !key);
            if (key) setReg16(uc, UC_X86_REG_AX, 0x3920);
        } else if (ah == 0x00) {
            setReg16(uc, UC_X86_REG_AX, 0x3920);
        }
    } else if (number == 0x21) {
        const uint8_t al = static_cast<uint8_t>(ax);
        if (ah == 0x25) {
            writeWord(uc, al * 4u, reg16(uc, UC_X86_REG_DX));
            writeWord(uc, al * 4u + 2, reg16(uc, UC_X86_REG_DS));
        } else if (ah == 0x35) {
            setReg16(uc, UC_X86_REG_BX, readWord(uc, al * 4u));
            setReg16(uc, UC_X86_REG_ES, readWord(uc, al * 4u + 2));
        } else if (ah == 0x4C) {
            run.exited = true;
            uc_emu_stop(uc);
        } else if (ah == 0x09) {
            run.error = "the program refused the processor";
            uc_emu_stop(uc);
        }
    } else {
        run.error = "unexpected INT " + std::to_string(number);
        uc_emu_stop(uc);
    }
}

struct Figures {
    double mean = 0;
    uint64_t largest = 0;
    double ports = 0;
};

Figures figures(const std::vector<std::pair<uint64_t, uint64_t>>& spans) {
    Figures f;
    if (spans.empty()) return f;
    for (const auto& [n, p] : spans) {
        f.mean += double(n);
        f.ports += double(p);
        f.largest = std::max(f.largest, n);
    }
    f.mean /= double(spans.size());
    f.ports /= double(spans.size());
    return f;
}

void print(const char* what, const std::vector<std::pair<uint64_t, uint64_t>>& spans) {
    const Figures f = figures(spans);
    std::printf("%-36s %6zu   mean %8.0f   largest %8llu   ports %6.0f\n", what, spans.size(), f.mean,
                static_cast<unsigned long long>(f.largest), f.ports);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: dos_pass_cost SHOW.EXE [PASSES]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (exe.size() < 32 || exe[0] != 'M' || exe[1] != 'Z') {
        std::fprintf(stderr, "dos_pass_cost: %s: not an MZ program\n", argv[1]);
        return 1;
    }
    Run run;
    if (argc == 3) run.keyAfter = std::strtoull(argv[2], nullptr, 10);
    if (run.keyAfter < 2) run.keyAfter = 2;
    auto word = [&](size_t at) { return static_cast<uint16_t>(exe[at] | (exe[at + 1] << 8)); };
    const size_t header = size_t{word(8)} * 16;
    const uint16_t load = kPsp + 0x10;
    if (header > exe.size() || kPsp * 16u + 0x100 + exe.size() > 0xA0000) {
        std::fprintf(stderr, "dos_pass_cost: %s: bad header\n", argv[1]);
        return 1;
    }

    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK || uc_mem_map(uc, 0, kMemory, UC_PROT_ALL) != UC_ERR_OK) {
        std::fprintf(stderr, "dos_pass_cost: unicorn could not start\n");
        return 1;
    }
    uc_mem_write(uc, uint64_t{load} * 16, exe.data() + header, exe.size() - header);
    std::vector<uint8_t> rom(0x10000);
    for (uint32_t i = 0; i < rom.size(); ++i) rom[i] = g_pc.peek(0xC0000 + i);
    uc_mem_write(uc, 0xC0000, rom.data(), rom.size());
    setReg16(uc, UC_X86_REG_DS, kPsp);
    setReg16(uc, UC_X86_REG_ES, kPsp);
    setReg16(uc, UC_X86_REG_SS, static_cast<uint16_t>(load + word(14)));
    setReg16(uc, UC_X86_REG_SP, word(16));
    setReg16(uc, UC_X86_REG_CS, static_cast<uint16_t>(load + word(22)));
    uint32_t ip = word(20);
    uc_reg_write(uc, UC_X86_REG_EIP, &ip);

    uc_hook code, ins, outs, intr;
    uc_hook_add(uc, &code, UC_HOOK_CODE, reinterpret_cast<void*>(onCode), &run, 1, 0);
    uc_hook_add(uc, &ins, UC_HOOK_INSN, reinterpret_cast<void*>(onIn), &run, 1, 0, UC_X86_INS_IN);
    uc_hook_add(uc, &outs, UC_HOOK_INSN, reinterpret_cast<void*>(onOut), &run, 1, 0, UC_X86_INS_OUT);
    uc_hook_add(uc, &intr, UC_HOOK_INTR, reinterpret_cast<void*>(onInterrupt), &run, 1, 0);
    const uint64_t start = uint64_t{static_cast<uint16_t>(load + word(22))} * 16 + ip;
    const uc_err err = uc_emu_start(uc, start, 0, 0, 4'000'000'000ull);
    uc_close(uc);
    if (err != UC_ERR_OK || !run.error.empty() || !run.exited) {
        std::fprintf(stderr, "dos_pass_cost: the program stopped after %llu instructions: %s\n",
                     static_cast<unsigned long long>(run.instructions),
                     !run.error.empty() ? run.error.c_str() : err != UC_ERR_OK ? uc_strerror(err) : "no exit");
        return 1;
    }

    // The main loop: passes end at the keyboard test; each holds two waits.
    std::vector<std::pair<uint64_t, uint64_t>> work, copy, exitSteps;
    size_t firstKey = run.marks.size(), lastKey = 0;
    for (size_t i = 0; i < run.marks.size(); ++i) {
        if (!run.marks[i].key) continue;
        firstKey = std::min(firstKey, i);
        lastKey = i;
    }
    for (size_t i = firstKey; i + 3 < run.marks.size() && i < lastKey; ++i) {
        const Mark& k = run.marks[i];
        if (!k.key) continue;
        const Mark &w1 = run.marks[i + 1], &w2 = run.marks[i + 2], &next = run.marks[i + 3];
        if (w1.key || w2.key) continue;
        work.push_back({w2.instructions - w1.instructions, w2.ports - w1.ports});
        if (!next.key || i + 4 >= run.marks.size()) continue;
        const Mark& w1next = run.marks[i + 4];
        copy.push_back({w1next.instructions - w2.instructions, w1next.ports - w2.ports});
    }
    // After the last test: the exit transition, from wait to wait.
    for (size_t i = lastKey + 1; i + 1 < run.marks.size(); ++i)
        exitSteps.push_back({run.marks[i + 1].instructions - run.marks[i].instructions,
                             run.marks[i + 1].ports - run.marks[i].ports});
    std::printf("%s: %llu passes, %llu instructions in all\n", argv[1], static_cast<unsigned long long>(run.passes),
                static_cast<unsigned long long>(run.instructions));
    std::printf("%-36s %6s\n", "instructions between retrace waits", "count");
    print("pass: work before the band copy", work);
    print("pass: band copy and keyboard test", copy);
    print("exit transition: wait to wait", exitSteps);
    return 0;
}

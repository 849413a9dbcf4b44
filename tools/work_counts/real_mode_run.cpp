// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/work_counts/real_mode_run.hpp"

#include <unicorn/unicorn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <map>
#include <memory>

#include "frontends/dos/dos_program.hpp"
#include "machine/machine.hpp"
#include "show/driver.hpp"

namespace retrace {

namespace {

// Counts the work of a show's DOS program on a Unicorn core and of the same show on the emulated
// PC, and fits the cost of each kind of work to the two. Both runs leave a list of marks, one at
// each retrace status read and keyboard test, holding the work done so far. runRealMode fills its
// list through hooks that share one Pc; emulatedTrace gets the other from Machine. compareWork
// pairs the lists mark by mark, which needs both runs to meet the same marks in the same order,
// and fitWork solves for the costs.
constexpr uint32_t kMemoryBytes = 0x110000;  // 1 MiB and the HMA
constexpr uint16_t kPsp = 0x1000;
constexpr uint32_t kBiosDataEnd = 0x500;
constexpr uint32_t kVideoStart = 0xA0000;
constexpr uint32_t kTickCount = 0x46C;
constexpr uint16_t kInputStatus = 0x3DA;
constexpr uint64_t kInstructionLimit = 4'000'000'000ull;

uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The state that all hooks share through their user pointer. It must outlive the engine's run,
// since Unicorn holds only its address.
struct Pc {
    uc_engine* uc = nullptr;
    std::map<uint64_t, uint64_t>* profile = nullptr;
    uint64_t instructions = 0;
    uint64_t accesses = 0;          // instructions that are machine accesses
    uint64_t lastAccess = ~0ull;    // the instruction last counted as an access
    int keyTests = 0;
    int passesWanted = 0;
    bool keyTaken = false;
    bool exited = false;
    std::string error;
    // DAC
    std::array<uint8_t, 768> dac{};
    int writeAt = 0;
    int readAt = 0;
    // marks: (is key test, work at the mark)
    std::vector<Machine::WorkMark> marks;

    uint64_t work() const { return instructions - accesses; }
    // Charges at most one access to an instruction, however many hooks it sets off: a string move
    // within video memory triggers a read and a write but counts once. onCode has numbered the
    // instruction before its other hooks run, so `accesses` cannot pass `instructions` and work()
    // cannot wrap.
    void access() {
        if (lastAccess != instructions) {
            ++accesses;
            lastAccess = instructions;
        }
    }
    uint16_t reg16(int r) const {
        uint16_t v = 0;
        uc_reg_read(uc, r, &v);
        return v;
    }
    void setReg16(int r, uint16_t v) { uc_reg_write(uc, r, &v); }
    void setZero(bool on) {
        uint32_t flags = 0;
        uc_reg_read(uc, UC_X86_REG_EFLAGS, &flags);
        flags = on ? (flags | 0x40u) : (flags & ~0x40u);
        uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags);
    }
    void setCarry(bool on) {
        uint32_t flags = 0;
        uc_reg_read(uc, UC_X86_REG_EFLAGS, &flags);
        flags = on ? (flags | 0x01u) : (flags & ~0x01u);
        uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags);
    }
    void fail(std::string why) {
        if (error.empty()) error = std::move(why);
        uc_emu_stop(uc);
    }
};

void onCode(uc_engine* uc, uint64_t address, uint32_t, void* user) {
    auto* pc = static_cast<Pc*>(user);
    // The profile covers the main loop only: the first test makes keyTests 1, and the test that
    // finds the key takes it past passesWanted.
    if (pc->profile != nullptr && pc->keyTests > 0 && pc->keyTests <= pc->passesWanted) ++(*pc->profile)[address];
    if (++pc->instructions > kInstructionLimit) {
        pc->error = "the program ran past " + std::to_string(kInstructionLimit) + " instructions";
        uc_emu_stop(uc);
    }
}

// Reads and writes of what the emulated PC charges as accesses of their own.
bool onMemory(uc_engine* uc, uc_mem_type type, uint64_t address, int, int64_t, void* user) {
    auto* pc = static_cast<Pc*>(user);
    pc->access();
    if (type == UC_MEM_READ && address == kTickCount) {
        // The tick count moves on at every read of its low byte.
        uint8_t low = 0;
        // The hook runs before the read is done, so the program already gets the raised value and
        // a delay that waits for a change ends. Only the low byte moves: 255 goes to 0 with no
        // carry into the next byte.
        uc_mem_read(uc, kTickCount, &low, 1);
        low = static_cast<uint8_t>(low + 1);
        uc_mem_write(uc, kTickCount, &low, 1);
    }
    return true;
}

uint32_t onIn(uc_engine*, uint32_t port, int, void* user) {
    auto* pc = static_cast<Pc*>(user);
    pc->access();
    if (port == kInputStatus) {
        // Taken after access(), so the IN itself is not in the mark's work. As the answer is
        // always "in retrace", a wait for retrace ends at its first read and leaves one mark, not
        // one for each turn of a polling loop.
        pc->marks.push_back({false, pc->work()});
        return 0x09;  // in vertical retrace (and blanking)
    }
    if (port == 0x3C9) {
        const uint8_t v = pc->dac[pc->readAt];
        pc->readAt = (pc->readAt + 1) % 768;
        return v;
    }
    return 0;
}

void onOut(uc_engine*, uint32_t port, int, uint32_t value, void* user) {
    auto* pc = static_cast<Pc*>(user);
    pc->access();
    const auto v = static_cast<uint8_t>(value);
    // Three bytes a colour: index 255 gives 765, the last start that still fits the 768 bytes.
    // Later data writes step on and wrap to 0.
    if (port == 0x3C8) pc->writeAt = v * 3;
    if (port == 0x3C7) pc->readAt = v * 3;
    if (port == 0x3C9) {
        pc->dac[pc->writeAt] = v & 0x3F;
        pc->writeAt = (pc->writeAt + 1) % 768;
    }
}

// Stands in for the BIOS and DOS. Unicorn hands over the interrupt without going through the
// vector table, and no IRET restores the flags, so the registers and flags set here are what the
// program finds after its INT. Other functions of INT 16h and 21h than those below return with
// nothing changed.
void onInterrupt(uc_engine* uc, uint32_t number, void* user) {
    auto* pc = static_cast<Pc*>(user);
    pc->access();
    const uint16_t ax = pc->reg16(UC_X86_REG_AX);
    const auto ah = static_cast<uint8_t>(ax >> 8);
    switch (number) {
        case 0x10:
            if (ax == 0x1130) {
                // The emulated PC's own ROM font addresses (machine/bios.cpp).
                Machine rom;
                const FarPtr at = rom.biosFontAddress(static_cast<uint8_t>(pc->reg16(UC_X86_REG_BX) >> 8));
                pc->setReg16(UC_X86_REG_ES, at.segment);
                pc->setReg16(UC_X86_REG_BP, at.offset);
            } else if (ah != 0x00) {
                // A mode set (AH 00h) is let through with nothing done; any other call stops the
                // run instead of going on with an answer that was never given.
                pc->fail("INT 10h AX=" + std::to_string(ax) + " is not one the show makes");
            }
            return;
        case 0x16:
            if (ah == 0x01) {
                // One key, after `passesWanted` tests; the tests after it was
                // taken (the exit empties the buffer) are not the show's.
                if (pc->keyTaken) {
                    pc->setZero(true);
                    return;
                }
                pc->marks.push_back({true, pc->work()});
                ++pc->keyTests;
                // With 20 passes wanted, tests 1 to 20 report no key and test 21 reports one,
                // which makes 20 whole passes between tests.
                pc->setZero(pc->keyTests <= pc->passesWanted);  // ZF set: no key
            } else if (ah == 0x00) {
                // Enter, as scan code 1Ch and character 0Dh: the same key that KeyAfterPasses
                // pushes on the emulated PC.
                pc->setReg16(UC_X86_REG_AX, 0x1C0D);
                pc->keyTaken = true;
            }
            return;
        case 0x21:
            if (ah == 0x4A) {
                pc->setCarry(false);  // the memory block resized
            } else if (ah == 0x35) {
                pc->setReg16(UC_X86_REG_ES, 0xF000);
                pc->setReg16(UC_X86_REG_BX, 0xFF53);
            } else if (ah == 0x4C) {
                pc->exited = true;
                uc_emu_stop(uc);
            } else if (ah == 0x09) {
                pc->fail("the program refused to start (INT 21h 09h)");
            }
            return;
        default:
            pc->fail("INT " + std::to_string(number) + " is not one the show makes");
    }
}

}  // namespace

// Passes run from one keyboard test to the next.
uint64_t passesOf(const std::vector<Machine::WorkMark>& marks, std::vector<PassWork>& passes) {
    // Marks of test 1000, wait 1200, wait 5200, test 5300 return 1000 as the start-up work and one
    // pass of 200, 4000 and 100. Waits before the first test are passed over, and the pass opened
    // by the last test is never stored, so the exit is left out.
    bool started = false;
    uint64_t from = 0;
    uint64_t before = 0;
    PassWork pass;
    for (const Machine::WorkMark& m : marks) {
        if (m.keyTest) {
            if (started) {
                pass.afterWaits = m.work - from;
                passes.push_back(pass);
            } else {
                before = m.work;
            }
            started = true;
            pass = {};
            from = m.work;
        } else if (started) {
            if (++pass.statusReads == 1) {
                pass.toFirstWait = m.work - from;
            } else {
                pass.betweenWaits += m.work - from;
            }
            from = m.work;
        }
    }
    return before;
}

// Returns an error text, or nullopt on success; `run` and `marks` are written only on success. The
// size test covers the header fields read below, the last of which ends at byte 17h.
std::optional<std::string> runRealMode(const std::vector<uint8_t>& program, int passes, RealModeRun& run,
                                       std::vector<Machine::WorkMark>* marks) {
    if (program.size() < 32 || program[0] != 'M' || program[1] != 'Z') return "not an MZ program";
    Pc pc;
    pc.passesWanted = passes;
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &pc.uc) != UC_ERR_OK) return "Unicorn cannot open an x86 16-bit core";
    // Declared after `pc`, so it closes the engine on every return before the state its hooks
    // point to is gone.
    std::unique_ptr<uc_engine, decltype(&uc_close)> closer(pc.uc, &uc_close);
    // Real-mode addresses reach past 1 MiB: FFFFh:FFFFh is 10FFEFh, still inside this map.
    uc_mem_map(pc.uc, 0, kMemoryBytes, UC_PROT_ALL);

    // The video BIOS ROM of the emulated PC (its fonts) at C000h.
    {
        Machine rom;
        std::vector<uint8_t> bytes(0x10000);
        for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = rom.peek(0xC0000 + i);
        uc_mem_write(pc.uc, 0xC0000, bytes.data(), bytes.size());
    }

    // Load as DOS does: the load module after the PSP, CS:IP and SS:SP from the header.
    const size_t header = get16(program, 8) * 16u;
    if (header > program.size()) return "the MZ header is longer than the program";
    // The PSP takes 100h bytes, 10h paragraphs, so the module starts at segment 1010h, linear
    // 10100h. The header's SS and CS are relative to this segment.
    const auto load = static_cast<uint16_t>(kPsp + 0x10);
    uc_mem_write(pc.uc, uint64_t{load} * 16, program.data() + header, program.size() - header);
    const auto ss = static_cast<uint16_t>(load + get16(program, 0x0E));
    const uint16_t sp = get16(program, 0x10);
    const uint16_t ip = get16(program, 0x14);
    const auto cs = static_cast<uint16_t>(load + get16(program, 0x16));
    pc.setReg16(UC_X86_REG_SS, ss);
    pc.setReg16(UC_X86_REG_SP, sp);
    pc.setReg16(UC_X86_REG_DS, kPsp);
    pc.setReg16(UC_X86_REG_ES, kPsp);
    pc.setReg16(UC_X86_REG_CS, cs);

    uc_hook h;
    // A begin above the end (1, 0) makes Unicorn apply the hook to all addresses. The handle is
    // reused because no hook is removed before the engine closes.
    uc_hook_add(pc.uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&onCode), &pc, 1, 0);
    // Only the interrupt vectors and BIOS data here, and A0000h to FFFFFh below, count as
    // accesses. Reads and writes of the program's ordinary memory set off no hook and remain part
    // of its work.
    uc_hook_add(pc.uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&onMemory), &pc, 0,
                kBiosDataEnd - 1);
    uc_hook_add(pc.uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&onMemory), &pc,
                kVideoStart, 0xFFFFF);
    uc_hook_add(pc.uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&onIn), &pc, 1, 0, UC_X86_INS_IN);
    uc_hook_add(pc.uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&onOut), &pc, 1, 0, UC_X86_INS_OUT);
    uc_hook_add(pc.uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&onInterrupt), &pc, 1, 0);

    std::map<uint64_t, uint64_t> profile;
    if (std::getenv("RETRACE_WORK_PROFILE") != nullptr) pc.profile = &profile;
    const uint64_t entry = uint64_t{cs} * 16 + ip;
    // The end address lies outside the mapped memory and is never reached. Time and count are
    // unlimited here, so a run ends by INT 21h 4Ch, by an error or at the limit in onCode.
    const uc_err e = uc_emu_start(pc.uc, entry, 0xFFFFFFFF, 0, 0);
    if (e != UC_ERR_OK && pc.error.empty()) {
        uint16_t at = 0;
        uc_reg_read(pc.uc, UC_X86_REG_IP, &at);
        pc.error = std::string("the core stopped: ") + uc_strerror(e) + " at IP " + std::to_string(at);
    }
    if (!pc.error.empty()) return pc.error;

    // RETRACE_WORK_PROFILE: instructions by near offset in the main loop, for finding where they go.
    for (const auto& [address, count] : profile)
        std::fprintf(stderr, "%05llx %llu\n", static_cast<unsigned long long>(address - uint64_t{cs} * 16),
                     static_cast<unsigned long long>(count));
    run = {};
    run.instructions = pc.instructions;
    run.exited = pc.exited;
    run.startWork = passesOf(pc.marks, run.passes);
    if (marks != nullptr) *marks = std::move(pc.marks);
    return std::nullopt;
}

}  // namespace retrace

namespace retrace {

namespace {
// The key the DOS program gets at its keyboard test after `passes` passes:
// given at the first refresh that ends after that many, which comes before
// the next test (a pass waits for a retrace, and the refresh ends after it).
class KeyAfterPasses : public MachineObserver {
public:
    KeyAfterPasses(Machine& pc, uint64_t passes) : pc_(pc), passes_(passes) {}
    void refreshFinished(const Frame&) override {
        if (given_ || pc_.passes() < passes_) return;
        pc_.pushKey({0x0D, 0x1C});
        given_ = true;
    }

private:
    Machine& pc_;
    uint64_t passes_;
    bool given_ = false;
};
}  // namespace

// Runs the show on a copy, as runIntro takes an image it may change. The trace and the key are in
// place before the boot so that no mark is missed. A halt after 3600 emulated seconds is not
// reported here: the marks so far are returned, and compareWork finds a list cut short by its
// length.
std::vector<Machine::WorkMark> emulatedTrace(const IntroImage& image, int passes) {
    auto copy = std::make_unique<IntroImage>(image);
    Machine pc;
    std::vector<Machine::WorkMark> marks;
    pc.setWorkTrace(&marks);
    KeyAfterPasses key(pc, static_cast<uint64_t>(passes));
    pc.setObserver(&key);
    pc.bootToDos("RETRACE");
    pc.haltAt(3600 * kPicosPerSecond);
    try {
        runIntro(*copy, pc);
    } catch (const MachineHalted&) {
    }
    return marks;
}

std::optional<std::string> compareWork(const IntroImage& image, int passes, std::vector<WorkInterval>& out,
                                       RealModeRun* realRun) {
    std::vector<uint8_t> program;
    if (auto e = dosProgram(image, program)) return e;
    RealModeRun run;
    std::vector<Machine::WorkMark> real;
    if (auto e = runRealMode(program, passes, run, &real)) return e;
    const std::vector<Machine::WorkMark> host = emulatedTrace(image, passes);
    if (host.size() != real.size()) {
        return "the emulated show met the machine " + std::to_string(host.size()) + " times, the DOS program " +
               std::to_string(real.size());
    }
    out.clear();
    int pass = 0;
    // Each interval lies between two neighbouring marks, so the work before the first mark belongs
    // to none.
    for (size_t i = 1; i < host.size(); ++i) {
        if (host[i].keyTest != real[i].keyTest) {
            return "the two runs part at their " + std::to_string(i) + "th retrace wait or keyboard test";
        }
        WorkInterval w;
        w.real = (real[i].work - real[i - 1].work) * kWorkScale;
        w.modelled = host[i].work - host[i - 1].work;
        uint64_t reported = 0;
        for (int k = 0; k < kWorkKinds; ++k) {
            w.counts[k] = host[i].counts[k] - host[i - 1].counts[k];
            reported += uint64_t{kWorkSixteenths[k]} * w.counts[k];
        }
        // What the emulated PC charged that no kind accounts for. The counts run on from mark to
        // mark, hence the differences above.
        w.machineSide = w.modelled - reported;
        // The number is raised after it is stored, so an interval that ends at a keyboard test
        // still belongs to the pass that the test closes.
        w.pass = pass;
        if (host[i].keyTest) ++pass;
        out.push_back(w);
    }
    if (realRun != nullptr) *realRun = std::move(run);
    return std::nullopt;
}

// Finds the cost of each kind, in 1/kWorkScale of an instruction, that best explains the real work
// left after machineSide is taken off. It builds weighted normal equations from the intervals,
// then solves them with the costs held at zero or above.
std::array<double, kWorkKinds> fitWork(const std::vector<WorkInterval>& intervals) {
    // The normal equations of the intervals, without the main loop's set-up
    // (the interval in which each show's first pass begins).
    constexpr int n = kWorkKinds;
    std::array<std::array<double, n>, n> a{};
    std::array<double, n> b{};
    bool seenPass = false;
    for (const WorkInterval& w : intervals) {
        const bool hasPass = w.counts[static_cast<int>(Work::Pass)] != 0;
        if (w.pass == 0 && !hasPass) seenPass = false;  // the next show's start
        if (hasPass && !seenPass) {
            seenPass = true;
            continue;
        }
        if (hasPass) seenPass = true;
        // Each stretch weighed by its size, so that the error is relative:
        // the many short stretches of a wipe do not outweigh the passes.
        const double y = double(w.real) - double(w.machineSide);
        // Applied squared below, as the squared relative error is what is made small. The floor
        // limits the say of tiny stretches: a real figure of 320 weighs 1/16000, one of 160000
        // weighs 1/160000.
        const double weight = 1.0 / std::max(double(w.real), 16000.0);
        for (int r = 0; r < n; ++r) {
            if (w.counts[r] == 0) continue;
            for (int c = 0; c < n; ++c) a[r][c] += weight * weight * double(w.counts[r]) * double(w.counts[c]);
            b[r] += weight * weight * double(w.counts[r]) * y;
        }
    }
    // Least squares with no kind below zero: coordinate descent on the
    // normal equations, each coordinate kept at or above 0.
    std::array<double, n> x{};
    for (int sweep = 0; sweep < 200000; ++sweep) {
        double moved = 0;
        for (int k = 0; k < n; ++k) {
            // A kind that no interval used has no equation; it stays at 0 and is kept out of the
            // division below.
            if (a[k][k] == 0) continue;
            double ax = 0;
            for (int c = 0; c < n; ++c) ax += a[k][c] * x[c];
            // The best value of this cost with the others held still. With a[k][k] 4, x[k] 3, b[k]
            // 20 and ax 12 it becomes 3 + 8/4 = 5; with b[k] − ax at −16 it would be −1 and is set
            // to 0.
            const double next = std::max(0.0, x[k] + (b[k] - ax) / a[k][k]);
            moved = std::max(moved, std::abs(next - x[k]));
            x[k] = next;
        }
        if (moved < 1e-9) break;
    }
    return x;
}

}  // namespace retrace

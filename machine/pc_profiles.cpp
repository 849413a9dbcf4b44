// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/pc_profiles.hpp"

#include <array>
#include <charconv>

namespace retrace {

namespace {

constexpr Picos kNanosecond = 1000;

struct PeriodPc {
    std::string_view name;
    std::string_view description;
    int64_t clockKhz;          // processor clock
    int64_t clocksPerTenInstructions;  // average clocks of the show's instruction mix, x10
    Picos portAccess;          // IN/OUT at the VGA card's bus
    Picos videoMemoryByte;     // a byte of video memory at that bus
};

// Clocks per instruction: the averages of this kind of compiled integer code
// (register and memory moves, ALU, short branches, 32-bit operands behind
// prefixes) from the processors' published instruction timings: about 4.5 on
// a 386DX (most instructions 2 clocks, memory operands 4-6, taken branches
// 7+), 5 on a 386SX (16-bit bus: each 32-bit memory operand is two
// transfers), 2 on a 486 (1 clock for most, 3 for taken branches and
// prefixes 1 each) and 1.2 on a Pentium (prefixed 16-bit code seldom pairs).
// Bus costs: an 8/16-bit ISA VGA card answers a port in about 0.6 us and takes
// a byte of video memory in about 0.2 us (4-6 MB/s); a VESA local-bus card
// about 0.3 us and 60 ns (15-30 MB/s), a PCI card 0.25 us and 40 ns.
constexpr std::array<PeriodPc, 5> kPeriodPcs = {{
    {"386sx-16", "a 386SX at 16 MHz with an ISA VGA card", 16'000, 50, 600 * kNanosecond, 200 * kNanosecond},
    {"386dx-33", "a 386DX at 33 MHz with an ISA VGA card", 33'333, 45, 600 * kNanosecond, 200 * kNanosecond},
    {"486dx-33", "a 486DX at 33 MHz with an ISA VGA card", 33'333, 20, 600 * kNanosecond, 200 * kNanosecond},
    {"486dx2-66", "a 486DX2 at 66 MHz with a VESA local-bus VGA card", 66'667, 20, 300 * kNanosecond,
     60 * kNanosecond},
    {"pentium-100", "a Pentium at 100 MHz with a PCI VGA card", 100'000, 12, 250 * kNanosecond, 40 * kNanosecond},
}};

TimingProfile periodProfile(const PeriodPc& pc) {
    TimingProfile p;
    // femtoseconds a clock = 10^12 / kHz
    p.instructionFemtos = 1'000'000'000'000 / pc.clockKhz * pc.clocksPerTenInstructions / 10;
    p.portAccess = pc.portAccess;
    p.videoMemoryByte = pc.videoMemoryByte;
    return p;
}

constexpr std::string_view kDosBoxPrefix = "dosbox:";
constexpr int64_t kDosBoxMinCycles = 100;
constexpr int64_t kDosBoxMaxCycles = 10'000'000;

// DOSBox 0.74 at cycles=fixed N runs N cycles each emulated millisecond. An
// instruction is one cycle (a prefix is part of its instruction; a REP string
// instruction one cycle a repetition, so four bytes of REP MOVSD take one); an IN adds CycleMax/1024 cycles and an
// OUT CycleMax/1365 (its I/O delay, about 1 us and 0.75 us); video memory and
// the BIOS are reached at the speed of any instruction, and its BIOS services
// are callbacks of a few instructions.
TimingProfile dosBoxProfile(int64_t cycles) {
    constexpr int64_t kFemtosPerMillisecond = 1'000'000'000'000;
    const int64_t cycle = kFemtosPerMillisecond / cycles;  // femtoseconds
    auto picos = [&](int64_t n) { return static_cast<Picos>(n * cycle / 1000); };
    TimingProfile p;
    p.instructionFemtos = cycle;
    p.portRead = picos(1 + cycles / 1024);
    p.portWrite = picos(1 + cycles / 1365);
    p.portAccess = p.portRead;
    p.videoMemoryByte = picos(1);
    p.videoMemoryDword = picos(1);  // REP MOVSD: a cycle a repetition
    p.memoryAccess = picos(1);
    p.interruptFlag = picos(1);
    p.biosCall = picos(5);
    p.modeSet = picos(5);
    p.tickInterrupt = picos(20);
    return p;
}

}  // namespace

std::optional<TimingProfile> pcProfile(std::string_view name) {
    if (name == "instant") return TimingProfile{};
    for (const PeriodPc& pc : kPeriodPcs) {
        if (name == pc.name) return periodProfile(pc);
    }
    if (name.substr(0, kDosBoxPrefix.size()) == kDosBoxPrefix) {
        const std::string_view digits = name.substr(kDosBoxPrefix.size());
        int64_t cycles = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), cycles);
        if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty() || digits[0] == '+') {
            return std::nullopt;
        }
        if (cycles < kDosBoxMinCycles || cycles > kDosBoxMaxCycles) return std::nullopt;
        return dosBoxProfile(cycles);
    }
    return std::nullopt;
}

std::optional<TimingProfile> choosePc(std::string_view option, std::string_view setting, std::string* chosen) {
    const std::string_view name = !option.empty() ? option : !setting.empty() ? setting : kDefaultPc;
    if (chosen != nullptr) *chosen = std::string(name);
    return pcProfile(name);
}

std::string pcNames() {
    std::string names;
    for (const PeriodPc& pc : kPeriodPcs) {
        names += pc.name;
        names += ", ";
    }
    return names + "instant, dosbox:N (N cycles, 100 to 10000000)";
}

std::string pcDescription(std::string_view name) {
    for (const PeriodPc& pc : kPeriodPcs) {
        if (name == pc.name) return std::string(pc.description);
    }
    if (name == "instant") return "a PC whose own work takes no time";
    if (name.substr(0, kDosBoxPrefix.size()) == kDosBoxPrefix) {
        return "DOSBox 0.74 at cycles=fixed " + std::string(name.substr(kDosBoxPrefix.size()));
    }
    return std::string(name);
}

}  // namespace retrace

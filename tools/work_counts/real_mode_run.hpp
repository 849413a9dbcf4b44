// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS program that pack --dos writes, run instruction by instruction on
// an x86 core in 16-bit mode (Unicorn), on a PC reduced to what the show
// touches: DOS's vectors and exit, the BIOS's mode set, ROM fonts and
// keyboard test, the DAC, a status register that always reads "in retrace"
// (so every retrace wait is one read), and a tick count that moves on at
// every read (so every tick wait ends). No timer interrupt comes.
//
// It counts the instructions the show's own code executes between the
// places where the show meets the machine, which is what the emulated PC
// charges as CPU work (machine/work_counts.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

// The work of one main-loop pass, in instructions other than the machine
// accesses themselves (IN, OUT, INT, and each access to video memory, the
// BIOS data area or the ROM, which the emulated PC charges on their own).
struct PassWork {
    uint64_t toFirstWait = 0;   // from the keyboard test before to cyclePalette's retrace wait
    uint64_t betweenWaits = 0;  // from that wait to composeBand's
    uint64_t afterWaits = 0;    // from composeBand's wait to the keyboard test ending the pass
    uint64_t statusReads = 0;   // retrace waits in the pass (2 unless a command waits too)
};

struct RealModeRun {
    std::vector<PassWork> passes;   // the main loop's passes, in order
    uint64_t instructions = 0;      // every instruction executed
    uint64_t startWork = 0;         // work before the first pass (transitions, set-up)
    bool exited = false;            // the program ended through INT 21h 4Ch
};

// Runs program (an MZ .EXE) until the main loop has made `passes` passes,
// then gives it a key and lets it run to its exit. An error names what
// stopped it.
// marks: the retrace waits and keyboard tests, with the work before each.
std::optional<std::string> runRealMode(const std::vector<uint8_t>& program, int passes, RealModeRun& run,
                                       std::vector<Machine::WorkMark>* marks = nullptr);

// The passes of a trace of retrace waits and keyboard tests (the emulated
// PC's Machine::setWorkTrace, or the core's); gives the work before the
// first keyboard test.
uint64_t passesOf(const std::vector<Machine::WorkMark>& marks, std::vector<PassWork>& passes);

// The same show on the emulated PC (instant), given the key as the DOS
// program is: its trace to the end, the exit transition included.
std::vector<Machine::WorkMark> emulatedTrace(const IntroImage& image, int passes);

// One stretch between two retrace waits or keyboard tests, on both sides:
// the instructions the DOS program executed, what the show reported of its
// work, and what the model makes of that; in sixteenths of an instruction
// (kWorkScale).
struct WorkInterval {
    uint64_t real = 0;
    uint64_t modelled = 0;
    std::array<uint32_t, kWorkKinds> counts{};
    uint64_t machineSide = 0;  // of `modelled`, the machine side's own loops (kOutBytesWork and the like)
    int pass = 0;           // the main-loop pass it lies in (0 before the first)
};

// Both runs of an image, interval by interval; an error when the two do not
// meet the machine in the same order.
std::optional<std::string> compareWork(const IntroImage& image, int passes, std::vector<WorkInterval>& out,
                                       RealModeRun* real = nullptr);

// The instructions of each kind of work that fit a set of intervals best
// (least squares); the interval in which the main loop begins (its set-up
// is no kind of work) is left out.
std::array<double, kWorkKinds> fitWork(const std::vector<WorkInterval>& intervals);

}  // namespace retrace

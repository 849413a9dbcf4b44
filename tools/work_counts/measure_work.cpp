// SPDX-License-Identifier: GPL-3.0-or-later
// retrace_measure_work: the work model's figures (machine/work_counts.hpp)
// from the DOS program's own code.
//   retrace_measure_work --fit [PASSES]
//       runs the calibration shows (calibration.hpp) packed as pack --dos
//       packs them on the instruction-counting core and on the emulated PC,
//       fits the instructions of each kind of work and prints the table.
//   retrace_measure_work [IMAGE-OR-PROJECT] [PASSES]
//       prints each main-loop pass of one show: the instructions the DOS
//       program executed beside those the model charges.
//   retrace_measure_work PROGRAM.EXE [PASSES]
//       the same of a DOS program as some pack --dos wrote it, this one or
//       an older: the instructions of each pass, and their mean and largest.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image_file.hpp"
#include "authoring/project.hpp"
#include "tools/work_counts/calibration.hpp"
#include "tools/work_counts/real_mode_run.hpp"

namespace {

using namespace retrace;

// Parses the command line and prints the figures that compareWork, fitWork and runRealMode return,
// in one of three modes. The fit gathers the intervals of all calibration shows and turns them
// into the cost table; a program file is run on the counting core alone; an image, a project or
// the built-in show is run on both sides and printed pass by pass. Tables go to standard output,
// errors to standard error with exit code 1. The names below are indexed by kind number, so their
// order must follow that of the Work kinds.
const char* const kKindNames[kWorkKinds] = {"Pass", "CycleSlot", "CycleRotation", "CycleMove",
                                             "StripByte", "Glyph", "GlyphRow", "GlyphPixel", "Frame",
                                             "ComposeBlankGroup", "ComposeTestedGroup", "ComposeShortGroup", "ComposeWholeRow", "ComposeWord",
                                             "ComposeDrawnWord", "ComposeMaskedWord", "ComposeFront",
                                             "ComposeTail", "ComposeTailDrawn", "BandCopy", "ClearPicture", "WipeCopy", "FadeFrame", "FadeInStart", "FadeOutStep", "FadeInStep"};

int fit(int passes) {
    std::vector<WorkInterval> all;
    for (const CalibrationShow& show : calibrationShows()) {
        std::vector<WorkInterval> intervals;
        if (auto e = compareWork(*show.image, passes, intervals)) {
            std::fprintf(stderr, "%s: %s\n", show.name.c_str(), e->c_str());
            return 1;
        }
        // compareWork empties its output before filling it, so each show's intervals are appended
        // here. They must stay together and in order: fitWork knows a new show by its pass 0
        // intervals.
        all.insert(all.end(), intervals.begin(), intervals.end());
    }
    const std::array<double, kWorkKinds> x = fitWork(all);
    std::printf("inline constexpr std::array<uint32_t, kWorkKinds> kWorkSixteenths = {\n   ");
    // The fitted figures are already in units of 1/kWorkScale of an instruction, because
    // compareWork multiplies the real counts by it, so they are only rounded here: with a scale of
    // 16, a fitted 40.3 is printed as 40 in the table and as 2.52 instructions below.
    for (int k = 0; k < kWorkKinds; ++k) std::printf(" %ld,", std::lround(std::max(0.0, x[k])));
    std::printf("\n};\n");
    for (int k = 0; k < kWorkKinds; ++k) std::fprintf(stderr, "%-18s %10.2f instructions\n", kKindNames[k], x[k] / kWorkScale);
    if (std::getenv("RETRACE_WORK_RESIDUALS") != nullptr) {
        for (const WorkInterval& w : all) {
            // machineSide is what the emulated PC charged beyond the listed kinds; with the fitted
            // kinds added, m is in the same scaled units as w.real and can be set beside it.
            double m = double(w.machineSide);
            for (int k = 0; k < kWorkKinds; ++k) m += x[k] * w.counts[k];
            std::fprintf(stderr, "pass %3d real %8llu machine %6llu fitted %10.0f", w.pass, static_cast<unsigned long long>(w.real),
                         static_cast<unsigned long long>(w.machineSide), m);
            for (int k = 0; k < kWorkKinds; ++k) std::fprintf(stderr, " %u", w.counts[k]);
            std::fprintf(stderr, "\n");
        }
    }
    return 0;
}

}  // namespace

bool isProgram(const std::string& path) {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    // The cast keeps tolower defined for bytes above 127, which are negative where char is signed.
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".exe";
}

int measureProgram(const std::string& path, int passes) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened has its fail bit set and stops here; an empty one gets through
    // and is refused by runRealMode as too short for an MZ program.
    if (!in && !in.eof()) {
        std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
        return 1;
    }
    RealModeRun run;
    if (auto e = runRealMode(program, passes, run)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), e->c_str());
        return 1;
    }
    // The two figures are counted differently: the total takes in every instruction, while
    // startWork and the columns below leave out those that are machine accesses.
    std::printf("instructions %llu, before the main loop %llu\n", static_cast<unsigned long long>(run.instructions),
                static_cast<unsigned long long>(run.startWork));
    std::printf("pass  to-wait between after\n");
    uint64_t sum = 0, most = 0;
    for (size_t i = 0; i < run.passes.size(); ++i) {
        const PassWork& r = run.passes[i];
        std::printf("%4zu  %7llu %7llu %5llu\n", i + 1, static_cast<unsigned long long>(r.toFirstWait),
                    static_cast<unsigned long long>(r.betweenWaits), static_cast<unsigned long long>(r.afterWaits));
        const uint64_t all = r.toFirstWait + r.betweenWaits + r.afterWaits;
        sum += all;
        most = std::max(most, all);
    }
    if (!run.passes.empty()) {
        std::printf("a pass: mean %.0f, largest %llu\n", double(sum) / double(run.passes.size()),
                    static_cast<unsigned long long>(most));
    }
    return 0;
}

int main(int argc, char** argv) {
    // atoi turns a PASSES that is not a number into 0, with which the first keyboard test already
    // finds the key and no pass is completed.
    if (argc > 1 && std::strcmp(argv[1], "--fit") == 0) return fit(argc > 2 ? std::atoi(argv[2]) : 24);
    if (argc > 1 && isProgram(argv[1])) return measureProgram(argv[1], argc > 2 ? std::atoi(argv[2]) : 20);
    std::unique_ptr<IntroImage> image;
    if (argc > 1) {
        const std::string path = argv[1];
        // Unlike the .exe test, this one tells upper from lower case: SHOW.TOML goes to
        // loadImageFile.
        if (path.size() > 5 && path.substr(path.size() - 5) == ".toml") {
            ProjectBuild build = buildProject(path, *builtInShow());
            if (build.hasErrors()) {
                std::fprintf(stderr, "%s: the project has errors\n", path.c_str());
                return 1;
            }
            image = std::move(build.image);
        } else {
            ImageLoad load = loadImageFile(path);
            if (!load.image) {
                std::fprintf(stderr, "%s\n", load.error.c_str());
                return 1;
            }
            image = std::move(load.image);
        }
    } else {
        image = builtInShow();
    }
    const int passes = argc > 2 ? std::atoi(argv[2]) : 20;
    std::vector<WorkInterval> intervals;
    RealModeRun run;
    if (auto e = compareWork(*image, passes, intervals, &run)) {
        std::fprintf(stderr, "%s\n", e->c_str());
        return 1;
    }
    std::printf("instructions %llu, before the main loop %llu\n", static_cast<unsigned long long>(run.instructions),
                static_cast<unsigned long long>(run.startWork));
    std::printf("pass  real: to-wait between after   model: to-wait between after\n");
    // Indexed by pass number, which starts at 1; entry 0 stays unused, as pass 0 is the start-up.
    std::vector<PassWork> model(static_cast<size_t>(passes) + 1);
    // Intervals of a pass: to the first wait, between the waits, after them.
    std::vector<int> seen(model.size());
    for (const WorkInterval& w : intervals) {
        // Numbers above `passes` belong to the exit: with 20 passes wanted, the test that ends
        // pass 20 finds the key, and the waits of the exit transition carry number 21.
        if (w.pass == 0 || w.pass > passes) continue;
        PassWork& m = model[static_cast<size_t>(w.pass)];
        // Counts the intervals of this pass met so far, which picks the column. The division by
        // kWorkScale drops the fraction of each interval separately.
        int& n = seen[static_cast<size_t>(w.pass)];
        (n == 0 ? m.toFirstWait : n == 1 ? m.betweenWaits : m.afterWaits) += w.modelled / kWorkScale;
        ++n;
    }
    for (size_t i = 0; i < run.passes.size() && i + 1 < model.size(); ++i) {
        const PassWork& r = run.passes[i];
        const PassWork& m = model[i + 1];
        std::printf("%4zu  %8llu %8llu %6llu   %8llu %8llu %6llu\n", i + 1, static_cast<unsigned long long>(r.toFirstWait),
                    static_cast<unsigned long long>(r.betweenWaits), static_cast<unsigned long long>(r.afterWaits),
                    static_cast<unsigned long long>(m.toFirstWait), static_cast<unsigned long long>(m.betweenWaits),
                    static_cast<unsigned long long>(m.afterWaits));
    }
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The work model against the DOS program's own code: each show packed as
// pack --dos packs it runs on the instruction-counting core, and every main-
// loop pass's work (before the band's retrace wait, and in all) must be what
// the emulated PC charges for it, within 4 %. A change to the
// show's code that moves a pass's cost, or to the model, fails here until
// the counts are fitted again (retrace_measure_work --fit).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "image/image_file.hpp"
#include "authoring/new_project.hpp"
#include "authoring/project.hpp"
#include "frontends/dos/dos_program.hpp"
#include "tools/work_counts/calibration.hpp"
#include "tools/work_counts/real_mode_run.hpp"

namespace retrace {
namespace {

constexpr int kPasses = 12;
constexpr double kTolerance = 0.04;

struct PassSums {
    uint64_t real = 0;
    uint64_t modelled = 0;
    uint64_t realBetween = 0;      // the stretch between the pass's two retrace waits
    uint64_t modelledBetween = 0;
};

void expectModelHolds(const std::string& name, const IntroImage& image) {
    std::vector<WorkInterval> intervals;
    const std::optional<std::string> e = compareWork(image, kPasses, intervals);
    ASSERT_FALSE(e) << name << ": " << *e;
    std::vector<PassSums> passes(kPasses + 2);
    std::vector<int> seen(passes.size());
    uint64_t fadeReal = 0;
    uint64_t fadeModelled = 0;
    for (const WorkInterval& w : intervals) {
        if (w.pass == 0) {
            // The start transition's fade steps, each between two retrace waits.
            if (w.counts[static_cast<int>(Work::FadeOutStep)] == 1) {
                fadeReal += w.real;
                fadeModelled += w.modelled;
            }
            continue;
        }
        PassSums& p = passes[static_cast<size_t>(w.pass)];
        p.real += w.real;
        p.modelled += w.modelled;
        if (seen[static_cast<size_t>(w.pass)]++ == 1) {
            p.realBetween = w.real;
            p.modelledBetween = w.modelled;
        }
    }
    for (int i = 1; i <= kPasses; ++i) {
        const PassSums& p = passes[static_cast<size_t>(i)];
        ASSERT_GT(p.real, 0u) << name << ", pass " << i;
        EXPECT_NEAR(double(p.modelled), double(p.real), kTolerance * double(p.real)) << name << ", pass " << i;
        EXPECT_NEAR(double(p.modelledBetween), double(p.realBetween), kTolerance * double(p.realBetween))
            << name << ", pass " << i << ", between the retrace waits";
    }
    if (image.startTransition == 1) {
        EXPECT_GT(fadeReal, 0u) << name;
        EXPECT_NEAR(double(fadeModelled), double(fadeReal), kTolerance * double(fadeReal)) << name << ", the start fade";
    }
}

class WorkModel : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveDosRuntime()) GTEST_SKIP() << "built without the DOS runtime (no g++ -m16)";
    }
};

// The shows the counts were fitted to: each kind of work moved on its own.
TEST_F(WorkModel, TheCalibrationShowsPassAsTheDosProgramDoes) {
    for (const CalibrationShow& show : calibrationShows()) expectModelHolds(show.name, *show.image);
}

// A show the counts were not fitted to: the project retrace new writes (its
// own picture, no cycling).
TEST_F(WorkModel, TheNewProjectPassesAsTheDosProgramDoes) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "work_model_new";
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(writeNewProject(dir.string()));
    ProjectBuild build = buildProject((dir / "show.toml").string(), *builtInShow());
    ASSERT_FALSE(build.hasErrors());
    expectModelHolds("the new project", *build.image);
    std::filesystem::remove_all(dir);
}

// The core itself: the show as built makes two retrace waits a pass and
// exits through DOS after the key, and a pass's work is the size that paces
// it (tens of thousands of instructions, most of them the band's).
TEST_F(WorkModel, TheCoreRunsTheDosProgramToItsExit) {
    std::vector<uint8_t> program;
    ASSERT_FALSE(dosProgram(*builtInShow(), program));
    RealModeRun run;
    ASSERT_FALSE(runRealMode(program, 5, run));
    EXPECT_TRUE(run.exited);
    ASSERT_EQ(run.passes.size(), 5u);
    for (const PassWork& p : run.passes) {
        EXPECT_EQ(p.statusReads, 2u);
        EXPECT_GT(p.betweenWaits, 10'000u);
        EXPECT_LT(p.toFirstWait + p.afterWaits, 200u);
    }
}

// The DOS program keeps its pace on a slow PC: DOSBox at its default speed
// in real mode (cycles=fixed 3000) runs 42,810 instructions in a refresh of
// 14.27 ms. A pass spans two refreshes when each of its two stretches of work
// ends within the refresh it began in; the port accesses and their delays
// take about 2,800 more of them (713 INs and OUTs as built), so the work
// between the waits stays below 36,000 in every pass, the message's densest
// stretches included.
TEST_F(WorkModel, APassOfTheShowAsBuiltFitsTwoRefreshesOfDosboxAtItsDefaultSpeed) {
    std::vector<uint8_t> program;
    ASSERT_FALSE(dosProgram(*builtInShow(), program));
    RealModeRun run;
    ASSERT_FALSE(runRealMode(program, 400, run));
    ASSERT_EQ(run.passes.size(), 400u);
    uint64_t most = 0;
    for (const PassWork& p : run.passes) {
        most = std::max(most, p.betweenWaits);
        EXPECT_LT(p.afterWaits + p.toFirstWait, 1'000u);
    }
    EXPECT_LT(most, 36'000u);
}

}  // namespace
}  // namespace retrace

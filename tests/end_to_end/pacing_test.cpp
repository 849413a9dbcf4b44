// SPDX-License-Identifier: GPL-3.0-or-later
// The pace of shows on each PC, as `render --state` reports it: refreshes a
// main-loop pass, from the refreshes between pass 100 and pass 300. The
// work of a pass is the real-mode build's (machine/work_counts.hpp), so a
// change to the show's hot loops moves these figures; they are measured with
// the command in docs/machine.md.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

#include "authoring/helpers.hpp"

namespace {

namespace fs = std::filesystem;
using retrace::test::runRetrace;

uint64_t refreshesAfter(const std::string& show, const std::string& pc, int passes) {
    const retrace::test::TempDir dir;
    const std::string state = dir.file("state.json");
    const retrace::test::Run run = runRetrace("render " + show + pc + " --until 3600 --passes " +
                                              std::to_string(passes) + " --state " + state);
    EXPECT_EQ(run.exitCode, 0) << show << pc << ": " << run.out;
    std::ifstream in(state);
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded()) return 0;
    EXPECT_EQ(json["passes"].get<int>(), passes) << show << pc;
    return json["refreshes"].get<uint64_t>();
}

double refreshesPerPass(const std::string& show, const std::string& pc) {
    return double(refreshesAfter(show, pc, 300) - refreshesAfter(show, pc, 100)) / 200.0;
}

class Pacing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("retrace-pacing-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        ASSERT_EQ(runRetrace("new " + (dir_ / "new").string()).exitCode, 0);
        // The new project with eight mask colours and four long cycling ranges.
        std::ifstream in(dir_ / "new" / "show.toml");
        std::ofstream out(dir_ / "new" / "heavy.toml");
        out << "maskColours = [1, 2, 3, 4, 5, 6, 7, 8]\n"
               "cycleFirst = [10, 40, 100, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]\n"
               "cycleLast = [130, 90, 101, 254, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]\n"
               "cycleSpeed = 0\n"
               "cycleMode = [1, 0, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2]\n"
            << in.rdbuf();
    }
    // The new project with a line before it.
    static std::string withLine(const std::string& line, const std::string& name) {
        const fs::path path = dir_ / "new" / name;
        std::ifstream in(dir_ / "new" / "heavy.toml");
        std::ofstream out(path);
        out << line << "\n" << in.rdbuf();
        return path.string();
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    static fs::path dir_;
};
fs::path Pacing::dir_;

struct Case {
    const char* pc;
    double asBuilt;     // the show as built: its two cycling slots' DAC traffic outlasts the retrace
    double newProject;  // retrace new: its own picture, no cycling
    double heavy;       // the same with eight mask colours and four long cycling ranges
    double heavyWithin = 0.01;
};

// Without CPU time (instant) a pass without cycling ends both waits inside one
// retrace; every modelled PC composes the band for longer than the retrace
// lasts, so such a pass spans two refreshes. The heavy show's work outlasts a
// refresh on the 386SX-16 (where its passes take three refreshes or four as
// the text on screen grows and thins, and the fitted counts move the share of
// each: three to four is asked for) and in DOSBox at its real-mode speed
// (cycles=auto, 3000), whose capture of it shows the same pace.
constexpr Case kCases[] = {
    {"instant", 2.0, 1.0, 2.0},     {"386sx-16", 2.0, 2.0, 3.5, 0.5},  {"386dx-33", 2.0, 2.0, 2.0},
    {"486dx-33", 2.0, 2.0, 2.0},    {"486dx2-66", 2.0, 2.0, 2.0},   {"pentium-100", 2.0, 2.0, 2.0},
    {"dosbox:3000", 2.0, 2.0, 4.0}, {"dosbox:40000", 2.0, 2.0, 2.0},
};

TEST_F(Pacing, RefreshesAPassOnEachPc) {
    const std::string project = (dir_ / "new" / "show.toml").string();
    const fs::path heavy = dir_ / "new" / "heavy.toml";
    for (const Case& c : kCases) {
        const std::string pc = std::string(" --pc ") + c.pc;
        EXPECT_NEAR(refreshesPerPass("", pc), c.asBuilt, 0.01) << "the show as built on " << c.pc;
        EXPECT_NEAR(refreshesPerPass(project, pc), c.newProject, 0.01) << "the new project on " << c.pc;
        EXPECT_NEAR(refreshesPerPass(heavy.string(), pc), c.heavy, c.heavyWithin) << "the heavy project on " << c.pc;
    }
}

// Without --pc a show runs on its project's pc setting, else on the default
// PC (486dx2-66); --pc overrides the setting, and a packed image keeps it.
TEST_F(Pacing, TheProjectsSettingAndTheDefault) {
    const std::string heavy = (dir_ / "new" / "heavy.toml").string();
    EXPECT_NEAR(refreshesPerPass(heavy, ""), 2.0, 0.01);
    const std::string slow = withLine("pc = \"386sx-16\"", "slow.toml");
    const double onSlowest = refreshesPerPass(slow, "");
    EXPECT_NEAR(onSlowest, 3.5, 0.5);
    EXPECT_NEAR(refreshesPerPass(slow, " --pc dosbox:3000"), 4.0, 0.01);
    const fs::path image = dir_ / "slow.img";
    ASSERT_EQ(runRetrace("pack " + slow + " -o " + image.string()).exitCode, 0);
    EXPECT_EQ(refreshesPerPass(image.string(), ""), onSlowest);
    EXPECT_NEAR(refreshesPerPass(image.string(), " --pc 486dx2-66"), 2.0, 0.01);
}

TEST_F(Pacing, AnUnknownPcIsAUsageError) {
    const retrace::test::Run run = runRetrace("render --pc 8086 --passes 1 --state -");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.out.find("not a PC; one of 386sx-16, 386dx-33"), std::string::npos) << run.out;
    EXPECT_EQ(runRetrace("render --pc dosbox:99 --passes 1").exitCode, 2);
    EXPECT_EQ(runRetrace("render --pc dosbox:3000x --passes 1").exitCode, 2);
}

// check compares the slowest PC with the one the show is paced on.
TEST_F(Pacing, CheckSaysWhenTheSlowestPcPacesTheShowDifferently) {
    const retrace::test::Run heavy = runRetrace("check " + (dir_ / "new" / "heavy.toml").string());
    EXPECT_EQ(heavy.exitCode, 0);
    // The share follows the fitted counts (about two thirds); the words around it do not.
    EXPECT_NE(heavy.out.find("warning: on a 386SX at 16 MHz with an ISA VGA card (386sx-16) the message scrolls at 6"),
              std::string::npos)
        << heavy.out;
    EXPECT_NE(heavy.out.find(" % of this speed (3.00 refreshes a pass against 2.00 on the 486dx2-66; --pc 386sx-16 "
                             "previews it)"),
              std::string::npos)
        << heavy.out;
    // The new project keeps its pace there; a show paced on the slowest PC is not compared with itself.
    EXPECT_EQ(runRetrace("check " + (dir_ / "new" / "show.toml").string()).out.find("the message scrolls at"),
              std::string::npos);
    const std::string slowest = withLine("pc = \"386sx-16\"", "slowest.toml");
    EXPECT_EQ(runRetrace("check " + slowest).out.find("the message scrolls at"), std::string::npos);
}

}  // namespace

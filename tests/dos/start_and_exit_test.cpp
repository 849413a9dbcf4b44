// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS program's start and end in DOSBox: with too little free memory it
// says how much it needs and ends with exit code 1; with enough it plays;
// keys pressed after the one that ended the show do not reach DOS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "dos/dosbox_harness.hpp"

namespace dostest {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class DosProgramInDosbox : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (const std::string missing = missingTools(true); !missing.empty()) {
            skip_ = "not installed: " + missing;
            return;
        }
        const Command help = shell(std::string(RETRACE_BINARY) + " pack --help 2>&1");
        if (help.out.find("--dos") == std::string::npos) {
            skip_ = "retrace pack has no --dos";
            return;
        }
        dir_ = makeTempDir("retrace-dos-start");
        const Command pack = shell(std::string(RETRACE_BINARY) + " pack '" + RETRACE_SOURCE_DIR +
                                   "/content/show.toml' --dos '" + (dir_ / "SHOW.EXE").string() + "' 2>&1");
        summary_ = pack.out;
        if (pack.status != 0) error_ = "pack --dos: " + pack.out;
        if (error_.empty()) error_ = assemble("keys", dir_, "KEYS.COM");
    }
    static void TearDownTestSuite() {
        if (!dir_.empty() && !std::getenv("RETRACE_DOSTEST_KEEP")) fs::remove_all(dir_);
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        ASSERT_TRUE(error_.empty()) << error_;
    }
    // The memory the summary line of pack says the program needs, in KiB.
    static int neededKib() {
        std::smatch m;
        const std::regex needs("it needs ([0-9]+) KiB of free conventional memory");
        return std::regex_search(summary_, m, needs) ? std::stoi(m[1]) : -1;
    }
    static inline std::string skip_, error_, summary_;
    static inline fs::path dir_;
};

// LOADFIX keeps KiB of conventional memory from the programs after it: about
// 630 KiB are free in DOSBox before, so 540 leave about 90 (the program
// needs about 157) and 400 leave about 230.
TEST_F(DosProgramInDosbox, WithTooLittleMemoryItSaysHowMuchItNeedsAndExitsWith1) {
    ASSERT_GT(neededKib(), 100) << summary_;
    const DosboxRun run = runDosbox(dir_, "LOADFIX -540\nSHOW.EXE >OUT.TXT", 3.0);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.exitCode, 1);
    const std::string out = readText(dir_ / "OUT.TXT");
    const std::regex line("This program needs ([0-9]+) KiB of free conventional memory; DOS has ([0-9]+) KiB for "
                          "it\\.\r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m, line)) << out;
    EXPECT_EQ(std::stoi(m[1]), neededKib());
    EXPECT_LT(std::stoi(m[2]), neededKib());
}

TEST_F(DosProgramInDosbox, WithEnoughMemoryItPlaysAndExitsWith0) {
    const DosboxRun run = runDosbox(dir_, "LOADFIX -400\nSHOW.EXE >OUT.TXT", 3.0);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(readText(dir_ / "OUT.TXT"), "\r");  // the carriage return at the end, nothing else
    bool graphics = false;
    for (const fs::path& avi : run.avis) graphics = graphics || aviInfo(avi).width == kWidth;
    EXPECT_TRUE(graphics) << "no frame of the 256-colour mode was captured";
}

// 20 quick spaces: the first ends the show, the BIOS buffer (15 keys) holds
// the rest; KEYS.COM, run next, counts what is left for DOS.
TEST_F(DosProgramInDosbox, KeysPressedAfterTheFirstDoNotReachDos) {
    std::string keys;
    for (int i = 0; i < 20; ++i) keys += "space ";
    ::setenv("RETRACE_DOSBOX_KEYS", keys.c_str(), 1);
    ::setenv("RETRACE_DOSBOX_KEY_DELAY", "5", 1);
    const DosboxRun run = runDosbox(dir_, "SHOW.EXE\nKEYS.COM >KEYS.TXT", 3.0);
    ::unsetenv("RETRACE_DOSBOX_KEYS");
    ::unsetenv("RETRACE_DOSBOX_KEY_DELAY");
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(readText(dir_ / "KEYS.TXT"), "0\r\n");
    EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
}  // namespace dostest

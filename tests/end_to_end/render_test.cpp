#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

struct Result {
    int exitCode;
    std::string out;
};

Result runRetrace(const std::string& args) {
    std::string command = std::string(RETRACE_BINARY) + " " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    int status = pclose(pipe);
    return {WEXITSTATUS(status), out};
}

TEST(Render, KeyPressRunsTheWholeDriverAndExitsWithTheCreditLine) {
    Result run = runRetrace("render --key-at 1 --state -");
    ASSERT_EQ(run.exitCode, 0);
    auto state = nlohmann::json::parse(run.out);
    EXPECT_TRUE(state["exited"].get<bool>());
    EXPECT_EQ(state["exitCode"], 0);
    EXPECT_EQ(state["stdout"], "\r");
    EXPECT_EQ(state["mode"], 3);
    std::string row0 = state["textRows"][0];
    EXPECT_NE(row0.find_first_not_of(' '), std::string::npos) << "the credit line stands on row 0";
    EXPECT_EQ(state["textRows"][1], std::string(80, ' '));
    EXPECT_EQ(state["dac"].size(), 768u);
    EXPECT_EQ(state["screen"].get<std::string>().size(), 64u);
    EXPECT_TRUE(state["image"].contains("glyphColours"));
    EXPECT_EQ(state["image"]["bandY"], 158);
}

TEST(Render, TicksAndRefreshesFollowEmulatedSeconds) {
    Result run = runRetrace("render --until 20 --state -");
    ASSERT_EQ(run.exitCode, 0);
    auto state = nlohmann::json::parse(run.out);
    double seconds = state["seconds"];
    EXPECT_NEAR(seconds, 20.0, 0.001);
    EXPECT_FALSE(state["exited"].get<bool>());
    EXPECT_EQ(state["mode"], 19);
    EXPECT_NEAR(state["ticks"].get<double>(), seconds * 1193182.0 / 65536.0, 1.0);
    // Each mode set ends the refresh in progress early: at most one extra refresh each.
    EXPECT_NEAR(state["refreshes"].get<double>(), seconds * 25175000.0 / (800.0 * 449.0), 3.0);
    EXPECT_GT(state["passes"].get<int>(), 100);
}

TEST(Render, PassLimitAndPngOfTheLastRefresh) {
    auto png = std::filesystem::temp_directory_path() / "retrace-render-test.png";
    std::filesystem::remove(png);
    Result run = runRetrace("render --passes 50 --png " + png.string() + " --state -");
    ASSERT_EQ(run.exitCode, 0);
    auto state = nlohmann::json::parse(run.out);
    EXPECT_EQ(state["passes"], 50);
    std::ifstream in(png, std::ios::binary);
    std::array<unsigned char, 24> header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    ASSERT_TRUE(in.good());
    EXPECT_EQ(header[1], 'P');
    auto be32 = [&](int o) { return header[o] << 24 | header[o + 1] << 16 | header[o + 2] << 8 | header[o + 3]; };
    EXPECT_EQ(be32(16), 320);
    EXPECT_EQ(be32(20), 200);
}

TEST(Render, BadArgumentsGiveExitCode2) {
    for (const char* args : {"render --until abc", "render --passes 0", "render --frobnicate", "frobnicate"}) {
        EXPECT_EQ(runRetrace(args).exitCode, 2) << args;
    }
}

TEST(Render, SameRunGivesTheSameState) {
    Result a = runRetrace("render --until 4 --key-at 2.5 --state -");
    Result b = runRetrace("render --until 4 --key-at 2.5 --state -");
    EXPECT_EQ(a.out, b.out);
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <png.h>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs the built retrace program as a child process and checks what it reports: its exit code and
// the JSON state that "--state -" writes to standard output. One helper starts the program and
// collects both, and the tests differ in the options they pass and in the fields they read back.
// Emulated times, tick counts and refresh counts are held against the clock rates they follow. The
// PNG test also reads the picture file the run wrote and checks its pixels against the DAC in the
// same run's state.
struct Result {
    int exitCode;
    std::string out;
};

Result runRetrace(const std::string& args) {
    // The shell splits args into words. Standard error is dropped, so out holds only what the JSON
    // parser should see.
    std::string command = std::string(RETRACE_BINARY) + " " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    int status = pclose(pipe);
    // pclose gives a wait status, not the exit code itself: a status of 0200h stands for exit code
    // 2.
    return {WEXITSTATUS(status), out};
}

TEST(Render, KeyPressRunsTheWholeDriverAndExitsWithTheCreditLine) {
    Result run = runRetrace("render --key-at 1 --state -");
    ASSERT_EQ(run.exitCode, 0);
    auto state = nlohmann::json::parse(run.out);
    EXPECT_TRUE(state["exited"].get<bool>());
    EXPECT_EQ(state["exitCode"], 0);
    // This is the output of the emulated program, kept in the state; run.out is the JSON around
    // it.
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

TEST(Render, RunsReachTheTickCountsMidnightRollOver) {
    // The BIOS tick count starts at 0 and goes back to 0 at 1800B0h ticks
    // (a day); a key pressed on the next day still ends the show. On the PC
    // whose work takes no time, so that the count and the clock agree at exit.
    Result run = runRetrace("render --pc instant --until 86500 --key-at 86450 --state -");
    ASSERT_EQ(run.exitCode, 0);
    auto state = nlohmann::json::parse(run.out);
    const double seconds = state["seconds"];
    EXPECT_TRUE(state["exited"].get<bool>());
    EXPECT_GT(seconds, 86450.0);
    EXPECT_LT(seconds, 86500.0);
    EXPECT_NEAR(state["ticks"].get<double>(), seconds * 1193182.0 / 65536.0 - 0x1800B0, 1.0);
}

TEST(Render, PassLimitAndPngOfTheLastRefresh) {
    auto png = std::filesystem::temp_directory_path() / "retrace-render-test.png";
    // A picture left by an earlier run would otherwise let a run that writes none pass.
    std::filesystem::remove(png);
    Result run = runRetrace("render --passes 50 --png " + png.string() + " --state -");
    ASSERT_EQ(run.exitCode, 0);
    auto state = nlohmann::json::parse(run.out);
    EXPECT_EQ(state["passes"], 50);

    png_image picture{};
    picture.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&picture, png.c_str())) << picture.message;
    EXPECT_EQ(picture.width, 320u);
    EXPECT_EQ(picture.height, 200u);
    // The format must be set before the buffer is sized: three bytes a pixel make 320 * 200 * 3 =
    // 192000.
    picture.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(picture));
    ASSERT_TRUE(png_image_finish_read(&picture, nullptr, rgb.data(), 0, nullptr)) << picture.message;

    // Cycling only permutes the DAC's colours, so whichever pass the last
    // refresh belongs to, each of its pixels is a colour the DAC holds now,
    // each 6-bit component c widened to (c << 2) | (c >> 4).
    const auto dac = state["dac"].get<std::vector<int>>();
    ASSERT_EQ(dac.size(), 768u);
    std::set<uint32_t> dacColours;
    for (size_t i = 0; i < dac.size(); i += 3) {
        uint32_t rgb24 = 0;
        // Full intensity 63 gives 252 | 3 = 255 and 0 stays 0. Red ends in the top byte, as in the
        // pixels packed below.
        for (size_t k = 0; k < 3; ++k) rgb24 = rgb24 << 8 | static_cast<uint32_t>(dac[i + k] << 2 | dac[i + k] >> 4);
        dacColours.insert(rgb24);
    }
    std::set<uint32_t> shown;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        const uint32_t rgb24 = uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2];
        // insert reports true the first time a colour is seen, so a wrong colour fails once, at
        // its first pixel.
        if (shown.insert(rgb24).second) {
            EXPECT_TRUE(dacColours.count(rgb24)) << "pixel " << i / 3 << " shows " << std::hex << rgb24;
        }
    }
    // The picture and the text are up: dozens of colours, not all grey.
    EXPECT_GT(shown.size(), 40u);
    // A grey has equal red and blue, so one colour where they differ is enough.
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](uint32_t c) { return (c >> 16) != (c & 0xFF); }));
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

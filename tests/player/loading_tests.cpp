// SPDX-License-Identifier: GPL-3.0-or-later
// SDL2 is loaded only when a window opens: the headless commands never map
// it, and without a usable SDL the player says in one line what to install.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace retrace {
namespace {

struct Outcome {
    int status = -1;
    std::string err;  // standard error
};

Outcome run(const std::string& environment, const std::string& arguments) {
    const std::string command = environment + " " RETRACE_BINARY " " + arguments + " 2>&1 >/dev/null";
    Outcome result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.err.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The runtime linker's own list of the files it maps (glibc's LD_DEBUG).
// SDL, the sound file writer and the picture libraries are loaded only by
// the commands that use them; no crypto library is mapped at all.
TEST(SdlLoading, HeadlessCommandsNeverMapSdl) {
    for (const char* arguments : {"--version", "render --passes 1", "--help"}) {
        const Outcome r = run("LD_DEBUG=files", arguments);
        EXPECT_EQ(r.status, 0) << arguments;
        ASSERT_NE(r.err.find("libc.so"), std::string::npos) << "no LD_DEBUG output for " << arguments;
        for (const char* library : {"libSDL2", "libsndfile", "libimagequant", "libgomp", "libstb", "libcrypto"}) {
            EXPECT_EQ(r.err.find(library), std::string::npos) << arguments << " maps " << library;
        }
    }
}

TEST(SdlLoading, AnUnusableSoundFileLibraryFailsTheWavOnly) {
    const std::string dir = ::testing::TempDir() + "retrace-nosndfile-" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    { std::ofstream(dir + "/libsndfile.so.1") << "not a library"; }
    const Outcome r = run("LD_LIBRARY_PATH=" + dir, "render --passes 1 --wav " + dir + "/out.wav");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("out.wav"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("libsndfile1"), std::string::npos) << r.err;
    struct stat info {};
    EXPECT_NE(::stat((dir + "/out.wav").c_str(), &info), 0) << "a WAV file was left behind";
}

TEST(SdlLoading, AnUnusableSdlIsOneLineSayingWhatToInstall) {
    // A file of SDL's name that is no library comes first in the search.
    const std::string dir = ::testing::TempDir() + "retrace-nosdl-" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    { std::ofstream(dir + "/libSDL2-2.0.so.0") << "not a library"; }
    const Outcome r = run("LD_LIBRARY_PATH=" + dir + " DISPLAY=:0", "play");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("libsdl2-2.0-0"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
}

}  // namespace
}  // namespace retrace

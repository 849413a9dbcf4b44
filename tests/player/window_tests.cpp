// The player in a window on a virtual X display: the show's picture appears,
// a close runs the exit to the credit screen, the credit line reaches the
// terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "authoring/image_file.hpp"
#include "frontends/headless/headless.hpp"

namespace retrace {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenW = 1024;
constexpr int kScreenH = 768;
constexpr int kScale = 2;
// Without a window manager the window stands where the player asks: centred.
constexpr int kWindowW = 320 * kScale;
constexpr int kWindowH = 240 * kScale;
constexpr int kWindowX = (kScreenW - kWindowW) / 2;
constexpr int kWindowY = (kScreenH - kWindowH) / 2;
constexpr uint32_t kLightGrey = 0xAAAAAA;

bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> findProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Starts a program; its standard output goes to `out` when given.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    if (!out.empty()) {
        if (std::FILE* f = std::freopen(out.c_str(), "w", stdout); !f) ::_exit(127);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// Waits up to `limit` for the process; gives its exit status.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return (uint32_t{rgb[i]} << 16) | (uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
    }
};

std::optional<Screenshot> screenshot(const std::string& display, const std::string& path) {
    const std::string command = "import -display " + display + " -window root -depth 8 ppm:" + path + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    Screenshot s;
    int maxValue = 0;
    in >> s.width >> s.height >> maxValue;
    in.get();
    if (magic != "P6" || maxValue != 255 || s.width <= 0 || s.height <= 0) return std::nullopt;
    s.rgb.resize(static_cast<size_t>(s.width) * s.height * 3);
    in.read(reinterpret_cast<char*>(s.rgb.data()), static_cast<std::streamsize>(s.rgb.size()));
    if (!in) return std::nullopt;
    return s;
}

constexpr uint32_t expand6(uint8_t c) { return static_cast<uint32_t>((c << 2) | (c >> 4)); }

class PlayerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const auto xvfb = findProgram("Xvfb");
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(findProgram("import")) << "ImageMagick's import is needed for the screenshots";
        int n = 90 + static_cast<int>(::getpid() % 50);
        for (; n < 200; ++n) {
            if (!exists("/tmp/.X" + std::to_string(n) + "-lock") && !exists("/tmp/.X11-unix/X" + std::to_string(n)))
                break;
        }
        display_ = ":" + std::to_string(n);
        xvfb_ = spawn({*xvfb, display_, "-screen", "0", std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24",
                       "-nolisten", "tcp"},
                      {}, "/dev/null");
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        for (int i = 0; i < 100 && !exists(socket); ++i) std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(exists(socket)) << "Xvfb did not start on " << display_;
        dir_ = ::testing::TempDir() + "retrace-window-" + std::to_string(::getpid());
        ::mkdir(dir_.c_str(), 0700);
    }

    void TearDown() override {
        if (player_ > 0) {
            ::kill(player_, SIGKILL);
            ::waitpid(player_, nullptr, 0);
        }
        if (xvfb_ > 0) {
            ::kill(xvfb_, SIGTERM);
            ::waitpid(xvfb_, nullptr, 0);
        }
    }

    std::string display_;
    std::string dir_;
    pid_t xvfb_ = -1;
    pid_t player_ = -1;
};

TEST_F(PlayerWindow, ShowsThePictureAndEndsOnCloseWithTheCreditLine) {
    // What the picture looks like and what the credit line says, from the
    // show as built, run headless.
    auto image = builtInShow();
    ASSERT_TRUE(image);
    std::set<uint32_t> pictureColours;
    for (int i = 0; i < 256; ++i) {
        const uint32_t rgb = (expand6(image->picturePalette[i * 3]) << 16) |
                             (expand6(image->picturePalette[i * 3 + 1]) << 8) | expand6(image->picturePalette[i * 3 + 2]);
        if (rgb != 0) pictureColours.insert(rgb);
    }
    int pictureLit = 0;
    for (const uint8_t index : image->picturePixels) {
        const uint8_t* c = &image->picturePalette[index * 3];
        pictureLit += (c[0] | c[1] | c[2]) != 0;
    }
    ASSERT_GT(pictureLit, 0);
    std::string expectedCredit;
    {
        auto headlessImage = builtInShow();
        Machine pc;
        RenderOptions options;
        options.untilSeconds = 60;
        options.keyAtSeconds = {5.0};
        runHeadless(*headlessImage, pc, options);
        ASSERT_TRUE(pc.exited());
        expectedCredit = pc.textRows()[0];
        expectedCredit.erase(expectedCredit.find_last_not_of(' ') + 1);
        expectedCredit.erase(0, expectedCredit.find_first_not_of(' '));
    }

    const std::string out = dir_ + "/stdout.txt";
    player_ = spawn({RETRACE_BINARY, "play", "--scale", std::to_string(kScale)},
                    {"DISPLAY=" + display_, "SDL_AUDIODRIVER=dummy"}, out);

    // The picture: in the window, most lit pixels of the picture in its own
    // colours (the fade-in over, palette cycling only moves colours around).
    const std::string shot = dir_ + "/shot.ppm";
    const int windowPixels = kWindowW * kWindowH;
    const int wanted = static_cast<int>(0.5 * windowPixels * pictureLit / kPictureBytes);
    int best = 0;
    for (int attempt = 0; attempt < 60 && best < wanted; ++attempt) {
        std::this_thread::sleep_for(500ms);
        ASSERT_FALSE(waitFor(player_, 1ms).has_value()) << "the player ended early";
        const auto s = screenshot(display_, shot);
        if (!s) continue;
        ASSERT_EQ(s->width, kScreenW);
        int matching = 0;
        for (int y = kWindowY; y < kWindowY + kWindowH; ++y) {
            for (int x = kWindowX; x < kWindowX + kWindowW; ++x) matching += pictureColours.count(s->at(x, y)) != 0;
        }
        best = std::max(best, matching);
    }
    EXPECT_GE(best, wanted) << "the show's picture did not appear in the window";

    // Closing the window (SDL takes SIGTERM as a close) ends the show as a key
    // does: the exit transition, then the text screen with the credit line in
    // light grey at the top, which stays a few seconds.
    ::kill(player_, SIGTERM);
    bool creditShown = false;
    std::optional<int> status;
    for (int attempt = 0; attempt < 80 && !status; ++attempt) {
        if (!creditShown) {
            if (const auto s = screenshot(display_, shot)) {
                int grey = 0;
                const int rowHeight = kWindowH / 25;
                for (int y = kWindowY; y < kWindowY + rowHeight; ++y) {
                    for (int x = kWindowX; x < kWindowX + kWindowW; ++x) grey += s->at(x, y) == kLightGrey;
                }
                creditShown = grey > 50;
            }
        }
        status = waitFor(player_, 250ms);
    }
    ASSERT_TRUE(status.has_value()) << "the player did not end after the close";
    player_ = -1;
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(creditShown) << "no credit line on the text screen at the end";

    std::ifstream in(out);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(printed, expectedCredit + "\n");
}

}  // namespace
}  // namespace retrace

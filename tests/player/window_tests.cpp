// SPDX-License-Identifier: GPL-3.0-or-later
// The player in a window on a virtual X display: the show's picture appears,
// a close runs the exit to the credit screen, the credit line reaches the
// terminal.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/image_file.hpp"
#include "frontends/headless/headless.hpp"
#include "player/window_player.hpp"
#include "frontends/sdl/sdl_library.hpp"
#include "frontends/sdl/x11_image.hpp"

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
        std::vector<std::string> args{*xvfb, display_, "-screen", "0",
                                      std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24", "-nolisten",
                                      "tcp"};
        args.insert(args.end(), xvfbExtra_.begin(), xvfbExtra_.end());
        xvfb_ = spawn(args, {}, "/dev/null");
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

    std::vector<std::string> xvfbExtra_;  // more of the X server's options
    std::string display_;
    std::string dir_;
    pid_t xvfb_ = -1;
    pid_t player_ = -1;
};

// The colours of the show's picture as built (black left out: the bars are black too).
std::set<uint32_t> pictureColours(const IntroImage& image) {
    std::set<uint32_t> colours;
    for (int i = 0; i < 256; ++i) {
        const uint32_t rgb = (expand6(image.picturePalette[i * 3]) << 16) | (expand6(image.picturePalette[i * 3 + 1]) << 8) |
                             expand6(image.picturePalette[i * 3 + 2]);
        if (rgb != 0) colours.insert(rgb);
    }
    return colours;
}

// How many pixels of the picture are not black.
int litPixels(const IntroImage& image) {
    int lit = 0;
    for (const uint8_t index : image.picturePixels) {
        const uint8_t* c = &image.picturePalette[index * 3];
        lit += (c[0] | c[1] | c[2]) != 0;
    }
    return lit;
}

int countIn(const Screenshot& s, const std::set<uint32_t>& colours, int x0, int y0, int w, int h) {
    int matching = 0;
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) matching += colours.count(s.at(x, y)) != 0;
    }
    return matching;
}

TEST_F(PlayerWindow, ShowsThePictureAndEndsOnCloseWithTheCreditLine) {
    // What the picture looks like and what the credit line says, from the
    // show as built, run headless.
    auto image = builtInShow();
    ASSERT_TRUE(image);
    const std::set<uint32_t> colours = pictureColours(*image);
    const int pictureLit = litPixels(*image);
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
        best = std::max(best, countIn(*s, colours, kWindowX, kWindowY, kWindowW, kWindowH));
    }
    EXPECT_GE(best, wanted) << "the show's picture did not appear in the window";

    // Ctrl+C in the terminal (SIGINT) is a close of the window: it ends the
    // show as a key does: the exit transition, then the text screen with the
    // credit line in light grey at the top, which stays a few seconds.
    ::kill(player_, SIGINT);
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
    ASSERT_TRUE(status.has_value()) << "the player did not end after the SIGINT";
    player_ = -1;
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(creditShown) << "no credit line on the text screen at the end";

    std::ifstream in(out);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(printed, expectedCredit + "\n");
}

// Key presses as the X server's test extension makes them, through the
// X libraries of the system (loaded here, so the tests need no headers).
class FakeKeyboard {
public:
    explicit FakeKeyboard(const std::string& display) {
        x11_ = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xtst_ = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11_ || !xtst_) return;
        open_ = reinterpret_cast<void* (*)(const char*)>(::dlsym(x11_, "XOpenDisplay"));
        close_ = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XCloseDisplay"));
        keysym_ = reinterpret_cast<unsigned long (*)(const char*)>(::dlsym(x11_, "XStringToKeysym"));
        keycode_ = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(::dlsym(x11_, "XKeysymToKeycode"));
        flush_ = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XFlush"));
        fake_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(::dlsym(xtst_, "XTestFakeKeyEvent"));
        if (open_ && close_ && keysym_ && keycode_ && flush_ && fake_) display_ = open_(display.c_str());
    }
    ~FakeKeyboard() {
        if (display_) close_(display_);
        if (xtst_) ::dlclose(xtst_);
        if (x11_) ::dlclose(x11_);
    }
    bool ready() const { return display_ != nullptr; }

    // Presses the keys in order (X key names: "Alt_L", "Return", "Pause"), then releases them.
    void press(const std::vector<std::string>& keys) {
        std::vector<unsigned> codes;
        for (const auto& k : keys) codes.push_back(keycode_(display_, keysym_(k.c_str())));
        for (const unsigned c : codes) fake_(display_, c, 1, 0);
        for (auto c = codes.rbegin(); c != codes.rend(); ++c) fake_(display_, *c, 0, 0);
        flush_(display_);
    }

private:
    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    void* display_ = nullptr;
    void* (*open_)(const char*) = nullptr;
    int (*close_)(void*) = nullptr;
    unsigned long (*keysym_)(const char*) = nullptr;
    unsigned char (*keycode_)(void*, unsigned long) = nullptr;
    int (*flush_)(void*) = nullptr;
    int (*fake_)(void*, unsigned, int, unsigned long) = nullptr;
};

// Polls screenshots until `good` holds for one (30 s at most).
template <typename Check>
bool screenEventually(const std::string& display, const std::string& path, pid_t player, Check good) {
    for (int attempt = 0; attempt < 60; ++attempt) {
        std::this_thread::sleep_for(500ms);
        if (waitFor(player, 1ms).has_value()) return false;
        const auto s = screenshot(display, path);
        if (s && good(*s)) return true;
    }
    return false;
}

// Without a window manager nobody acts on a full-screen request: Alt+Enter
// (and F) must still give a picture filling the display (1024x768 is 4:3:
// all of it), computed from the size actually drawn on, and a second press
// the window again.
TEST_F(PlayerWindow, FullScreenWithoutAWindowManagerFillsTheDisplay) {
    FakeKeyboard keyboard(display_);
    if (!keyboard.ready()) GTEST_SKIP() << "no libXtst to press keys with";
    auto image = builtInShow();
    ASSERT_TRUE(image);
    const std::set<uint32_t> colours = pictureColours(*image);
    const double litShare = static_cast<double>(litPixels(*image)) / kPictureBytes;
    player_ = spawn({RETRACE_BINARY, "play", "--scale", std::to_string(kScale), "--mute"}, {"DISPLAY=" + display_},
                    "/dev/null");
    const std::string shot = dir_ + "/full.ppm";
    const int inWindow = static_cast<int>(0.4 * kWindowW * kWindowH * litShare);
    ASSERT_TRUE(screenEventually(display_, shot, player_, [&](const Screenshot& s) {
        return countIn(s, colours, kWindowX, kWindowY, kWindowW, kWindowH) >= inWindow;
    })) << "no picture in the window";

    // Full screen: each quarter of the screen shows its quarter of the
    // picture. At the window's size, centred, the corners stay black. F
    // alone does the same as Alt+Enter (as in the web page) and, like it,
    // never reaches the show, which would end.
    constexpr int kQuarterW = kScreenW / 2;
    constexpr int kQuarterH = kScreenH / 2;
    const int perQuarter = static_cast<int>(0.4 * kQuarterW * kQuarterH * litShare);
    const std::vector<std::vector<std::string>> toggles = {{"Alt_L", "Return"}, {"f"}};
    for (const auto& toggle : toggles) {
        const std::string name = toggle.size() > 1 ? "Alt+Enter" : "F";
        keyboard.press(toggle);
        EXPECT_TRUE(screenEventually(display_, shot, player_, [&](const Screenshot& s) {
            for (const int qx : {0, kQuarterW}) {
                for (const int qy : {0, kQuarterH}) {
                    if (countIn(s, colours, qx, qy, kQuarterW, kQuarterH) < perQuarter) return false;
                }
            }
            return true;
        })) << name << ": the picture does not fill the display in full screen";

        // Back: the window at its own size and place, the screen's corners black.
        keyboard.press(toggle);
        EXPECT_TRUE(screenEventually(display_, shot, player_, [&](const Screenshot& s) {
            return countIn(s, colours, kWindowX, kWindowY, kWindowW, kWindowH) >= inWindow &&
                   countIn(s, colours, 0, 0, kWindowX, kWindowY) == 0;
        })) << name << ": the window did not come back from full screen";
    }
    EXPECT_FALSE(waitFor(player_, 1ms).has_value()) << "a full-screen key ended the show";
}

// Waits until the show as built fills the window at kScale: at least 0.4 of
// its lit pixels in the picture's own colours.
bool showsThePicture(const std::string& display, const std::string& shot, pid_t player) {
    auto image = builtInShow();
    if (!image) return false;
    const std::set<uint32_t> colours = pictureColours(*image);
    const int inWindow = static_cast<int>(0.4 * kWindowW * kWindowH * litPixels(*image) / kPictureBytes);
    return screenEventually(display, shot, player, [&](const Screenshot& s) {
        return countIn(s, colours, kWindowX, kWindowY, kWindowW, kWindowH) >= inWindow;
    });
}

// Pause freezes the show (the palette cycling stops moving); a second press
// lets it run on. The key itself never reaches the show, which would end.
TEST_F(PlayerWindow, PauseFreezesThePictureUntilPressedAgain) {
    FakeKeyboard keyboard(display_);
    if (!keyboard.ready()) GTEST_SKIP() << "no libXtst to press keys with";
    player_ = spawn({RETRACE_BINARY, "play", "--scale", std::to_string(kScale), "--mute"}, {"DISPLAY=" + display_},
                    "/dev/null");
    const std::string shot = dir_ + "/pause.ppm";
    ASSERT_TRUE(showsThePicture(display_, shot, player_)) << "no picture in the window";

    keyboard.press({"Pause"});
    std::this_thread::sleep_for(300ms);
    const auto first = screenshot(display_, shot);
    std::this_thread::sleep_for(700ms);
    const auto second = screenshot(display_, shot);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->rgb, second->rgb) << "the picture moved while paused";

    keyboard.press({"Pause"});
    EXPECT_TRUE(screenEventually(display_, shot, player_, [&](const Screenshot& s) { return s.rgb != second->rgb; }))
        << "the picture did not move after the second press";
    EXPECT_FALSE(waitFor(player_, 1ms).has_value()) << "a Pause press ended the show";
}

// An X server without shared memory (as across a network): the player falls
// back to SDL's window surface, and the show still plays in the window.
class PlayerWindowWithoutSharedMemory : public PlayerWindow {
protected:
    PlayerWindowWithoutSharedMemory() { xvfbExtra_ = {"-extension", "MIT-SHM"}; }
};

TEST_F(PlayerWindowWithoutSharedMemory, ShowsThePictureAndItMoves) {
    player_ = spawn({RETRACE_BINARY, "play", "--scale", std::to_string(kScale), "--mute"}, {"DISPLAY=" + display_},
                    "/dev/null");
    const std::string shot = dir_ + "/noshm.ppm";
    ASSERT_TRUE(showsThePicture(display_, shot, player_)) << "no picture in the window";
    const auto first = screenshot(display_, shot);
    ASSERT_TRUE(first);
    EXPECT_TRUE(screenEventually(display_, shot, player_, [&](const Screenshot& s) { return s.rgb != first->rgb; }))
        << "the picture does not move";
}

// F12 saves the picture as seen and F11 starts and stops an MP4, both into
// the folder the player runs in; neither key reaches the show.
TEST_F(PlayerWindow, CaptureKeysSaveAScreenshotAndARecordingInTheCurrentFolder) {
    FakeKeyboard keyboard(display_);
    if (!keyboard.ready()) GTEST_SKIP() << "no libXtst to press keys with";
    const std::string folder = dir_ + "/captures";
    ::mkdir(folder.c_str(), 0700);
    player_ = spawn({"/bin/sh", "-c",
                     "cd '" + folder + "' && exec '" + RETRACE_BINARY + "' play --scale " + std::to_string(kScale) +
                         " --mute"},
                    {"DISPLAY=" + display_}, "/dev/null");
    const std::string shot = dir_ + "/capture.ppm";
    ASSERT_TRUE(showsThePicture(display_, shot, player_)) << "no picture in the window";

    // The first file in the folder with that extension, once it is whole.
    auto found = [&](const std::string& extension) -> std::string {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("retrace-", 0) == 0 && entry.path().extension() == extension) return entry.path();
            }
            std::this_thread::sleep_for(50ms);
        }
        return {};
    };
    auto bytesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    keyboard.press({"F12"});
    const std::string png = found(".png");
    ASSERT_FALSE(png.empty()) << "F12 saved no screenshot";
    const std::string header = bytesOf(png);
    ASSERT_GE(header.size(), 24u);
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(header[at])) << 24) | (uint32_t(uint8_t(header[at + 1])) << 16) |
               (uint32_t(uint8_t(header[at + 2])) << 8) | uint32_t(uint8_t(header[at + 3]));
    };
    EXPECT_EQ(header.substr(1, 3), "PNG");
    EXPECT_EQ(be32(16) * 3, be32(20) * 4) << "the screenshot is not 4:3";

    keyboard.press({"F11"});
    std::this_thread::sleep_for(1500ms);
    keyboard.press({"F11"});
    const std::string mp4 = found(".mp4");
    ASSERT_FALSE(mp4.empty()) << "F11 saved no recording";
    const std::string video = bytesOf(mp4);
    ASSERT_GT(video.size(), 1000u);
    EXPECT_EQ(video.substr(4, 4), "ftyp");
    EXPECT_FALSE(waitFor(player_, 1ms).has_value()) << "a capture key ended the show";

    // SIGTERM during a recording: the writer leaves the signal to the
    // player, which quits in order and saves the recording whole; nothing else
    // (no temporary file) is left in the folder.
    std::filesystem::remove(png);
    std::filesystem::remove(mp4);
    keyboard.press({"F11"});
    std::this_thread::sleep_for(1500ms);
    ::kill(player_, SIGTERM);
    const auto status = waitFor(player_, 30s);
    ASSERT_TRUE(status.has_value()) << "SIGTERM did not end the player";
    player_ = -1;
    EXPECT_EQ(*status, 128 + SIGTERM);  // quit at once, as a process ended by the signal
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(std::filesystem::path(left[0]).extension(), ".mp4");
    EXPECT_EQ(bytesOf(folder + "/" + left[0]).substr(4, 4), "ftyp");
}

// The window's title, as the X server has it (only the player's window has one).
std::string windowTitle(const std::string& display) {
    const std::string command = "DISPLAY=" + display + " xdotool search --name . getwindowname %@ 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    std::string title = got ? line : "";
    if (!title.empty() && title.back() == '\n') title.pop_back();
    return title;
}

// The emulated time the title shows ("Retrace at 1:05.0"); none when it shows
// none, or while a seek is on its way ("at 0:03.1, seeking to 0:10.0").
std::optional<double> timeInTitle(const std::string& title) {
    const size_t at = title.find(" at ");
    if (at == std::string::npos || title.find(", seeking to ") != std::string::npos) return std::nullopt;
    int minutes = 0;
    double seconds = 0;
    if (std::sscanf(title.c_str() + at + 4, "%d:%lf", &minutes, &seconds) != 2) return std::nullopt;
    return minutes * 60 + seconds;
}

// Waits (10 s at most) for the title to show a time that `good` takes.
template <typename Check>
std::optional<double> titleTimeEventually(const std::string& display, Check good) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (const auto t = timeInTitle(windowTitle(display)); t && good(*t)) return t;
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

// play --at starts at that moment; Ctrl+Right and Ctrl+Left move the show 5 s
// on and back, Ctrl+Home to the start, with the time in the title. None of
// these keys reaches the show, which would end at the first keystroke.
TEST_F(PlayerWindow, SeekKeysMoveTheShowAndTheTitleSaysWhere) {
    if (!findProgram("xdotool")) GTEST_SKIP() << "xdotool reads the window's title";
    FakeKeyboard keyboard(display_);
    if (!keyboard.ready()) GTEST_SKIP() << "no libXtst to press keys with";
    player_ = spawn({RETRACE_BINARY, "play", "--at", "20", "--scale", std::to_string(kScale), "--mute"},
                    {"DISPLAY=" + display_}, "/dev/null");
    const auto started = titleTimeEventually(display_, [](double t) { return t >= 20.0; });
    ASSERT_TRUE(started) << "no time in the title after play --at 20: " << windowTitle(display_);
    EXPECT_LT(*started, 20.2);
    ASSERT_TRUE(showsThePicture(display_, dir_ + "/seek.ppm", player_)) << "no picture at 20 s";

    keyboard.press({"Control_L", "Right"});
    const auto on = titleTimeEventually(display_, [](double t) { return t >= 25.0; });
    ASSERT_TRUE(on) << "Ctrl+Right did not seek on: " << windowTitle(display_);
    EXPECT_LT(*on, 40.0);

    keyboard.press({"Control_L", "Left"});
    keyboard.press({"Control_L", "Left"});
    const auto back = titleTimeEventually(display_, [&](double t) { return t < *on - 9.0; });
    ASSERT_TRUE(back) << "two Ctrl+Left did not seek back 10 s from " << *on << ": " << windowTitle(display_);
    EXPECT_GT(*back, *on - 11.0);

    keyboard.press({"Control_L", "Home"});
    const auto start = titleTimeEventually(display_, [](double t) { return t < 1.0; });
    ASSERT_TRUE(start) << "Ctrl+Home did not go back to the start: " << windowTitle(display_);
    EXPECT_EQ(*start, 0.0);

    // The show plays on from the start: its picture comes in again, no key ended it.
    EXPECT_TRUE(showsThePicture(display_, dir_ + "/seek.ppm", player_)) << "no picture after Ctrl+Home";
    EXPECT_FALSE(waitFor(player_, 1ms).has_value()) << "a seek key ended the show";
}

// A seek back to a moment after a key replays that key: a show ended by a
// key and sought back into its exit (a row wipe of about 6 s on the PC whose
// work takes no time and whose ISA card takes a row in more than a retrace)
// ends again, and its credit line reaches the terminal a second time.
TEST_F(PlayerWindow, ASeekBackOverAKeyReplaysIt) {
    FakeKeyboard keyboard(display_);
    if (!keyboard.ready()) GTEST_SKIP() << "no libXtst to press keys with";
    const std::string project = dir_ + "/wipe.toml";
    std::ofstream(project) << "exitTransition = 1\n";
    const std::string out = dir_ + "/credit.txt";
    player_ = spawn({RETRACE_BINARY, "play", project, "--scale", std::to_string(kScale), "--mute", "--pc", "instant"},
                    {"DISPLAY=" + display_}, out);
    ASSERT_TRUE(showsThePicture(display_, dir_ + "/replay.ppm", player_)) << "no picture in the window";
    auto creditLines = [&] {
        std::ifstream in(out);
        int lines = 0;
        for (std::string line; std::getline(in, line);) lines += !line.empty();
        return lines;
    };
    auto creditLinesEventually = [&](int n) {
        for (int i = 0; i < 200 && creditLines() < n; ++i) std::this_thread::sleep_for(100ms);
        return creditLines();
    };
    keyboard.press({"space"});
    ASSERT_EQ(creditLinesEventually(1), 1) << "the key did not end the show";
    // Back 5 s from a second after the end: inside the exit, after the key.
    std::this_thread::sleep_for(1s);
    keyboard.press({"Control_L", "Left"});
    EXPECT_EQ(creditLinesEventually(2), 2) << "the show sought back to after its key did not end again";
}

// play --watch: a text edit restarts the show where it stood (the title says
// the time), with a line naming the file. A watched file that becomes a FIFO
// (or a folder) is an error at its name and the show plays on; SIGTERM then
// still ends the player at once.
TEST_F(PlayerWindow, WatchKeepsThePlaceAndPlaysOnWhenAFileBecomesAFifo) {
    if (!findProgram("xdotool")) GTEST_SKIP() << "xdotool reads the window's title";
    const std::string text = dir_ + "/text.txt";
    const std::string project = dir_ + "/show.toml";
    std::ofstream(text) << "The first words [END]";
    std::ofstream(project) << "scrollText = \"text.txt\"\n";  // the picture as built
    const std::string log = dir_ + "/watch.log";
    player_ = spawn({"/bin/sh", "-c",
                     "exec '" + std::string(RETRACE_BINARY) + "' play --watch --mute --scale " + std::to_string(kScale) +
                         " '" + project + "' 2>'" + log + "'"},
                    {"DISPLAY=" + display_}, "/dev/null");
    const std::string shot = dir_ + "/watch.ppm";
    ASSERT_TRUE(showsThePicture(display_, shot, player_)) << "no picture in the window";
    auto logged = [&](const std::string& what) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::ifstream in(log);
            const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (all.find(what) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };

    std::this_thread::sleep_for(3s);
    std::ofstream(text) << "The second words [END]";
    EXPECT_TRUE(logged(text + ": changed, rebuilding"));
    const auto kept = titleTimeEventually(display_, [](double t) { return t > 0.0; });
    ASSERT_TRUE(kept) << "no time in the title after the rebuild: " << windowTitle(display_);
    EXPECT_GT(*kept, 3.0) << "the rebuilt show did not start where the old one stood";

    std::filesystem::remove(text);
    ASSERT_EQ(::mkfifo(text.c_str(), 0600), 0);
    EXPECT_TRUE(logged(text + ": is a FIFO, not a regular file"));
    EXPECT_TRUE(logged("the last good show keeps playing"));
    const auto before = screenshot(display_, shot);
    ASSERT_TRUE(before);
    EXPECT_TRUE(screenEventually(display_, shot, player_, [&](const Screenshot& s) { return s.rgb != before->rgb; }))
        << "the show stopped with a FIFO in the text's place";

    std::filesystem::remove(text);
    std::filesystem::create_directory(text);
    EXPECT_TRUE(logged(text + ": is a directory, not a regular file"));

    ::kill(player_, SIGTERM);
    const std::optional<int> status = waitFor(player_, 5s);
    ASSERT_TRUE(status.has_value()) << "SIGTERM did not end the player";
    player_ = -1;
    EXPECT_EQ(*status, 128 + SIGTERM);
}

// play --watch: a save with errors shows them over the top of the picture
// (yellow text) while the last good show plays on, the next good save takes
// them away, and Esc starts the show again instead of ending it.
TEST_F(PlayerWindow, WatchShowsAFailedSavesErrorsOverThePictureAndEscStartsAgain) {
    if (!findProgram("xdotool")) GTEST_SKIP() << "xdotool reads the window's title";
    FakeKeyboard keyboard(display_);
    if (!keyboard.ready()) GTEST_SKIP() << "no libXtst to press keys with";
    const std::string project = dir_ + "/show.toml";
    std::ofstream(dir_ + "/text.txt") << "Words [END]";
    std::ofstream(project) << "scrollText = \"text.txt\"\n";
    const std::string log = dir_ + "/watch.log";
    player_ = spawn({"/bin/sh", "-c",
                     "exec '" + std::string(RETRACE_BINARY) + "' play --watch --mute --scale " + std::to_string(kScale) +
                         " '" + project + "' 2>'" + log + "'"},
                    {"DISPLAY=" + display_}, "/dev/null");
    const std::string shot = dir_ + "/overlay.ppm";
    ASSERT_TRUE(showsThePicture(display_, shot, player_)) << "no picture in the window";
    // Dots of the overlay's yellow in the top fifth of the window.
    auto yellow = [](const Screenshot& s) {
        int n = 0;
        for (int y = kWindowY; y < kWindowY + kWindowH / 5; ++y)
            for (int x = kWindowX; x < kWindowX + kWindowW; ++x) n += s.at(x, y) == 0xFFFF55;
        return n;
    };
    const auto before = screenshot(display_, shot);
    ASSERT_TRUE(before);
    EXPECT_LT(yellow(*before), 50);

    std::ofstream(project) << "scrollText = \"text.txt\"\nbandY = 999\n";
    EXPECT_TRUE(screenEventually(display_, shot, player_, [&](const Screenshot& s) { return yellow(s) > 500; }))
        << "no errors over the picture after a save with errors";
    std::ofstream(project) << "scrollText = \"text.txt\"\nbandY = 160\n";
    EXPECT_TRUE(screenEventually(display_, shot, player_, [&](const Screenshot& s) { return yellow(s) < 50; }))
        << "the errors stayed after a good save";

    std::this_thread::sleep_for(2500ms);  // the rebuild's time has left the title
    ASSERT_FALSE(timeInTitle(windowTitle(display_))) << windowTitle(display_);
    keyboard.press({"Escape"});
    const auto again = titleTimeEventually(display_, [](double t) { return t < 1.0; });
    EXPECT_TRUE(again) << "Esc did not start the show again: " << windowTitle(display_);
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(waitFor(player_, 1ms).has_value()) << "Esc ended the player";

    ::kill(player_, SIGTERM);
    const std::optional<int> status = waitFor(player_, 5s);
    ASSERT_TRUE(status.has_value()) << "SIGTERM did not end the player";
    player_ = -1;
}

// The hook of `--watch`: a new image from reload restarts the show with it
// in the same window, from the player's own thread.
TEST_F(PlayerWindow, AReloadRestartsTheShowWithTheNewImage) {
    std::shared_ptr<const IntroImage> first = builtInShow();
    ASSERT_TRUE(first);
    auto second = std::make_shared<IntroImage>(*first);
    for (int i = 0; i < 256; ++i) {  // every colour of the second picture pure green
        second->picturePalette[i * 3] = 0;
        second->picturePalette[i * 3 + 1] = 63;
        second->picturePalette[i * 3 + 2] = 0;
    }
    const std::string shot = dir_ + "/reload.ppm";
    constexpr uint32_t kGreen = 0x00FF00;
    int polls = 0;
    int greenPolls = 0;
    bool handedOver = false;
    PlayerOptions options;
    options.show = first;
    options.scale = kScale;
    options.mute = true;
    options.reload = [&]() -> std::shared_ptr<const IntroImage> {
        ++polls;
        if (!handedOver && polls >= 8) {
            handedOver = true;
            return second;
        }
        bool green = false;
        if (handedOver) {
            if (const auto s = screenshot(display_, shot)) {
                green = countIn(*s, {kGreen}, kWindowX, kWindowY, kWindowW, kWindowH) > kWindowW * kWindowH / 3;
            }
        }
        greenPolls += green;
        if (green || polls > 200) {
            // Two closes: the first ends the show as a key does, the second quits.
            for (int i = 0; i < 2; ++i) {
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                sdl().PushEvent(&quit);
            }
        }
        return nullptr;
    };
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(playShow(options), 0);
    EXPECT_TRUE(handedOver);
    EXPECT_GE(greenPolls, 1) << "the second image never showed";
}

// The window's image takes its own completion events off the X connection,
// so that the player pumps SDL's events only when something else came: with
// nothing but completions it says so, and a key pressed meanwhile makes it
// say otherwise and still reaches SDL.
TEST_F(PlayerWindow, TheWindowImageTakesItsCompletionsAndLeavesKeysToSdl) {
    FakeKeyboard keyboard(display_);
    if (!keyboard.ready()) GTEST_SKIP() << "no libXtst to press keys with";
    std::string missing;
    ASSERT_TRUE(loadSdl(&missing)) << missing;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ASSERT_EQ(sdl().Init(SDL_INIT_VIDEO), 0) << sdl().GetError();
    // Centred, under the pointer: without a window manager the keys go there.
    SDL_Window* window = sdl().CreateWindow("image", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 160, 120, 0);
    ASSERT_NE(window, nullptr) << sdl().GetError();
    auto image = std::make_unique<X11Image>();
    ASSERT_TRUE(image->open(window));
    auto drain = [&] {
        SDL_Event event;
        for (int i = 0; i < 10; ++i) {
            while (sdl().PollEvent(&event) != 0) {}
            std::this_thread::sleep_for(20ms);
        }
    };
    auto draw = [&](uint32_t colour) {
        ptrdiff_t pitch = 0;
        bool remade = false;
        uint32_t* pixels = image->pixels(160, 120, pitch, remade);
        ASSERT_NE(pixels, nullptr);
        std::fill_n(pixels, static_cast<size_t>(pitch) * 120, colour);
        image->put(0, 0, 160, 120);
        std::this_thread::sleep_for(100ms);  // the server has long read it
    };
    drain();  // the window's own events: mapped, exposed
    for (const uint32_t colour : {0xFF0000u, 0x00FF00u, 0x0000FFu}) {
        draw(colour);
        EXPECT_FALSE(image->takeCompletions()) << "only a completion came, for colour " << std::hex << colour;
    }

    draw(0xFFFFFFu);
    keyboard.press({"a"});
    bool waiting = false;
    for (int i = 0; i < 100 && !waiting; ++i) {
        waiting = image->takeCompletions();
        if (!waiting) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(waiting) << "a key waits, and the image says nothing else came";
    bool keyed = false;
    SDL_Event event;
    for (int i = 0; i < 10 && !keyed; ++i) {
        while (sdl().PollEvent(&event) != 0) keyed = keyed || event.type == SDL_KEYDOWN;
        if (!keyed) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(keyed) << "the key did not reach SDL";

    image.reset();
    sdl().DestroyWindow(window);
    sdl().Quit();
}

// A show whose tune has no notes (the show as built) never sounds: the
// player opens no sound device for it. One with a tune does. SDL's disk
// driver stands in for a sound card: it writes what it plays into a file.
TEST_F(PlayerWindow, ASilentShowOpensNoSoundDeviceAndATunedOneDoes) {
    const std::string silent = dir_ + "/silent.raw";
    player_ = spawn({RETRACE_BINARY, "play", "--scale", std::to_string(kScale)},
                    {"DISPLAY=" + display_, "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + silent}, "/dev/null");
    ASSERT_TRUE(showsThePicture(display_, dir_ + "/silent.ppm", player_)) << "no picture in the window";
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(exists(silent)) << "a sound device was opened for a show without a tune";
    ::kill(player_, SIGKILL);
    ::waitpid(player_, nullptr, 0);
    player_ = -1;

    // The project `retrace new` writes has a tune.
    const std::string project = dir_ + "/tuned";
    const pid_t made = spawn({RETRACE_BINARY, "new", project}, {}, "/dev/null");
    ASSERT_EQ(waitFor(made, 30s), std::optional<int>(0));
    const std::string image = dir_ + "/tuned.rtrc";
    const pid_t packed = spawn({RETRACE_BINARY, "pack", project + "/show.toml", "-o", image}, {}, "/dev/null");
    ASSERT_EQ(waitFor(packed, 30s), std::optional<int>(0));
    const std::string tuned = dir_ + "/tuned.raw";
    player_ = spawn({RETRACE_BINARY, "play", "--scale", std::to_string(kScale), image},
                    {"DISPLAY=" + display_, "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + tuned}, "/dev/null");
    bool sounded = false;
    for (int i = 0; i < 100 && !sounded; ++i) {
        std::this_thread::sleep_for(100ms);
        struct stat st{};
        sounded = ::stat(tuned.c_str(), &st) == 0 && st.st_size > 0;
    }
    EXPECT_TRUE(sounded) << "no sound device was opened for a show with a tune";
}

}  // namespace
}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// The window player, on one thread: runIntro runs on the machine, and after
// every refresh the pacer queues the speaker's sound, sleeps until the wall
// clock reaches the emulated time, scales the rows of the refresh that
// changed into the window and shows them, then looks at the window's events
// and hands waiting keys to the machine. The picture is scaled on the core
// that has just drawn it, and nothing waits for another thread.
//
// Without a GPU the picture is scaled straight into the window's own pixels
// (an X11 shared-memory image of the player's own, or SDL's window surface)
// and only the rows that changed are sent to the X server. With a GPU the picture goes up
// as a small texture and the GPU scales it.
#include "player/window_player.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "image/image_file.hpp"
#include "files/program_path.hpp"
#include "frontends/sdl/events.hpp"
#include "frontends/sdl/player_state.hpp"
#include "frontends/sdl/sdl_library.hpp"
#include "frontends/sdl/show_pacer.hpp"
#include "frontends/sdl/signals.hpp"
#include "frontends/sdl/sound_out.hpp"
#include "frontends/sdl/window.hpp"
#include "machine/machine.hpp"
#include "machine/pc_profiles.hpp"
#include "music/player.hpp"
#include "player/prompt.hpp"
#include "player/seek.hpp"
#include "show/driver.hpp"

namespace retrace {

namespace {

using namespace window_player;

constexpr Picos kCreditScreenPicos = 5 * kPicosPerSecond;  // the end screen stays this long

// Without X11 or Wayland SDL falls back to drivers that show nothing; those
// count only when asked for by name (SDL_VIDEODRIVER).
bool onRealDisplay() {
    const char* driver = sdl().GetCurrentVideoDriver();
    if (!driver) return false;
    const std::string name = driver;
    if (name != "offscreen" && name != "dummy" && name != "evdev") return true;
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    return asked && name == asked;
}

struct ShowOutcome {
    bool exited = false;
    uint8_t exitCode = 0;
    std::string error;
};

// The show, then DOS at its prompt with the end screen until a key, a close
// or the time is up.
void runShow(IntroImage& image, Machine& pc, ShowPacer& pacer, Shared& shared, ShowOutcome& outcome) {
    try {
        pacer.start();
        outcome.exitCode = runIntro(image, pc);
        outcome.exited = true;
        const std::string credit = creditLine(pc);
        std::printf("%s\n", credit.c_str());
        std::fflush(stdout);
        shared.ended = true;
        // DOS waits at its prompt; the machine runs on, refresh by refresh.
        const Picos until = pc.now() + kCreditScreenPicos;
        while (!shared.asked.leaveEndScreen && pc.now() < until) pc.idleRefresh(until);
    } catch (const MachineHalted&) {
        // quit at once
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    pc.setObserver(nullptr);
}

// What a message about a missing window adds: where the show can be seen
// without one.
std::string withoutWindow(const PlayerOptions& options) {
    return options.withoutWindow.empty() ? std::string() : "; " + options.withoutWindow;
}

// One run of the show in the open window.
// The driver decodes parts of the image in place: it gets one of its own.
// Shown from `from`: the run up to there goes headless (see seek.hpp).
RunResult runOnce(const PlayerOptions& options, IntroImage& image, Window& window, SoundOut& sound,
                  const RunStart& from) {
    Shared shared;
    sound.startShow(tuneCanSound(image));

    // Images are checked on loading, so the show's setting always names a PC.
    auto pc = std::make_unique<Machine>(choosePc(options.pc, showPc(image)).value_or(TimingProfile{}));
    RunResult result;
    EventHandler events(*pc, shared, window, sound, static_cast<bool>(options.reload));
    SeekGate gate(*pc, nullptr);
    ShowPacer pacer(*pc, gate, shared, sound, options, window, events, result, from);
    gate.setShown(&pacer);
    gate.setProgress(&pacer);
    bootForSeek(*pc, gate, from.point);
    ShowOutcome outcome;
    runShow(image, *pc, pacer, shared, outcome);
    if (options.capture) options.capture->finish(pc->now());
    window.setPaused(false);
    result.quit = events.quit;
    if (result.quit) {
        result.next = nullptr;
        result.again.reset();
    }
    if (!outcome.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", programName().c_str(), outcome.error.c_str());
        result.code = 1;
    } else if (shared.signalled != 0) {
        result.code = 128 + shared.signalled;
    } else {
        result.code = outcome.exited ? outcome.exitCode : 0;
    }
    return result;
}

// owned: the image when nobody else holds it. Each run plays a copy: a seek
// back runs the show again from the image as it was.
int playWithVideo(const PlayerOptions& options, std::shared_ptr<const IntroImage> image,
                  std::unique_ptr<IntroImage> owned) {
    Window window;
    if (const std::string error = window.open(options, showTitle(owned ? *owned : *image)); !error.empty()) {
        std::fprintf(stderr, "%s: cannot open a window (%s)%s\n", programName().c_str(), error.c_str(),
                     withoutWindow(options).c_str());
        return 1;
    }

    SoundOut sound(!options.mute);

    RunStart from{{picosOfSeconds(options.atSeconds), {}}, false, options.atSeconds > 0};
    for (;;) {
        if (owned) image = std::shared_ptr<const IntroImage>(std::move(owned));
        auto working = std::make_unique<IntroImage>(*image);
        RunResult result = runOnce(options, *working, window, sound, from);
        working.reset();
        if (!result.again) {
            sound.close();
            return result.code;
        }
        if (result.next) image = std::move(result.next);
        from = std::move(*result.again);
        window.restart();
    }
}

}  // namespace

int playShow(const PlayerOptions& options) {
    std::shared_ptr<const IntroImage> image = options.show;
    std::unique_ptr<IntroImage> owned;
    if (!image) {
        ImageLoad load = options.image.empty() ? defaultShow() : loadImageFile(options.image);
        if (!load.image) {
            std::fprintf(stderr, "%s: %s\n", programName().c_str(), load.error.c_str());
            return 1;
        }
        owned = std::move(load.image);
    }
    std::string missing;
    if (!loadSdl(&missing)) {
        std::fprintf(stderr, "%s: %s%s\n", programName().c_str(), missing.c_str(), withoutWindow(options).c_str());
        return 1;
    }
    // Wayland cannot be reached without its runtime directory; skipping it
    // spares the terminal its connection error.
    if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("XDG_RUNTIME_DIR")) {
        sdl().SetHint(SDL_HINT_VIDEODRIVER, "x11,KMSDRM");
    }
    // SIGTERM and SIGINT are the player's own (see SignalHandlers), not SDL's.
    sdl().SetHint("SDL_NO_SIGNAL_HANDLERS", "1");
    const SignalHandlers handlers;
    if (sdl().Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "%s: no display to open a window on (%s)%s\n", programName().c_str(), sdl().GetError(),
                     withoutWindow(options).c_str());
        return 1;
    }
    if (!onRealDisplay()) {
        sdl().Quit();
        std::fprintf(stderr, "%s: no display to open a window on (no X11 or Wayland)%s\n", programName().c_str(),
                     withoutWindow(options).c_str());
        return 1;
    }
    const int code = playWithVideo(options, std::move(image), std::move(owned));
    sdl().Quit();
    return code;
}

}  // namespace retrace

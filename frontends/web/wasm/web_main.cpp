// SPDX-License-Identifier: GPL-3.0-or-later
// The web player: the show on the emulated PC inside a page. The page's own
// script (frontends/web/page.html) owns the canvas, WebAudio and the keys;
// this side runs the machine, makes the sound with the speaker synthesis at
// the page's audio rate and paces the machine against the page's audio
// clock. Once it is ahead of the clock it waits for the browser's next
// display frame (Asyncify returns to the browser meanwhile), so the machine
// runs in step with the display and the page's main thread is free between
// frames.
#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/speaker_synth.hpp"
#include "authoring/image_format.hpp"
#include "frontends/sdl/keymap.hpp"
#include "machine/machine.hpp"
#include "show/driver.hpp"

// ---- the page's side (Module.retrace in page.html) ----------------------------
EM_JS(int, jsImageSize, (), { return Module.retrace.imageBytes().length; });
EM_JS(void, jsCopyImage, (uint8_t * to), { HEAPU8.set(Module.retrace.imageBytes(), to); });
EM_JS(void, jsPresent, (const uint8_t* rgba, int width, int height),
      { Module.retrace.present(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height); });
EM_JS(int, jsStarted, (), { return Module.retrace.started ? 1 : 0; });
EM_JS(int, jsSampleRate, (), { return Module.retrace.sampleRate(); });
EM_JS(void, jsQueueSound, (const int16_t* samples, int count),
      { Module.retrace.queueSound(HEAP16.subarray(samples >> 1, (samples >> 1) + count)); });
EM_JS(double, jsClock, (), { return Module.retrace.clock(); });
EM_JS(int, jsNextKey, (), { return Module.retrace.nextKey(); });
EM_JS(void, jsRefreshed, (double emulatedSeconds), { Module.retrace.refreshed(emulatedSeconds); });
// The page may ask for one refresh's picture as the viewer saw it (tests
// compare it with `retrace render`): the refresh number, or -1.
EM_JS(double, jsSnapshotWanted, (), { return Module.retrace.snapshotAt; });
EM_JS(void, jsSnapshot, (const uint8_t* rgba, int width, int height, double emulatedSeconds), {
    Module.retrace.snapshot = { width: width, height: height, seconds: emulatedSeconds,
                                rgba: HEAPU8.slice(rgba, rgba + width * height * 4) };
});
// Returns to the browser until its next display frame.
EM_JS(void, jsWaitForFrame, (), {
    Asyncify.handleSleep(function(wakeUp) { Module.retrace.nextFrame(wakeUp); });
});
EM_JS(void, jsShowCredit, (const char* text), { Module.retrace.showCredit(UTF8ToString(text)); });
EM_JS(void, jsFail, (const char* text), { Module.retrace.fail(UTF8ToString(text)); });

namespace retrace {
namespace {

// The machine may run this far ahead of the audio clock: the sound queued
// ahead of the speakers, enough to ride out a late timer.
constexpr double kLeadSeconds = 0.06;
// Further behind than this (a hidden tab, a busy host) the lag is given up
// instead of the machine racing to catch up.
constexpr double kMaxLagSeconds = 0.25;

constexpr std::string_view kStartLine = "click or press a key to start";

// The picture of a refresh as RGBA bytes: mode 13h from the first line of
// each doubled pixel row (320 x 200), text mode as it is (720 x 400).
class Presenter {
public:
    void present(const Frame& frame) { present(frame, false); }

    // The refresh's picture to the page's snapshot, changed or not.
    void snapshot(const Frame& frame, double emulatedSeconds) {
        present(frame, true);
        jsSnapshot(rgba_.data(), width_, height_, emulatedSeconds);
    }

private:
    void present(const Frame& frame, bool always) {
        const int width = frame.width;
        const int height = frame.rows;
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        bool same = width == width_ && height == height_;
        rgba_.resize(count * 4);
        for (int y = 0; y < height; ++y) {
            const uint32_t* line = frame.row(y);
            uint8_t* out = &rgba_[static_cast<size_t>(y) * static_cast<size_t>(width) * 4];
            for (int x = 0; x < width; ++x) {
                const uint32_t p = line[x];
                const uint8_t r = static_cast<uint8_t>(p >> 16), g = static_cast<uint8_t>(p >> 8),
                              b = static_cast<uint8_t>(p);
                if (same && (out[0] != r || out[1] != g || out[2] != b)) same = false;
                out[0] = r;
                out[1] = g;
                out[2] = b;
                out[3] = 255;
                out += 4;
            }
        }
        if (same && shown_ && !always) return;  // unchanged: the canvas already shows it
        width_ = width;
        height_ = height;
        shown_ = true;
        jsPresent(rgba_.data(), width, height);
    }

    std::vector<uint8_t> rgba_;
    int width_ = 0;
    int height_ = 0;
    bool shown_ = false;
};

class WebPacer final : public MachineObserver {
public:
    WebPacer(Machine& pc, Presenter& presenter) : pc_(pc), presenter_(presenter) {}

    void start() {
        const int rate = jsSampleRate();
        if (rate > 0) {
            synth_ = std::make_unique<SpeakerSynth>(rate);
            synth_->addEvents(pc_.takeSpeakerEvents());
            synth_->render(pc_.now(), samples_);  // the boot's own sound is not played
            samples_.clear();
        }
        anchor(jsClock());
    }

    void refreshFinished(const Frame& frame) override {
        if (static_cast<double>(frame.number) == jsSnapshotWanted()) {
            presenter_.snapshot(frame, static_cast<double>(pc_.now()) / kPicosPerSecond);
        } else {
            presenter_.present(frame);
        }
        const auto events = pc_.takeSpeakerEvents();
        if (synth_) {
            synth_->addEvents(events);
            samples_.clear();
            synth_->render(pc_.now(), samples_);
            if (!samples_.empty()) jsQueueSound(samples_.data(), static_cast<int>(samples_.size()));
        }
        for (int key = jsNextKey(); key >= 0; key = jsNextKey()) {
            const auto scancode = static_cast<SDL_Scancode>(key >> 16);
            if (auto stroke = biosKeystroke(scancode, static_cast<uint16_t>(key & 0xFFFF))) pc_.pushKey(*stroke);
        }
        jsRefreshed(static_cast<double>(pc_.now()) / kPicosPerSecond);
        const double now = jsClock();
        const double due = clockAnchor_ + static_cast<double>(pc_.now() - emulatedAnchor_) / kPicosPerSecond;
        const double ahead = due - now - kLeadSeconds;
        if (ahead < -kMaxLagSeconds) {
            anchor(now);
        } else if (ahead > 0) {
            jsWaitForFrame();
        }
    }

private:
    void anchor(double clock) {
        clockAnchor_ = clock + kLeadSeconds;
        emulatedAnchor_ = pc_.now();
    }

    Machine& pc_;
    Presenter& presenter_;
    std::unique_ptr<SpeakerSynth> synth_;
    std::vector<int16_t> samples_;
    double clockAnchor_ = 0;
    Picos emulatedAnchor_ = 0;
};

std::string trimmed(const std::string& s) {
    const size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// The start screen: the DOS prompt as the show's program finds it, with one
// line asking for the gesture browsers want before they play sound. It is
// made on a machine of its own, so the show's machine starts exactly as in
// `retrace render`.
void showStartScreen(Presenter& presenter) {
    auto screen = std::make_unique<Machine>();
    screen->bootToDos("RETRACE");
    for (char c : kStartLine) screen->dosPutChar(static_cast<uint8_t>(c));
    screen->idleOneRefresh();
    presenter.present(screen->lastFrame());
}

int run() {
    const int size = jsImageSize();
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
    if (!bytes.empty()) jsCopyImage(bytes.data());
    DecodeResult decoded = decodeImage(bytes.data(), bytes.size());
    if (!decoded.image) {
        jsFail(("the show's image is damaged: " + decoded.error).c_str());
        return 1;
    }
    Presenter presenter;
    showStartScreen(presenter);
    while (!jsStarted()) emscripten_sleep(50);

    auto pc = std::make_unique<Machine>();
    pc->bootToDos("RETRACE");
    WebPacer pacer(*pc, presenter);
    pc->setObserver(&pacer);
    pacer.start();
    runIntro(*decoded.image, *pc);
    jsShowCredit(trimmed(pc->textRows()[0]).c_str());
    // The screen stays as the show left it: the credit line on the text screen.
    pc->idleOneRefresh();
    pc->setObserver(nullptr);
    return 0;
}

}  // namespace
}  // namespace retrace

int main() { return retrace::run(); }

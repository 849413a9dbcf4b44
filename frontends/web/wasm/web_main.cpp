// SPDX-License-Identifier: GPL-3.0-or-later
// The web player: the show on the emulated PC inside a page. The page's own
// script (frontends/web/page.html) owns the canvas, WebAudio and the keys;
// this side runs the machine, scales its pictures for the canvas with the
// project's sharp scaler, makes the sound with the speaker synthesis at the
// page's audio rate (only for a show with a tune) and paces the machine
// against the page's audio clock. Once it is ahead of the clock it waits for the browser's next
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
#include "image/image_format.hpp"
#include "frontends/scaler/scaler.hpp"
#include "machine/machine.hpp"
#include "machine/pc_profiles.hpp"
#include "music/player.hpp"
#include "player/keymap.hpp"
#include "player/pacing.hpp"
#include "player/prompt.hpp"
#include "player/seek.hpp"
#include "show/driver.hpp"

// ---- the page's side (Module.retrace in page.html) ----------------------------
EM_JS(int, jsImageSize, (), { return Module.retrace.imageBytes().length; });
EM_JS(void, jsCopyImage, (uint8_t * to), { HEAPU8.set(Module.retrace.imageBytes(), to); });
EM_JS(void, jsKeyName, (const char* code, int key), { Module.retrace.keyNames[UTF8ToString(code)] = key; });
// Whether the show's tune has notes: a silent show gets no AudioContext.
EM_JS(void, jsSetTuned, (int tuned), { Module.retrace.setTuned(tuned !== 0); });
// How the page draws: 0 the 2D canvas (pictures scaled here), 1 WebGL (the
// refresh's picture and the scaler's taps; the GPU scales).
EM_JS(int, jsDrawing, (), { return Module.retrace.drawingKind(); });
// The canvas in device pixels, width * 65536 + height.
EM_JS(int, jsCanvasSize, (), { return Module.retrace.canvasSize(); });
// Rows [first, last) of the scaled picture (RGBA, the canvas's size, at
// this address of the module's memory) changed. The page reads it at its
// next display frame, through the memory's view as it is then (the memory
// may have grown meanwhile).
EM_JS(void, jsPresentScaled, (const uint32_t* rgba, int width, int height, int first, int last),
      { Module.retrace.presentScaled(rgba, width, height, first, last); });
// Rows [first, last) of the refresh's picture (RGBA) changed.
EM_JS(void, jsPresentSource, (const uint32_t* rgba, int width, int height, int first, int last),
      { Module.retrace.presentSource(rgba, width, height, first, last); });
// The sharp scaler's taps for the canvas's size: first source pixel and
// weight (256ths) of each output column and row.
EM_JS(void, jsTaps, (const int32_t* columns, int width, const int32_t* rows, int height), {
    Module.retrace.taps(HEAP32.slice(columns >> 2, (columns >> 2) + width * 2),
                        HEAP32.slice(rows >> 2, (rows >> 2) + height * 2));
});
EM_JS(int, jsStarted, (), { return Module.retrace.isStarted() ? 1 : 0; });
// Returns to the browser until the show is started (a click or a key).
EM_JS(void, jsWaitForStart, (), {
    Asyncify.handleSleep(function(wakeUp) { Module.retrace.whenStarted(wakeUp); });
});
// The emulated second the show is shown from (0: from power-on).
EM_JS(double, jsStartAt, (), { return Module.retrace.startAt || 0; });
EM_JS(int, jsSampleRate, (), { return Module.retrace.sampleRate(); });
EM_JS(void, jsQueueSound, (const int16_t* samples, int count),
      { Module.retrace.queueSound(HEAP16.subarray(samples >> 1, (samples >> 1) + count)); });
EM_JS(double, jsClock, (), { return Module.retrace.clock(); });
EM_JS(int, jsNextKey, (), { return Module.retrace.nextKey(); });
// A keystroke the machine was given at an emulated time (picoseconds, in
// two halves): the page keeps them for a run started again at a moment.
EM_JS(void, jsKeystroke, (int character, int scan, uint32_t high, uint32_t low),
      { Module.retrace.keystroke(character, scan, high >>> 0, low >>> 0); });
// The keystrokes of the run this one takes the place of (as jsKeystroke
// gave them, in time order): how many, and one's parts (0 the character, 1
// the scan code, 2 and 3 the time's halves).
EM_JS(int, jsEarlierKeys, (), { return Module.retrace.earlierKeys.length; });
EM_JS(uint32_t, jsEarlierKey, (int index, int part), { return Module.retrace.earlierKeys[index][part] >>> 0; });
// The first `count` of those keystrokes are this run's too.
EM_JS(void, jsKeepEarlierKeys, (int count), { Module.retrace.keepEarlierKeys(count); });
// After each refresh; true when the machine is to stand still (the page is
// hidden, out of view or paused) until the page wakes it.
EM_JS(int, jsRefreshed, (double emulatedSeconds), { return Module.retrace.refreshed(emulatedSeconds) ? 1 : 0; });
// The page may ask for one refresh's picture as the machine made it (tests
// compare it with `retrace render`): the refresh number, or -1.
EM_JS(double, jsSnapshotWanted, (), { return Module.retrace.snapshotAt; });
EM_JS(void, jsSnapshot, (const uint32_t* rgba, int width, int height, double emulatedSeconds), {
    Module.retrace.snapshot = { width: width, height: height, seconds: emulatedSeconds,
                                rgba: HEAPU8.slice(rgba, rgba + width * height * 4) };
});
// Returns to the browser until its next display frame (or, while the
// machine stands still, until the page wakes it).
EM_JS(void, jsWaitForFrame, (), {
    Asyncify.handleSleep(function(wakeUp) { Module.retrace.nextFrame(wakeUp); });
});
EM_JS(void, jsShowCredit, (const char* text), { Module.retrace.showCredit(UTF8ToString(text)); });
EM_JS(void, jsFail, (const char* text), { Module.retrace.fail(UTF8ToString(text)); });
// The show's title, for a run of an image a parent frame handed over.
EM_JS(void, jsShowTitle, (const char* text), { Module.retrace.showTitle(UTF8ToString(text)); });

namespace retrace {
namespace {

// The machine may run this far ahead of the audio clock: the sound queued
// ahead of the speakers, enough to ride out a late timer.
constexpr int64_t kLeadNs = 60'000'000;
// Further behind than this (a busy host) the lag is given up instead of the
// machine racing to catch up.
constexpr int64_t kMaxLagNs = 250'000'000;

// The page's clock (seconds) in nanoseconds, as the pacer counts, moved on
// by the lead.
int64_t leadClockNs() { return std::llround(jsClock() * 1e9) + kLeadNs; }

constexpr std::string_view kStartLine = "click or press a key to start";

// 0x00RRGGBB as the bytes R, G, B, 255 (a canvas's RGBA), read as one
// little-endian word. The scaler mixes each byte alone, so it scales these
// as it scales the machine's pixels.
inline uint32_t rgbaOf(uint32_t p) {
    return 0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
}

// The refresh's picture on the page: kept as RGBA, compared row by row with
// the one on screen, and only what changed goes on. For the 2D canvas the
// changed rows are scaled here to the canvas's device pixels by the sharp
// scaler every picture of the project goes through, so the browser's
// compositor copies the canvas instead of scaling it; for WebGL the rows
// themselves go, with the scaler's taps, and the GPU scales.
class Presenter {
public:
    void present(const Frame& frame) {
        if (!frame.complete()) return;
        const int width = frame.width, height = frame.rows;
        const bool whole = width != width_ || height != height_;
        if (whole) {
            width_ = width;
            height_ = height;
            source_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        }
        const int from = whole ? 0 : std::max(frame.changedFirst, 0);
        const int to = whole ? height : std::min(frame.changedLast, height);
        int first = height, last = 0;
        line_.resize(static_cast<size_t>(width));
        for (int y = from; y < to; ++y) {
            const uint32_t* in = frame.row(y);
            for (int x = 0; x < width; ++x) line_[static_cast<size_t>(x)] = rgbaOf(in[x]);
            uint32_t* kept = &source_[static_cast<size_t>(y) * static_cast<size_t>(width)];
            if (!whole && std::memcmp(kept, line_.data(), line_.size() * sizeof(uint32_t)) == 0) continue;
            std::memcpy(kept, line_.data(), line_.size() * sizeof(uint32_t));
            first = std::min(first, y);
            last = y + 1;
        }
        if (first < last) draw(first, last);
    }

    // The picture again, whole, at the canvas's size as it is now (after a
    // resize, or for a WebGL context made anew), the scaler's taps too.
    void redraw() {
        scaler_.reset();
        if (width_ > 0) draw(0, height_, true);
    }

    // The refresh's picture as the machine made it, changed or not.
    void snapshot(const Frame& frame, double emulatedSeconds) {
        present(frame);
        jsSnapshot(source_.data(), width_, height_, emulatedSeconds);
    }

private:
    void draw(int first, int last, bool whole = false) {
        const int size = jsCanvasSize();
        const int dstW = size >> 16, dstH = size & 0xFFFF;
        if (dstW <= 0 || dstH <= 0) return;
        const int drawing = jsDrawing();
        if (!scaler_ || scaler_->sourceWidth() != width_ || scaler_->sourceHeight() != height_ ||
            scaler_->width() != dstW || scaler_->height() != dstH || drawing != drawing_) {
            scaler_.emplace(width_, height_, dstW, dstH, ScaleFilter::Sharp);
            drawing_ = drawing;
            whole = true;
            if (drawing == 1) {
                sendTaps();
                scaled_.clear();
            } else {
                scaled_.assign(static_cast<size_t>(dstW) * static_cast<size_t>(dstH), 0);
            }
        }
        if (whole) {
            first = 0;
            last = height_;
        }
        if (drawing == 1) {
            jsPresentSource(source_.data(), width_, height_, first, last);
            return;
        }
        SourceImage src;
        src.pixels = source_.data();
        src.width = width_;
        src.height = height_;
        src.pitch = width_;
        const auto [top, bottom] = scaler_->outputRows(first, last);
        scaler_->scaleRows(src, scaled_.data(), dstW, first, last);
        // Mixed pixels come back without their alpha byte.
        uint32_t* at = scaled_.data() + static_cast<ptrdiff_t>(top) * dstW;
        uint32_t* const end = scaled_.data() + static_cast<ptrdiff_t>(bottom) * dstW;
        for (; at < end; ++at) *at |= 0xFF000000u;
        jsPresentScaled(scaled_.data(), dstW, dstH, top, bottom);
    }

    void sendTaps() {
        std::vector<int32_t> columns, rows;
        for (const Scaler::Tap& t : scaler_->columnTaps()) columns.insert(columns.end(), {t.first, t.weight});
        for (const Scaler::Tap& t : scaler_->rowTaps()) rows.insert(rows.end(), {t.first, t.weight});
        jsTaps(columns.data(), scaler_->width(), rows.data(), scaler_->height());
    }

    std::vector<uint32_t> source_, line_, scaled_;
    int width_ = 0;
    int height_ = 0;
    int drawing_ = -1;
    std::optional<Scaler> scaler_;
};

Presenter* thePresenter = nullptr;  // for the page's calls below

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
        pacer_.anchor(pc_.now(), leadClockNs());
    }

    // The first refresh shown after a seek: the clocks and the sound start there.
    void setGate(const SeekGate* gate) { gate_ = gate; }

    void refreshFinished(const Frame& frame) override {
        if (gate_ != nullptr && gate_->arriving()) start();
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
            if (auto stroke = biosKeystroke(scancode, static_cast<uint16_t>(key & 0xFFFF))) {
                // Scheduled at this moment, as a run seeking to a later one
                // schedules it again.
                const Picos at = pc_.now();
                pc_.scheduleKey(at, *stroke);
                jsKeystroke(stroke->character, stroke->scanCode, static_cast<uint32_t>(static_cast<uint64_t>(at) >> 32),
                            static_cast<uint32_t>(static_cast<uint64_t>(at)));
            }
        }
        // Standing still, the page's clock stands still too: the show goes on
        // where it was.
        if (jsRefreshed(static_cast<double>(pc_.now()) / kPicosPerSecond)) jsWaitForFrame();
        if (pacer_.sleepNs(pc_.now(), leadClockNs()) > 0) jsWaitForFrame();
    }

private:
    Machine& pc_;
    Presenter& presenter_;
    const SeekGate* gate_ = nullptr;
    std::unique_ptr<SpeakerSynth> synth_;
    std::vector<int16_t> samples_;
    Pacer pacer_{kMaxLagNs};
};

// The start screen: the DOS prompt as the show's program finds it, with one
// line asking for the gesture browsers want before they play sound. It is
// made on a machine of its own, so the show's machine starts exactly as in
// `retrace render`.
void showStartScreen(Presenter& presenter) {
    auto screen = std::make_unique<Machine>();
    bootToPrompt(*screen);
    for (char c : kStartLine) screen->dosPutChar(static_cast<uint8_t>(c));
    screen->idleOneRefresh();
    presenter.present(screen->lastFrame());
}

// The keystrokes of the run this one takes the place of that fall before
// `at`: the new run gets them at the same moments.
std::vector<TimedKey> earlierKeys(Picos at) {
    std::vector<TimedKey> keys;
    const int count = jsEarlierKeys();
    for (int i = 0; i < count; ++i) {
        TimedKey k;
        k.key.character = static_cast<uint8_t>(jsEarlierKey(i, 0));
        k.key.scanCode = static_cast<uint8_t>(jsEarlierKey(i, 1));
        k.at = static_cast<Picos>((static_cast<uint64_t>(jsEarlierKey(i, 2)) << 32) | jsEarlierKey(i, 3));
        keys.push_back(k);
    }
    keys = keysBefore(keys, at);
    jsKeepEarlierKeys(static_cast<int>(keys.size()));
    return keys;
}

// One run of the show: the page's own image, or one a parent frame handed
// over, from power-on or from a moment (through the seek, with the keys the
// run it follows was given before that moment).
int run() {
    for (const KeyName& k : keyNames()) jsKeyName(k.code, static_cast<int>(k.key));
    const int size = jsImageSize();
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
    if (!bytes.empty()) jsCopyImage(bytes.data());
    DecodeResult decoded = decodeImage(bytes.data(), bytes.size());
    if (!decoded.image) {
        jsFail(("the show's image is damaged: " + decoded.error).c_str());
        return 1;
    }
    jsShowTitle(showTitle(*decoded.image).c_str());
    jsSetTuned(tuneCanSound(*decoded.image) ? 1 : 0);
    Presenter presenter;
    thePresenter = &presenter;
    if (!jsStarted()) {
        showStartScreen(presenter);
        jsWaitForStart();
    }

    // The show's own PC setting paces it (the page has no command line).
    auto pc = std::make_unique<Machine>(choosePc("", showPc(*decoded.image)).value_or(TimingProfile{}));
    WebPacer pacer(*pc, presenter);
    SeekGate gate(*pc, &pacer);
    const double startAt = jsStartAt();
    const Picos from = picosOfSeconds(startAt);
    std::vector<TimedKey> keys = earlierKeys(from);
    if (startAt > 0) {
        // The run to that moment goes at the host's pace and draws nothing.
        bootForSeek(*pc, gate, SeekPoint{from, std::move(keys)});
        pacer.setGate(&gate);
    } else {
        bootToPrompt(*pc);
        pc->setObserver(&pacer);
    }
    pacer.start();
    runIntro(*decoded.image, *pc);
    jsShowCredit(creditLine(*pc).c_str());
    // The screen stays as the show left it: the credit line on the text
    // screen, shown also when the show ended before the moment sought.
    if (startAt > 0) gate.stopSeeking();
    pc->idleOneRefresh();
    pc->setObserver(nullptr);
    return 0;
}

}  // namespace
}  // namespace retrace

// ---- called by the page -------------------------------------------------------
extern "C" {

// What the page does with a key: 0 gives it to the show, 1 toggles full
// screen, 2 pauses, 3 turns the sound off or on, 4 leaves it to the browser
// (the window's screenshot and recording keys: the page has neither), 5
// keeps it from the show (the window's other keys).
EMSCRIPTEN_KEEPALIVE int retrace_player_key(int key, int modifiers) {
    using retrace::PlayerKey;
    switch (retrace::playerKey(static_cast<SDL_Scancode>(key), static_cast<uint16_t>(modifiers))) {
    case PlayerKey::None: return 0;
    case PlayerKey::FullscreenToggle: return 1;
    case PlayerKey::Pause: return 2;
    case PlayerKey::SoundToggle: return 3;
    case PlayerKey::Screenshot:
    case PlayerKey::Record: return 4;
    default: return 5;
    }
}

// The 4:3 area of a width x height stage: x, y, width, height for part 0 to 3.
EMSCRIPTEN_KEEPALIVE int retrace_fit(int width, int height, int part) {
    const retrace::Rect r = retrace::fitAspect(width, height);
    const int parts[] = {r.x, r.y, r.width, r.height};
    return parts[part & 3];
}

// The canvas changed size or its WebGL context was made anew: the picture
// again, at once.
EMSCRIPTEN_KEEPALIVE void retrace_redraw() {
    if (retrace::thePresenter) retrace::thePresenter->redraw();
}
}

int main() { return retrace::run(); }

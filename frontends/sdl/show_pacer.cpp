// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/sdl/show_pacer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "frontends/sdl/signals.hpp"

namespace retrace::window_player {

namespace {

constexpr Uint32 kEventWaitMs = 100;
// A project's files are looked at this often with --watch (a stat each).
constexpr auto kReloadPeriod = std::chrono::milliseconds(100);
// The seek keys move the show by this much; the title shows the time reached this long.
constexpr auto kTimeInTitle = std::chrono::seconds(2);
// SDL's event pump runs at least this often even when the X server has sent
// nothing but the window image's completions (what reaches SDL's queue other
// than through the X server arrives only through a pump).
constexpr auto kPumpPeriod = std::chrono::milliseconds(100);
// During a seek the window's events and signals are taken this often.
constexpr auto kSeekLookPeriod = std::chrono::milliseconds(20);

// "1:05.0": minutes, seconds and tenths of emulated time.
std::string showTime(Picos t) {
    const int64_t tenths = t / (kPicosPerSecond / 10);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
    return text;
}

int64_t hostNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void ShowPacer::start() {
    sound_.restart(pc_, capture_);
    pacer_.anchor(pc_.now(), hostNowNs());
    nextReloadPoll_ = std::chrono::steady_clock::now() + kReloadPeriod;
    if (options_.problems) overlay_.setText(options_.problems());
}

void ShowPacer::refreshFinished(const Frame& frame) {
    if (gate_.arriving()) arrive();
    // Sound first, so the device queue is filled ahead of the wall clock.
    pacer_.shift(sound_.feed(pc_, capture_));
    if (capture_) {
        if (std::exchange(shared_.asked.screenshot, false)) capture_->screenshot(frame);
        if (std::exchange(shared_.asked.record, false)) capture_->toggleRecording(pc_.now());
        capture_->refresh(frame, pc_.now());
    }
    const int64_t sleep = pacer_.sleepNs(pc_.now(), hostNowNs());
    if (sleep > 0 && !shared_.stop) std::this_thread::sleep_for(std::chrono::nanoseconds(sleep));
    publish(frame);
    lookAtWindow();
    if (shared_.pause.paused()) {
        // The clock stands at this refresh until the second press (or a quit).
        sound_.setPaused(true);
        shared_.pause.hold([this] {
            SDL_Event event;
            if (sdl().WaitEventTimeout(&event, kEventWaitMs) != 0) events_.handle(event);
            lookAtWindow();
        });
        sound_.setPaused(false);
        pacer_.anchor(pc_.now(), hostNowNs());
    }
    handOverKeys();
}

void ShowPacer::handOverKeys() {
    while (!shared_.keys.empty()) {
        const TimedKey key{pc_.now(), shared_.keys.front()};
        pc_.scheduleKey(key.at, key.key);
        keys_.push_back(key);
        shared_.keys.pop_front();
    }
}

void ShowPacer::seeking(Picos reached, Picos target) {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextSeekLook_) return;
    nextSeekLook_ = now + kSeekLookPeriod;
    SDL_Event event;
    while (sdl().PollEvent(&event) != 0) events_.handle(event);
    takeSignals();
    if (shared_.stop) return;
    if (!shared_.keys.empty()) {
        gate_.stopSeeking();
        handOverKeys();
    }
    window_.setTimeNote(showTime(reached) + ", seeking to " + showTime(target));
    timeInTitle_ = true;  // the time reached, once there
}

void ShowPacer::arrive() {
    sound_.skip(pc_, capture_);
    pacer_.anchor(pc_.now(), hostNowNs());
    full_ = true;
    if (pauseOnArrival_) {
        pauseOnArrival_ = false;
        if (!shared_.pause.paused()) shared_.pause.toggle();
        window_.setPaused(true);
    }
    if (timeInTitle_) {
        timeInTitle_ = false;
        window_.setTimeNote(showTime(gate_.target()));
        titleTimeUntil_ = std::chrono::steady_clock::now() + kTimeInTitle;
    }
}

void ShowPacer::seek() {
    const Picos here = pc_.now();
    const SeekRequest asked = *std::exchange(shared_.asked.seek, std::nullopt);
    const Picos to = asked.toStart ? 0 : std::max<Picos>(0, here + asked.by);
    const bool paused = shared_.pause.paused();
    window_.setTimeNote(showTime(to));
    titleTimeUntil_.reset();
    timeInTitle_ = true;
    if (to > here) {
        if (capture_) capture_->jumped(here);
        gate_.seekTo(to);
        pauseOnArrival_ = paused;
        if (paused) shared_.pause.toggle();  // out of the hold; paused again on arrival
        return;
    }
    result_.again = RunStart{{to, keysBefore(keys_, to)}, paused, true};
    shared_.quit(pc_);
}

void ShowPacer::takeSignals() {
    if (takeTerminate()) {
        shared_.signalled = SIGTERM;
        events_.quit = true;
        shared_.quit(pc_);
    }
    for (int n = takeInterrupts(); n > 0; --n) {
        events_.closeRequested();
        if (events_.quit) shared_.signalled = SIGINT;
    }
}

void ShowPacer::lookAtWindow() {
    const auto now = std::chrono::steady_clock::now();
    if (window_.eventsWaiting() || now >= nextPump_) {
        nextPump_ = now + kPumpPeriod;
        SDL_Event event;
        while (sdl().PollEvent(&event) != 0) events_.handle(event);
    }
    takeSignals();
    if (shared_.stop) return;
    if (shared_.asked.seek) seek();
    if (titleTimeUntil_ && now >= *titleTimeUntil_) {
        titleTimeUntil_.reset();
        window_.setTimeNote({});
    }
    if (options_.reload && !result_.next && !shared_.stop && now >= nextReloadPoll_) {
        if (auto next = options_.reload()) {
            // The new show starts where this one stands.
            result_.next = std::move(next);
            const Picos here = pc_.now();
            result_.again = RunStart{{here, keysBefore(keys_, here)}, shared_.pause.paused(), true};
            shared_.quit(pc_);
        }
        if (options_.problems) overlay_.setText(options_.problems());
        nextReloadPoll_ = std::chrono::steady_clock::now() + kReloadPeriod;
    }
    if (window_.behind(shared_.picture) || events_.redraw || full_) {
        window_.draw(shared_.picture, events_.redraw || full_);
        events_.redraw = false;
        full_ = false;
    }
}

void ShowPacer::publish(const Frame& frame) {
    const SourceImage source = frameSource(frame);
    PublishedPicture& picture = shared_.picture;
    const int before = picture.height;
    const std::array<const uint32_t*, Frame::kMaxRows> previous = picture.rows;
    if (source.height <= 0 || source.width <= 0) {
        picture.height = 0;
        return;
    }
    std::copy_n(source.rowTable, source.height, picture.rows.begin());
    if (source.width != picture.width || source.height != before) {
        picture.width = source.width;
        picture.height = source.height;
        picture.reshaped = true;
        picture.changed.add(0, source.height);
        ++picture.serial;
        overlayRows_ = overlay_.lay(picture.rows, source.width, source.height);
        return;
    }
    // The rows under the text are drawn again whenever it is shown, and once
    // more when it goes.
    const int covered = overlay_.lay(picture.rows, source.width, source.height);
    if (covered > 0 || overlayRows_ > 0) {
        picture.changed.add(0, std::max(covered, overlayRows_));
        ++picture.serial;
    }
    overlayRows_ = covered;
    const size_t bytes = static_cast<size_t>(source.width) * sizeof(uint32_t);
    auto same = [&](int row) {
        const uint32_t* now = source.row(row);
        const uint32_t* was = previous[static_cast<size_t>(row)];
        return now == was || std::memcmp(now, was, bytes) == 0;
    };
    int first = std::clamp(frame.changedFirst, 0, source.height);
    int last = std::clamp(frame.changedLast, first, source.height);
    first = std::max(first, overlayRows_);
    last = std::max(last, first);
    while (first < last && same(first)) ++first;
    if (first == last) return;
    while (last > first + 1 && same(last - 1)) --last;
    picture.changed.add(first, last);
    ++picture.serial;
}
}  // namespace retrace::window_player

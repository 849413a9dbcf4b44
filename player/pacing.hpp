// SPDX-License-Identifier: GPL-3.0-or-later
// The arithmetic of the window player: the emulated clock against the host's,
// the sound queue, and where the 4:3 picture goes in the window.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "frontends/scaler/scaler.hpp"
#include "machine/machine.hpp"

namespace retrace {

inline constexpr int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr Picos kPicosPerNano = 1000;

// Maps emulated time onto the host's clock (nanoseconds). Emulated time t
// falls due at hostAnchor + (t - emulatedAnchor). Every player paces by it:
// ahead of the due time it waits, far behind it gives the lag up.
class Pacer {
public:
    // When the host is this far behind the emulation's due time (the process
    // was stopped, the host was busy), the lag is given up instead of the
    // emulation racing to catch up.
    static constexpr int64_t kMaxLagNs = 200'000'000;

    Pacer() = default;
    explicit Pacer(int64_t maxLagNs) : maxLagNs_(maxLagNs) {}

    void anchor(Picos emulated, int64_t hostNs);
    int64_t dueNs(Picos emulated) const;
    // Nanoseconds to sleep before the emulation may go past `emulated`; 0
    // when the host is behind. Far behind, re-anchors to `hostNs`.
    int64_t sleepNs(Picos emulated, int64_t hostNs);
    // Moves every due time later (positive) or earlier (negative).
    void shift(int64_t ns) { hostAnchorNs_ += ns; }

private:
    int64_t maxLagNs_ = kMaxLagNs;
    Picos emulatedAnchor_ = 0;
    int64_t hostAnchorNs_ = 0;
};

// Keeps the sound device's queue near a small target: padding when it runs
// low (the device would otherwise play a gap), dropping when it grows (the
// sound would lag), and otherwise nudging the pacer so that the emulation
// follows the sound card's clock rather than drift against it.
struct AudioQueuePolicy {
    int sampleRate = 48000;
    int targetSamples = 1536;   // 32 ms at 48 kHz, measured before a refresh's samples go in
    int lowSamples = 512;       // below this the device could run dry before the next refresh
    int highSamples = 4800;     // 100 ms: the sound lags noticeably
    int nudgeDivisor = 1024;    // a 1024th of the error per refresh: about 15 s to settle
    int64_t maxNudgeNs = 7'000; // 0.05 % of a 14.27 ms refresh

    struct Plan {
        int padSamples = 0;    // queue this many copies of the last sample first
        int dropSamples = 0;   // leave out this many of the new samples
        int64_t nudgeNs = 0;   // Pacer::shift by this
    };
    // queued: samples waiting in the device queue; batch: new samples to add.
    Plan plan(int queued, int batch) const;
};

// The 4:3 picture has 320 x 240 units: the 320 x 200 picture with pixels 1.2
// high, and the 720 x 400 text screen, fill it alike.
inline constexpr int kPictureUnitsWide = 320;
inline constexpr int kPictureUnitsHigh = 240;

// Where the picture goes in an output of outW x outH pixels, centred.
// scale 0: the largest 4:3 area that fits. scale N: 320N x 240N, or the
// largest smaller integer scale that fits; when not even 1 fits, as scale 0.
Rect pictureRect(int outW, int outH, int scale);

// The pause key's switch. The player calls hold() after every refresh; while
// paused it stays there, so the emulated clock (and what is fed from it)
// stands still, and runs `meanwhile` over and over: the window's events,
// among them the second press.
class PauseGate {
public:
    void toggle();           // any thread
    void release();          // resumes, and hold() never waits again (quit)
    bool paused() const;
    bool parked() const;     // the player is inside hold()
    // Stays while paused; true when it did (the caller's clocks re-anchor).
    bool hold(const std::function<void()>& meanwhile);

private:
    mutable std::mutex mutex_;
    bool paused_ = false;
    bool released_ = false;
    bool parked_ = false;
};

// The integer scale of a window that fills at most 90 % of a usable area of
// areaW x areaH, between 1 and maxScale.
int fittingScale(int areaW, int areaH, int maxScale);

}  // namespace retrace

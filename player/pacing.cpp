// SPDX-License-Identifier: GPL-3.0-or-later
#include "player/pacing.hpp"

#include <algorithm>

namespace retrace {

// Keeps emulated time, sound and picture in step with the host, through four parts that do not
// call one another. The pacer turns emulated time into host deadlines counted from its last
// anchor, the audio policy turns queue length into a correction, the rectangle functions size the
// picture, and the gate parks a thread during a pause.
void Pacer::anchor(Picos emulated, int64_t hostNs) {
    emulatedAnchor_ = emulated;
    hostAnchorNs_ = hostNs;
}

int64_t Pacer::dueNs(Picos emulated) const {
    return hostAnchorNs_ + (emulated - emulatedAnchor_) / kPicosPerNano;
}

int64_t Pacer::sleepNs(Picos emulated, int64_t hostNs) {
    const int64_t ahead = dueNs(emulated) - hostNs;
    if (ahead >= 0) return ahead;
    // A small lag keeps the anchor, so later sleeps shorten and catch up; a larger one is written
    // off by starting afresh from now.
    if (-ahead > maxLagNs_) anchor(emulated, hostNs);
    return 0;
}

AudioQueuePolicy::Plan AudioQueuePolicy::plan(int queued, int batch) const {
    Plan p;
    if (queued < lowSamples) {
        // Refills to the target, not merely to the low mark.
        p.padSamples = targetSamples - queued;
        return p;
    }
    if (queued > highSamples) {
        p.dropSamples = std::min(batch, queued - targetSamples);
        return p;
    }
    // Widened before multiplying, as a sample count times a billion overflows 32 bits.
    const int64_t errorNs = int64_t{queued - targetSamples} * kNanosPerSecond / sampleRate;
    p.nudgeNs = std::clamp(errorNs / nudgeDivisor, -maxNudgeNs, maxNudgeNs);
    return p;
}

Rect pictureRect(int outW, int outH, int scale) {
    if (outW <= 0 || outH <= 0) return {};
    for (int n = scale; n >= 1; --n) {
        const int w = kPictureUnitsWide * n;
        const int h = kPictureUnitsHigh * n;
        if (w <= outW && h <= outH) return Rect{(outW - w) / 2, (outH - h) / 2, w, h};
    }
    return fitAspect(outW, outH, kPictureUnitsWide, kPictureUnitsHigh);
}

void PauseGate::toggle() {
    std::lock_guard lock(mutex_);
    // After release() a toggle can no longer pause.
    paused_ = !paused_ && !released_;
}

void PauseGate::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    paused_ = false;
}

bool PauseGate::paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

bool PauseGate::parked() const {
    std::lock_guard lock(mutex_);
    return parked_;
}

bool PauseGate::hold(const std::function<void()>& meanwhile) {
    std::unique_lock lock(mutex_);
    if (!paused_) return false;
    parked_ = true;
    while (paused_) {
        lock.unlock();
        // Runs unlocked, so it may call toggle() or release(). It must do the waiting itself, or
        // the loop spins.
        meanwhile();
        lock.lock();
    }
    parked_ = false;
    return true;
}

int fittingScale(int areaW, int areaH, int maxScale) {
    const int byWidth = areaW * 9 / 10 / kPictureUnitsWide;
    const int byHeight = areaH * 9 / 10 / kPictureUnitsHigh;
    // The inner max keeps the clamp's bounds in order when maxScale is below 1.
    return std::clamp(std::min(byWidth, byHeight), 1, std::max(1, maxScale));
}

}  // namespace retrace

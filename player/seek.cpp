// SPDX-License-Identifier: GPL-3.0-or-later
#include "player/seek.hpp"

#include <algorithm>
#include <cmath>

#include "player/prompt.hpp"

namespace retrace {

// Runs a machine undrawn to a target time, then forwards its refreshes. bootForSeek sets target
// and keys; refreshFinished compares each refresh's end with the target until one reaches it.
Picos picosOfSeconds(double seconds) {
    return static_cast<Picos>(std::llround(seconds * static_cast<double>(kPicosPerSecond)));
}

std::vector<TimedKey> keysBefore(const std::vector<TimedKey>& keys, Picos at) {
    std::vector<TimedKey> out;
    for (const TimedKey& k : keys)
        if (k.at < at) out.push_back(k);
    return out;
}

void SeekGate::seekTo(Picos at) {
    target_ = at;
    passing_ = false;
    pc_.showFrom(at);
}

// The min can only bring the target nearer; once refreshes pass, the call does nothing.
void SeekGate::stopSeeking() {
    // The refresh in progress began undrawn; the one after it ends less than
    // two refreshes from the end of the last.
    if (!passing_) seekTo(std::min(target_, pc_.lastRefreshEnd() + VgaRender::kLongestRefresh));
}

void SeekGate::refreshFinished(const Frame& frame) {
    if (!passing_) {
        if (pc_.lastRefreshEnd() < target_) {
            // The callee may move target_; the return leaves the new value to the next refresh.
            if (progress_ != nullptr) progress_->seeking(pc_.lastRefreshEnd(), target_);
            return;
        }
        passing_ = true;
        // Set before the observer's call and cleared after it, so arriving() holds for that one
        // call.
        arriving_ = true;
    }
    if (shown_ != nullptr) shown_->refreshFinished(frame);
    arriving_ = false;
}

void bootForSeek(Machine& pc, SeekGate& gate, const SeekPoint& point) {
    gate.seekTo(point.at);
    bootToPrompt(pc);
    for (const TimedKey& k : point.keys) pc.scheduleKey(k.at, k.key);
    pc.setObserver(&gate);
}

}  // namespace retrace

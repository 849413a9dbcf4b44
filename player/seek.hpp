// SPDX-License-Identifier: GPL-3.0-or-later
// Seeking. The emulated PC is deterministic, so any moment of a show is the
// state of a run from power-on with the same keys at the same emulated
// times: the run up to that moment goes as fast as the host allows and draws
// nothing, and from there on it is shown. The window (play --at, the seek
// keys, a --watch rebuild that keeps its place) and render --from all go
// through the gate below.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/machine.hpp"

namespace retrace {

// A keystroke put into the BIOS buffer at an emulated time.
struct TimedKey {
    Picos at = 0;
    Keystroke key;
};

// A moment of a show and the keys the run to it gets.
struct SeekPoint {
    Picos at = 0;
    std::vector<TimedKey> keys;  // in time order
};

// Seconds to the machine's clock, rounded to the picosecond.
Picos picosOfSeconds(double seconds);

// The keys of a run that fall before `at`: what a run to that moment gets.
std::vector<TimedKey> keysBefore(const std::vector<TimedKey>& keys, Picos at);

// Told while a run goes on to its seek point, at the end of every refresh
// before it (at least every 15 ms of emulated time, whatever the host's
// speed): a viewer answers its keys, its close box and signals there, and
// shows how far the seek is. It may move the seek point (SeekGate::seekTo)
// or halt the machine.
class SeekProgress {
public:
    virtual ~SeekProgress() = default;
    virtual void seeking(Picos reached, Picos target) = 0;
};

// Passes the refreshes of a run that end at or after the seek point to the
// observer that shows them. The ones before run without being drawn and
// reach nobody. Set as the machine's observer.
class SeekGate final : public MachineObserver {
public:
    SeekGate(Machine& pc, MachineObserver* shown) : pc_(pc), shown_(shown) {}
    void setShown(MachineObserver* shown) { shown_ = shown; }
    void setProgress(SeekProgress* progress) { progress_ = progress; }

    // Before the run, or during it for a later moment of the same run.
    void seekTo(Picos at);
    // During a seek: the run is shown from the first refresh that starts
    // after the one in progress (the earliest one drawn), where it stands.
    void stopSeeking();
    Picos target() const { return target_; }
    // The seek point is reached: refreshes go to the observer.
    bool passing() const { return passing_; }
    // True while the observer is told of the first refresh shown after a
    // seek: what it shows starts anew there (its clocks, the whole picture).
    bool arriving() const { return arriving_; }

    void refreshFinished(const Frame& frame) override;

private:
    Machine& pc_;
    MachineObserver* shown_;
    SeekProgress* progress_ = nullptr;
    Picos target_ = 0;
    bool passing_ = false;
    bool arriving_ = false;
};

// Boots the machine to the DOS prompt for a run shown from point.at: its
// keys scheduled, nothing drawn before that moment, the gate its observer.
void bootForSeek(Machine& pc, SeekGate& gate, const SeekPoint& point);

}  // namespace retrace

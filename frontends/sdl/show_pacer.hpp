// SPDX-License-Identifier: GPL-3.0-or-later
// The window player's pacer: after every refresh, the sound, the wait for
// the wall clock, the picture, the window's events and the keys.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "frontends/sdl/events.hpp"
#include "frontends/sdl/overlay.hpp"
#include "player/window_player.hpp"
#include "frontends/sdl/player_state.hpp"
#include "frontends/sdl/sound_out.hpp"
#include "frontends/sdl/window.hpp"
#include "machine/machine.hpp"
#include "player/pacing.hpp"
#include "player/seek.hpp"

namespace retrace::window_player {

// Where a run of the show starts to be shown.
struct RunStart {
    SeekPoint point;          // the moment and the keys of the run to it
    bool paused = false;      // paused again there
    bool timeInTitle = false; // the title says the time reached
};

struct RunResult {
    int code = 0;
    std::shared_ptr<const IntroImage> next;  // a reload: play this one now
    std::optional<RunStart> again;           // a seek back or a reload: a run from power-on to there
    bool quit = false;
};

// Called by the machine after every refresh, on the one thread of the player:
// queues the sound, sleeps until the wall clock reaches the emulated time,
// shows what changed, then looks at the window's events and hands keys over.
class ShowPacer final : public MachineObserver, public SeekProgress {
public:
    ShowPacer(Machine& pc, SeekGate& gate, Shared& shared, SoundOut& sound, const PlayerOptions& options,
              Window& window, EventHandler& events, RunResult& result, const RunStart& from)
        : pc_(pc), gate_(gate), shared_(shared), sound_(sound), capture_(options.capture.get()), options_(options),
          window_(window), events_(events), result_(result), keys_(from.point.keys), pauseOnArrival_(from.paused),
          timeInTitle_(from.timeInTitle) {}

    void start();

    void refreshFinished(const Frame& frame) override;

    // While the run goes on headless to a seek point (play --at, a seek key,
    // a --watch rebuild): every 20 ms of the host's time the window's events
    // and signals are taken and the title says how far the seek is. A key
    // for the show (a close of the window is one) stops the seek where the
    // run stands and reaches the show there.
    void seeking(Picos reached, Picos target) override;

private:
    // Each key at the present emulated time, as a run from power-on with the
    // same keys gets it (a seek back runs one).
    void handOverKeys();

    // The first refresh shown after a seek: the clocks start there, the
    // whole picture is drawn, the sound before it is left out.
    void arrive();

    // A seek key: later in the same run, the machine runs on headless to
    // there; earlier, the run is started again from power-on with the keys
    // pressed before that moment. A recording in progress ends here.
    void seek();

    // SIGTERM quits at once; SIGINT is a close of the window.
    void takeSignals();

    // The window's events, a reload when one is due, and whatever the window
    // has not shown yet.
    void lookAtWindow();

    // Takes the refresh for the window, with the rows that differ from the
    // last one. The rows of the frame of the refresh before are still whole
    // (the machine draws the next refresh only after this call): the rows the
    // machine says may have changed are compared with them.
    void publish(const Frame& frame);

    Machine& pc_;
    SeekGate& gate_;
    Shared& shared_;
    SoundOut& sound_;
    PlayerCapture* capture_;
    const PlayerOptions& options_;
    Window& window_;
    EventHandler& events_;
    RunResult& result_;
    std::vector<TimedKey> keys_;  // every key the run got, at its time
    bool pauseOnArrival_;
    bool timeInTitle_;
    std::optional<std::chrono::steady_clock::time_point> titleTimeUntil_;
    Pacer pacer_;
    std::chrono::steady_clock::time_point nextReloadPoll_;
    std::chrono::steady_clock::time_point nextPump_;
    std::chrono::steady_clock::time_point nextSeekLook_;
    TextOverlay overlay_;    // the errors of a failed --watch rebuild
    int overlayRows_ = 0;    // the rows it covered in the last picture published
    bool full_ = true;  // the window is drawn whole at the first refresh
};

}  // namespace retrace::window_player

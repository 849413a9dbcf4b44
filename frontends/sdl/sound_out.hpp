// SPDX-License-Identifier: GPL-3.0-or-later
// The window player's sound: the speaker through an SDL audio queue.
#pragma once

#include <memory>
#include <vector>

#include "audio/speaker_synth.hpp"
#include "player/window_player.hpp"
#include "frontends/sdl/sdl_library.hpp"
#include "machine/machine.hpp"
#include "player/pacing.hpp"

namespace retrace::window_player {

// The speaker through an SDL queue of 48 kHz mono 16-bit samples. The
// speaker is synthesised all the time; the device opens when the sound is
// first on for a show that can sound, and while it is off the device gets
// silence (the queue keeps pacing the show). A show that never sounds gets
// no device: nothing to hear, and no audio thread waking for it.
class SoundOut {
public:
    explicit SoundOut(bool on) : on_(on) {}
    ~SoundOut() { close(); }

    // Ctrl+M.
    void toggle();

    // Before each show: whether its tune can sound at all.
    void startShow(bool canSound);

    void close();

    // A new machine. Its sound up to now is discarded (the boot).
    void restart(Machine& pc, PlayerCapture* capture);

    // A seek: the sound up to the machine's present time is made (the
    // synthesis carries its state on) and left out, and the device's queue
    // emptied.
    void skip(Machine& pc, PlayerCapture* capture);

    // Holds the device while the show is paused.
    void setPaused(bool paused);

    // Queues the sound up to the machine's present time; gives the pacer's
    // nudge.
    int64_t feed(Machine& pc, PlayerCapture* capture);

private:
    // The device, once: when the sound is on for a show that can sound
    // (before the show starts, or at the Ctrl+M that turns it on).
    void openIfWanted();

    // The machine's new speaker events, to the synthesis and to a capture.
    void addEvents(Machine& pc, PlayerCapture* capture);

    // Without a device the show runs silent.
    void open();

    bool on_;
    bool canSound_ = false;
    bool tried_ = false;
    SDL_AudioDeviceID device_ = 0;
    std::unique_ptr<SpeakerSynth> synth_ = std::make_unique<SpeakerSynth>(kAudioSampleRate);
    AudioQueuePolicy policy_;
    std::vector<int16_t> samples_;
    std::vector<int16_t> pad_;
    int16_t last_ = 0;
};

}  // namespace retrace::window_player

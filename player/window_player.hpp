// SPDX-License-Identifier: GPL-3.0-or-later
// The window player: the show in an SDL2 window with sound and keys.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontends/scaler/scaler.hpp"
#include "image/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

// What F12 (a screenshot) and F11 (start or stop recording) do, for programs
// that carry the capture encoders; every call comes from the player's thread.
class PlayerCapture {
public:
    virtual ~PlayerCapture() = default;
    virtual void screenshot(const Frame& frame) = 0;
    virtual void toggleRecording(Picos now) = 0;
    // Every finished refresh and every speaker event, as they come.
    virtual void refresh(const Frame& frame, Picos now) = 0;
    virtual void speaker(const std::vector<SpeakerEvent>& events) = 0;
    // The show ends or restarts: a recording in progress is saved.
    virtual void finish(Picos now) = 0;
    // The show jumps to a later moment of the same run (a seek): a
    // recording in progress is saved.
    virtual void jumped(Picos now) = 0;
};

struct PlayerOptions {
    std::string image;                        // empty: the program's own show
    std::shared_ptr<const IntroImage> show;   // when set, played instead of `image`
    // Asked about four times a second, after a refresh; an image
    // restarts the show with it in the same window (nullptr: no change).
    std::function<std::shared_ptr<const IntroImage>()> reload;
    // With reload: what the window shows over the picture until the next
    // good image (the errors of a failed rebuild); "" for nothing. Esc then
    // starts the show again instead of reaching it.
    std::function<std::string()> problems;
    double atSeconds = 0;                     // shown from this emulated time on (play --at)
    bool fullscreen = false;
    int scale = 0;                            // 0: fit the window; N: integer scale N
    bool mute = false;                        // start with the sound off
    ScaleFilter filter = ScaleFilter::Sharp;
    std::string pc;                           // --pc: the PC it runs on ("": the show's setting, else the default)
    std::shared_ptr<PlayerCapture> capture;   // null: F11 and F12 do nothing
    // Added to a message that no window can be opened ("" adds nothing).
    std::string withoutWindow = "'retrace render' renders the show to files";
};

// Plays the show; gives the process exit code. SDL2 is loaded here, at run
// time: without it one line says what to install and the result is 1.
int playShow(const PlayerOptions& options);

}  // namespace retrace

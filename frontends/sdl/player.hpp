// The window player: the show in an SDL2 window with sound and keys.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "frontends/scaler/scaler.hpp"
#include "image/intro_image.hpp"

namespace retrace {

struct PlayerOptions {
    std::string image;                        // empty: the program's own show
    std::shared_ptr<const IntroImage> show;   // when set, played instead of `image`
    // Asked from the player's main thread about four times a second; an image
    // restarts the show with it in the same window (nullptr: no change).
    std::function<std::shared_ptr<const IntroImage>()> reload;
    bool fullscreen = false;
    int scale = 0;                            // 0: fit the window; N: integer scale N
    bool mute = false;                        // start with the sound off
    ScaleFilter filter = ScaleFilter::Sharp;
};

// Plays the show; gives the process exit code. SDL2 is loaded here, at run
// time: without it one line says what to install and the result is 1.
int playShow(const PlayerOptions& options);

}  // namespace retrace

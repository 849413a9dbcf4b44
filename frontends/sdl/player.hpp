// The window player: the show in an SDL2 window with sound and keys.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "image/intro_image.hpp"

namespace retrace {

struct PlayerOptions {
    std::string image;        // empty: the program's own show
    bool fullscreen = false;
    int scale = 0;            // 0: fit the window; N: integer scale N
    bool mute = false;
    std::shared_ptr<const IntroImage> show;  // when set, played instead of `image`
    // Polled from the main thread about 4 times a second; a non-null image
    // restarts the show with it in the same window.
    std::function<std::shared_ptr<const IntroImage>()> reload;
};

// Plays the show; gives the process exit code.
int playShow(const PlayerOptions& options);

}  // namespace retrace

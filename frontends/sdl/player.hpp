// The window player: the show in an SDL2 window with sound and keys.
#pragma once

#include <string>

namespace retrace {

struct PlayerOptions {
    std::string image;        // empty: the program's own show
    bool fullscreen = false;
    int scale = 0;            // 0: fit the window; N: integer scale N
    bool mute = false;
};

// Plays the show; gives the process exit code.
int playShow(const PlayerOptions& options);

}  // namespace retrace

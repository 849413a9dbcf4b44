// SPDX-License-Identifier: GPL-3.0-or-later
// What the X server behind an SDL window offers, asked through the Xlib that
// SDL has already mapped: whether it renders through a GPU, and whether a
// window manager runs.
#pragma once

#include <SDL.h>

namespace retrace {

struct X11Facts {
    bool known = false;            // an X11 window, and Xlib answered
    bool directRendering = false;  // DRI3 or DRI2: the server has a GPU driver
    bool windowManager = false;    // an EWMH window manager (_NET_SUPPORTING_WM_CHECK)
};

X11Facts askX11(SDL_Window* window);

}  // namespace retrace

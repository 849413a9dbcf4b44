// SPDX-License-Identifier: GPL-3.0-or-later
// The window player's handling of window events: keys for the show, the
// player's own keys, closes.
#pragma once

#include "frontends/sdl/player_state.hpp"
#include "frontends/sdl/sdl_library.hpp"
#include "frontends/sdl/sound_out.hpp"
#include "frontends/sdl/window.hpp"
#include "machine/machine.hpp"

namespace retrace::window_player {

// Handling of one window event.
class EventHandler {
public:
    // watching: play --watch, where Esc starts the show again.
    EventHandler(Machine& pc, Shared& shared, Window& window, SoundOut& sound, bool watching)
        : pc_(pc), shared_(shared), window_(window), sound_(sound), watching_(watching) {}

    bool redraw = false;
    bool quit = false;  // the user wants out at once (also during a reload)

    void handle(const SDL_Event& event);

    // The first close ends the show as a key does; the second quits at once.
    void closeRequested();

private:
    // A seek key: adds to a seek not yet taken (after Ctrl+Home, still to the start).
    void seekBy(Picos step);
    void togglePause();

    void keyPressed(const SDL_KeyboardEvent& key);

    Machine& pc_;
    Shared& shared_;
    Window& window_;
    SoundOut& sound_;
    bool watching_;
    int closes_ = 0;
};

}  // namespace retrace::window_player

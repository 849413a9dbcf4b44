// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/sdl/events.hpp"

#include "player/keymap.hpp"

namespace retrace::window_player {

namespace {

// Turns window events into flags, requests in shared_.asked and keystrokes in shared_.keys for
// other code to take up; pause, sound, fullscreen and the second close act at once. A key goes
// through keyPressed in a fixed order: the player's own keys first, then the --watch restart, then
// leaving the end screen, and only what is left reaches the show.
constexpr Keystroke kEscapeKey{0x1B, 0x01};
// The seek keys move the show by this much; the title shows the time reached this long.
constexpr Picos kSeekStep = 5 * kPicosPerSecond;

}  // namespace

void EventHandler::handle(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        closeRequested();
        break;
    case SDL_KEYDOWN:
        keyPressed(event.key);
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            event.window.event == SDL_WINDOWEVENT_RESTORED) {
            redraw = true;
        }
        break;
    default:
        break;
    }
}

void EventHandler::closeRequested() {
    // The count is not reset here, so a second close quits however long after the first; a new
    // handler starts again from 0.
    ++closes_;
    if (closes_ >= 2) {
        quit = true;
        shared_.quit(pc_);
        return;
    }
    // A paused show is resumed first, since the Escape or the end screen's request is for the
    // running show to take.
    if (shared_.pause.paused()) togglePause();
    if (shared_.ended) {
        shared_.asked.leaveEndScreen = true;
    } else {
        shared_.keys.push_back(kEscapeKey);
    }
}

void EventHandler::seekBy(Picos step) {
    // A request not yet taken keeps its start flag and the steps add up: two presses forward make
    // 10 seconds.
    if (!shared_.asked.seek) shared_.asked.seek.emplace();
    shared_.asked.seek->by += step;
}

void EventHandler::togglePause() {
    shared_.pause.toggle();
    window_.setPaused(shared_.pause.paused());
}

void EventHandler::keyPressed(const SDL_KeyboardEvent& key) {
    const SDL_Scancode code = key.keysym.scancode;
    const auto modifiers = static_cast<uint16_t>(key.keysym.mod);
    switch (playerKey(code, modifiers)) {
    case PlayerKey::SeekForward:
        seekBy(kSeekStep);
        return;
    case PlayerKey::SeekBack:
        seekBy(-kSeekStep);
        return;
    case PlayerKey::SeekStart:
        shared_.asked.seek = SeekRequest{true, 0};
        return;
    case PlayerKey::FullscreenToggle:
        // A held key repeats: the toggles ignore that, while the seek steps above add up.
        if (!key.repeat) {
            window_.toggleFullscreen();
            redraw = true;
        }
        return;
    case PlayerKey::Pause:
        if (!key.repeat) togglePause();
        return;
    case PlayerKey::SoundToggle:
        if (!key.repeat) sound_.toggle();
        return;
    case PlayerKey::Screenshot:
        if (!key.repeat) shared_.asked.screenshot = true;
        return;
    case PlayerKey::Record:
        if (!key.repeat) shared_.asked.record = true;
        return;
    case PlayerKey::None:
        break;
    }
    const auto stroke = biosKeystroke(code, modifiers);
    if (!stroke) return;
    // Tested before the end screen, so under --watch Esc restarts the show from there too.
    if (watching_ && *stroke == kEscapeKey) {
        // --watch: Esc starts the show again (closing the window quits).
        shared_.asked.seek = SeekRequest{true, 0};
        return;
    }
    if (shared_.ended) {
        shared_.asked.leaveEndScreen = true;
        return;
    }
    shared_.keys.push_back(*stroke);
}
}  // namespace retrace::window_player

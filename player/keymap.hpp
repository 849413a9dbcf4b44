// SPDX-License-Identifier: GPL-3.0-or-later
// Host key presses as the BIOS keyboard service reports them, and the keys
// the player keeps for itself. One map for the window and the web page: the
// page is built from these sources too and takes its key names from
// keyNames().
#pragma once

#include <SDL_keyboard.h>

#include <cstdint>
#include <optional>
#include <span>

#include "machine/machine.hpp"

namespace retrace {

// The keystroke INT 16h function 00h would give for this key with these
// modifiers on a PC with a US keyboard layout: character and scan code of
// scan code set 1, character 0 for function, cursor and Alt keys. Keys are
// taken by position (SDL scancode), so the layout is the PC's whatever the
// host's is. Nothing for modifier keys alone, lock keys, and the combinations
// the BIOS of an 84-key keyboard has no code for (F11, F12, Alt+Enter ...).
std::optional<Keystroke> biosKeystroke(SDL_Scancode key, uint16_t modifiers);

// A key by its position: the name a browser gives it (KeyboardEvent.code,
// the US layout's names) and its SDL scancode (a USB HID usage).
struct KeyName {
    const char* code;
    SDL_Scancode key;
};
// Every key of a PC keyboard that either front end knows.
std::span<const KeyName> keyNames();

// Alt+Enter, or F without Shift, Ctrl or Alt: the player's full-screen
// toggle, never passed to the machine.
bool isFullscreenToggle(SDL_Scancode key, uint16_t modifiers);

// Keys the player keeps for itself; none of them reaches the machine.
// The page keeps FullscreenToggle, Pause and SoundToggle as the window does;
// it has no recorder, so F11 and F12 stay with the browser. Whatever comes
// after Record is kept from the show by both.
enum class PlayerKey {
    None,              // a key for the show (or for nobody)
    FullscreenToggle,  // Alt+Enter, or F alone
    Pause,             // Pause (with any modifiers): freeze the emulated clock and the sound
    SoundToggle,       // Ctrl+M
    Screenshot,        // F12: the picture as seen, to a PNG
    Record,            // F11: start or stop recording a video
    SeekForward,       // Ctrl+Right: 5 s on (the window)
    SeekBack,          // Ctrl+Left: 5 s back
    SeekStart,         // Ctrl+Home: the show from the start
};
PlayerKey playerKey(SDL_Scancode key, uint16_t modifiers);

}  // namespace retrace

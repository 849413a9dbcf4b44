// SPDX-License-Identifier: GPL-3.0-or-later
// A Windows key message as the one key map (player/keymap.hpp) takes
// it: the key by its position and the modifiers held.
#pragma once

#include <SDL_scancode.h>

#include <cstdint>

namespace retrace {

// The key of a WM_KEYDOWN or WM_SYSKEYDOWN: bits 16-23 of its lParam are the
// PC's scan code of set 1 (by position, whatever the layout), bit 24 says
// the key sends E0h first (the cursor block, right Ctrl and Alt, keypad
// Enter and /). The virtual key tells Pause from Num Lock, which share 45h.
SDL_Scancode scancodeOfKey(uint32_t lParam, uintptr_t virtualKey);

// SDL's KMOD_ bits of the modifiers and lock states held now.
uint16_t heldModifiers();

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/win/scan_codes.hpp"

#include <windows.h>

#include <SDL_keyboard.h>

namespace retrace {

namespace {

// Scan codes 00h-58h of set 1 without the E0h prefix, in order.
constexpr SDL_Scancode kPlain[0x59] = {
    SDL_SCANCODE_UNKNOWN, SDL_SCANCODE_ESCAPE, SDL_SCANCODE_1, SDL_SCANCODE_2, SDL_SCANCODE_3, SDL_SCANCODE_4,
    SDL_SCANCODE_5, SDL_SCANCODE_6, SDL_SCANCODE_7, SDL_SCANCODE_8, SDL_SCANCODE_9, SDL_SCANCODE_0,
    SDL_SCANCODE_MINUS, SDL_SCANCODE_EQUALS, SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_TAB,                      // 0Fh
    SDL_SCANCODE_Q, SDL_SCANCODE_W, SDL_SCANCODE_E, SDL_SCANCODE_R, SDL_SCANCODE_T, SDL_SCANCODE_Y,
    SDL_SCANCODE_U, SDL_SCANCODE_I, SDL_SCANCODE_O, SDL_SCANCODE_P, SDL_SCANCODE_LEFTBRACKET,
    SDL_SCANCODE_RIGHTBRACKET, SDL_SCANCODE_RETURN, SDL_SCANCODE_LCTRL, SDL_SCANCODE_A, SDL_SCANCODE_S,   // 1Fh
    SDL_SCANCODE_D, SDL_SCANCODE_F, SDL_SCANCODE_G, SDL_SCANCODE_H, SDL_SCANCODE_J, SDL_SCANCODE_K,
    SDL_SCANCODE_L, SDL_SCANCODE_SEMICOLON, SDL_SCANCODE_APOSTROPHE, SDL_SCANCODE_GRAVE, SDL_SCANCODE_LSHIFT,
    SDL_SCANCODE_BACKSLASH, SDL_SCANCODE_Z, SDL_SCANCODE_X, SDL_SCANCODE_C, SDL_SCANCODE_V,                // 2Fh
    SDL_SCANCODE_B, SDL_SCANCODE_N, SDL_SCANCODE_M, SDL_SCANCODE_COMMA, SDL_SCANCODE_PERIOD, SDL_SCANCODE_SLASH,
    SDL_SCANCODE_RSHIFT, SDL_SCANCODE_KP_MULTIPLY, SDL_SCANCODE_LALT, SDL_SCANCODE_SPACE, SDL_SCANCODE_CAPSLOCK,
    SDL_SCANCODE_F1, SDL_SCANCODE_F2, SDL_SCANCODE_F3, SDL_SCANCODE_F4, SDL_SCANCODE_F5,                   // 3Fh
    SDL_SCANCODE_F6, SDL_SCANCODE_F7, SDL_SCANCODE_F8, SDL_SCANCODE_F9, SDL_SCANCODE_F10,
    SDL_SCANCODE_NUMLOCKCLEAR, SDL_SCANCODE_SCROLLLOCK, SDL_SCANCODE_KP_7, SDL_SCANCODE_KP_8, SDL_SCANCODE_KP_9,
    SDL_SCANCODE_KP_MINUS, SDL_SCANCODE_KP_4, SDL_SCANCODE_KP_5, SDL_SCANCODE_KP_6, SDL_SCANCODE_KP_PLUS,
    SDL_SCANCODE_KP_1,                                                                                     // 4Fh
    SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_0, SDL_SCANCODE_KP_PERIOD, SDL_SCANCODE_UNKNOWN,
    SDL_SCANCODE_UNKNOWN, SDL_SCANCODE_NONUSBACKSLASH, SDL_SCANCODE_F11, SDL_SCANCODE_F12,                 // 58h
};

// Looks up a scan code that came with the E0h prefix. The numbers overlap those of kPlain but mean
// other keys: 1Ch is Return there and keypad Enter here, 48h is keypad 8 there and the up arrow
// here. A code not listed gives UNKNOWN.
SDL_Scancode extended(uint8_t scan) {
    switch (scan) {
    case 0x1C: return SDL_SCANCODE_KP_ENTER;
    case 0x1D: return SDL_SCANCODE_RCTRL;
    case 0x35: return SDL_SCANCODE_KP_DIVIDE;
    case 0x37: return SDL_SCANCODE_PRINTSCREEN;
    case 0x38: return SDL_SCANCODE_RALT;
    case 0x45: return SDL_SCANCODE_NUMLOCKCLEAR;
    case 0x47: return SDL_SCANCODE_HOME;
    case 0x48: return SDL_SCANCODE_UP;
    case 0x49: return SDL_SCANCODE_PAGEUP;
    case 0x4B: return SDL_SCANCODE_LEFT;
    case 0x4D: return SDL_SCANCODE_RIGHT;
    case 0x4F: return SDL_SCANCODE_END;
    case 0x50: return SDL_SCANCODE_DOWN;
    case 0x51: return SDL_SCANCODE_PAGEDOWN;
    case 0x52: return SDL_SCANCODE_INSERT;
    case 0x53: return SDL_SCANCODE_DELETE;
    case 0x5B: return SDL_SCANCODE_LGUI;
    case 0x5C: return SDL_SCANCODE_RGUI;
    case 0x5D: return SDL_SCANCODE_APPLICATION;
    default: return SDL_SCANCODE_UNKNOWN;
    }
}

}  // namespace

SDL_Scancode scancodeOfKey(uint32_t lParam, uintptr_t virtualKey) {
    // These two tests must come before the table lookups: both tables give Num Lock for 45h, so
    // Pause would be taken for it.
    if (virtualKey == VK_PAUSE) return SDL_SCANCODE_PAUSE;
    if (virtualKey == VK_NUMLOCK) return SDL_SCANCODE_NUMLOCKCLEAR;
    // An lParam of 0x011C0001 gives scan 1Ch with bit 24 set, so keypad Enter; 0x001C0001 gives
    // the same scan without it, so kPlain's Return.
    const auto scan = static_cast<uint8_t>((lParam >> 16) & 0xFF);
    if ((lParam >> 24) & 1) return extended(scan);
    // scan can be as high as FFh while kPlain ends at 58h, so the bound keeps the index inside the
    // table.
    return scan < sizeof kPlain / sizeof kPlain[0] ? kPlain[scan] : SDL_SCANCODE_UNKNOWN;
}

// GetKeyState follows the messages this thread has taken from its queue, not the keyboard at this
// instant. Called while a key message is handled, it gives the modifiers that belong to that key,
// even if they have been released since.
uint16_t heldModifiers() {
    // The high bit says the key is down; the low bit, read below for the locks, is its toggle
    // state.
    auto down = [](int key) { return (GetKeyState(key) & 0x8000) != 0; };
    unsigned m = KMOD_NONE;
    if (down(VK_LSHIFT)) m |= KMOD_LSHIFT;
    if (down(VK_RSHIFT)) m |= KMOD_RSHIFT;
    if (down(VK_LCONTROL)) m |= KMOD_LCTRL;
    if (down(VK_RCONTROL)) m |= KMOD_RCTRL;
    // Windows calls Alt the menu key.
    if (down(VK_LMENU)) m |= KMOD_LALT;
    if (down(VK_RMENU)) m |= KMOD_RALT;
    if (down(VK_LWIN)) m |= KMOD_LGUI;
    if (down(VK_RWIN)) m |= KMOD_RGUI;
    // Without the left or right form (a synthesised key), the plain one.
    if (!(m & KMOD_SHIFT) && down(VK_SHIFT)) m |= KMOD_LSHIFT;
    // KMOD_CTRL covers both sides, so the plain key counts only when neither side was found down,
    // and then as the left one. A held right Ctrl therefore does not add KMOD_LCTRL as well.
    if (!(m & KMOD_CTRL) && down(VK_CONTROL)) m |= KMOD_LCTRL;
    if (!(m & KMOD_ALT) && down(VK_MENU)) m |= KMOD_LALT;
    // For the locks it matters whether they are switched on, not whether the key is held: Caps
    // Lock pressed once and let go still sets KMOD_CAPS.
    if (GetKeyState(VK_CAPITAL) & 1) m |= KMOD_CAPS;
    if (GetKeyState(VK_NUMLOCK) & 1) m |= KMOD_NUM;
    return static_cast<uint16_t>(m);
}

}  // namespace retrace

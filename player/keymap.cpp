// SPDX-License-Identifier: GPL-3.0-or-later
#include "player/keymap.hpp"

#include <SDL_keycode.h>

namespace retrace {

namespace {

// Translates an SDL key position and modifier mask in two independent ways: into the character and
// scan code a BIOS would return, and into an action of the player itself. biosKeystroke looks the
// key up in one table after another, with arithmetic for F1 to F10, and the first match settles
// the result. playerKey asks isFullscreenToggle first and then tests its own fixed keys. Neither
// consults the other: plain F is a full-screen toggle to playerKey and still the letter f to
// biosKeystroke, so a caller has to ask playerKey first to keep such keys from the machine.
// Nothing here holds state between calls.
constexpr int kNone = -1;

// The keys by position, in the order of the keyboard's rows, then the
// keypad and the modifier and lock keys.
constexpr KeyName kKeyNames[] = {
    {"Escape", SDL_SCANCODE_ESCAPE}, {"Digit1", SDL_SCANCODE_1}, {"Digit2", SDL_SCANCODE_2},
    {"Digit3", SDL_SCANCODE_3}, {"Digit4", SDL_SCANCODE_4}, {"Digit5", SDL_SCANCODE_5}, {"Digit6", SDL_SCANCODE_6},
    {"Digit7", SDL_SCANCODE_7}, {"Digit8", SDL_SCANCODE_8}, {"Digit9", SDL_SCANCODE_9}, {"Digit0", SDL_SCANCODE_0},
    {"Minus", SDL_SCANCODE_MINUS}, {"Equal", SDL_SCANCODE_EQUALS}, {"Backspace", SDL_SCANCODE_BACKSPACE},
    {"Tab", SDL_SCANCODE_TAB}, {"KeyQ", SDL_SCANCODE_Q}, {"KeyW", SDL_SCANCODE_W}, {"KeyE", SDL_SCANCODE_E},
    {"KeyR", SDL_SCANCODE_R}, {"KeyT", SDL_SCANCODE_T}, {"KeyY", SDL_SCANCODE_Y}, {"KeyU", SDL_SCANCODE_U},
    {"KeyI", SDL_SCANCODE_I}, {"KeyO", SDL_SCANCODE_O}, {"KeyP", SDL_SCANCODE_P},
    {"BracketLeft", SDL_SCANCODE_LEFTBRACKET}, {"BracketRight", SDL_SCANCODE_RIGHTBRACKET},
    {"Enter", SDL_SCANCODE_RETURN}, {"KeyA", SDL_SCANCODE_A}, {"KeyS", SDL_SCANCODE_S}, {"KeyD", SDL_SCANCODE_D},
    {"KeyF", SDL_SCANCODE_F}, {"KeyG", SDL_SCANCODE_G}, {"KeyH", SDL_SCANCODE_H}, {"KeyJ", SDL_SCANCODE_J},
    {"KeyK", SDL_SCANCODE_K}, {"KeyL", SDL_SCANCODE_L}, {"Semicolon", SDL_SCANCODE_SEMICOLON},
    {"Quote", SDL_SCANCODE_APOSTROPHE}, {"Backquote", SDL_SCANCODE_GRAVE}, {"Backslash", SDL_SCANCODE_BACKSLASH},
    {"KeyZ", SDL_SCANCODE_Z}, {"KeyX", SDL_SCANCODE_X}, {"KeyC", SDL_SCANCODE_C}, {"KeyV", SDL_SCANCODE_V},
    {"KeyB", SDL_SCANCODE_B}, {"KeyN", SDL_SCANCODE_N}, {"KeyM", SDL_SCANCODE_M}, {"Comma", SDL_SCANCODE_COMMA},
    {"Period", SDL_SCANCODE_PERIOD}, {"Slash", SDL_SCANCODE_SLASH}, {"Space", SDL_SCANCODE_SPACE},
    {"IntlBackslash", SDL_SCANCODE_NONUSBACKSLASH}, {"F1", SDL_SCANCODE_F1}, {"F2", SDL_SCANCODE_F2},
    {"F3", SDL_SCANCODE_F3}, {"F4", SDL_SCANCODE_F4}, {"F5", SDL_SCANCODE_F5}, {"F6", SDL_SCANCODE_F6},
    {"F7", SDL_SCANCODE_F7}, {"F8", SDL_SCANCODE_F8}, {"F9", SDL_SCANCODE_F9}, {"F10", SDL_SCANCODE_F10},
    {"F11", SDL_SCANCODE_F11}, {"F12", SDL_SCANCODE_F12}, {"Insert", SDL_SCANCODE_INSERT},
    {"Delete", SDL_SCANCODE_DELETE}, {"Home", SDL_SCANCODE_HOME}, {"End", SDL_SCANCODE_END},
    {"PageUp", SDL_SCANCODE_PAGEUP}, {"PageDown", SDL_SCANCODE_PAGEDOWN}, {"ArrowUp", SDL_SCANCODE_UP},
    {"ArrowDown", SDL_SCANCODE_DOWN}, {"ArrowLeft", SDL_SCANCODE_LEFT}, {"ArrowRight", SDL_SCANCODE_RIGHT},
    {"Numpad0", SDL_SCANCODE_KP_0}, {"Numpad1", SDL_SCANCODE_KP_1}, {"Numpad2", SDL_SCANCODE_KP_2},
    {"Numpad3", SDL_SCANCODE_KP_3}, {"Numpad4", SDL_SCANCODE_KP_4}, {"Numpad5", SDL_SCANCODE_KP_5},
    {"Numpad6", SDL_SCANCODE_KP_6}, {"Numpad7", SDL_SCANCODE_KP_7}, {"Numpad8", SDL_SCANCODE_KP_8},
    {"Numpad9", SDL_SCANCODE_KP_9}, {"NumpadDecimal", SDL_SCANCODE_KP_PERIOD},
    {"NumpadDivide", SDL_SCANCODE_KP_DIVIDE}, {"NumpadMultiply", SDL_SCANCODE_KP_MULTIPLY},
    {"NumpadSubtract", SDL_SCANCODE_KP_MINUS}, {"NumpadAdd", SDL_SCANCODE_KP_PLUS},
    {"NumpadEnter", SDL_SCANCODE_KP_ENTER}, {"ShiftLeft", SDL_SCANCODE_LSHIFT}, {"ShiftRight", SDL_SCANCODE_RSHIFT},
    {"ControlLeft", SDL_SCANCODE_LCTRL}, {"ControlRight", SDL_SCANCODE_RCTRL}, {"AltLeft", SDL_SCANCODE_LALT},
    {"AltRight", SDL_SCANCODE_RALT}, {"MetaLeft", SDL_SCANCODE_LGUI}, {"MetaRight", SDL_SCANCODE_RGUI},
    {"ContextMenu", SDL_SCANCODE_APPLICATION}, {"CapsLock", SDL_SCANCODE_CAPSLOCK},
    {"NumLock", SDL_SCANCODE_NUMLOCKCLEAR}, {"ScrollLock", SDL_SCANCODE_SCROLLLOCK},
    {"PrintScreen", SDL_SCANCODE_PRINTSCREEN}, {"Pause", SDL_SCANCODE_PAUSE},
};

// A key of the typewriter block. Scan codes of set 1; characters of the US
// layout. ctrl: the character with Ctrl (scan code unchanged); alt: the scan
// code with Alt (character 0).
struct TypingKey {
    SDL_Scancode key;
    uint8_t scan;
    // Caps Lock does not choose between normal and shifted; only Shift does.
    uint8_t normal;
    uint8_t shifted;
    // An int, so that kNone (-1) stays distinct from every byte: Ctrl+2 really gives character
    // 0x00, which must not read as "no keystroke".
    int ctrl;
    // Replaces the scan code instead of adding to it: Alt+1 reports 0x78, not the key's own 0x02.
    int alt;
};

// Each SDL key stands here once, so the order of the rows does not matter. Scan codes may repeat:
// the US backslash key and the non-US hash key both report 0x2B. Shift+Tab has character 0 and is
// told from Tab by that alone, as the scan code stays 0x0F.
constexpr TypingKey kTypingKeys[] = {
    {SDL_SCANCODE_ESCAPE, 0x01, 0x1B, 0x1B, 0x1B, kNone},
    {SDL_SCANCODE_1, 0x02, '1', '!', kNone, 0x78},
    {SDL_SCANCODE_2, 0x03, '2', '@', 0x00, 0x79},
    {SDL_SCANCODE_3, 0x04, '3', '#', kNone, 0x7A},
    {SDL_SCANCODE_4, 0x05, '4', '$', kNone, 0x7B},
    {SDL_SCANCODE_5, 0x06, '5', '%', kNone, 0x7C},
    {SDL_SCANCODE_6, 0x07, '6', '^', 0x1E, 0x7D},
    {SDL_SCANCODE_7, 0x08, '7', '&', kNone, 0x7E},
    {SDL_SCANCODE_8, 0x09, '8', '*', kNone, 0x7F},
    {SDL_SCANCODE_9, 0x0A, '9', '(', kNone, 0x80},
    {SDL_SCANCODE_0, 0x0B, '0', ')', kNone, 0x81},
    {SDL_SCANCODE_MINUS, 0x0C, '-', '_', 0x1F, 0x82},
    {SDL_SCANCODE_EQUALS, 0x0D, '=', '+', kNone, 0x83},
    {SDL_SCANCODE_BACKSPACE, 0x0E, 0x08, 0x08, 0x7F, kNone},
    {SDL_SCANCODE_TAB, 0x0F, 0x09, 0x00, kNone, kNone},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, '[', '{', 0x1B, kNone},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, ']', '}', 0x1D, kNone},
    {SDL_SCANCODE_RETURN, 0x1C, 0x0D, 0x0D, 0x0A, kNone},
    {SDL_SCANCODE_SEMICOLON, 0x27, ';', ':', kNone, kNone},
    {SDL_SCANCODE_APOSTROPHE, 0x28, '\'', '"', kNone, kNone},
    {SDL_SCANCODE_GRAVE, 0x29, '`', '~', kNone, kNone},
    {SDL_SCANCODE_BACKSLASH, 0x2B, '\\', '|', 0x1C, kNone},
    {SDL_SCANCODE_NONUSHASH, 0x2B, '\\', '|', 0x1C, kNone},
    {SDL_SCANCODE_COMMA, 0x33, ',', '<', kNone, kNone},
    {SDL_SCANCODE_PERIOD, 0x34, '.', '>', kNone, kNone},
    {SDL_SCANCODE_SLASH, 0x35, '/', '?', kNone, kNone},
    {SDL_SCANCODE_SPACE, 0x39, ' ', ' ', ' ', kNone},
    // The extra key of 102-key keyboards, left of Z.
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56, '\\', '|', kNone, kNone},
};

// Letter keys in scan-code order of the three rows.
struct LetterKey {
    SDL_Scancode key;
    uint8_t scan;
    // Must be lower case a to z: the capital and the Ctrl character are both computed from its
    // distance to 'a'.
    char letter;
};

// The scan codes jump between the rows (P is 0x19, A is 0x1E; L is 0x26, Z is 0x2C) and follow
// position, not the alphabet, so they are stored and not calculated.
constexpr LetterKey kLetterKeys[] = {
    {SDL_SCANCODE_Q, 0x10, 'q'}, {SDL_SCANCODE_W, 0x11, 'w'}, {SDL_SCANCODE_E, 0x12, 'e'},
    {SDL_SCANCODE_R, 0x13, 'r'}, {SDL_SCANCODE_T, 0x14, 't'}, {SDL_SCANCODE_Y, 0x15, 'y'},
    {SDL_SCANCODE_U, 0x16, 'u'}, {SDL_SCANCODE_I, 0x17, 'i'}, {SDL_SCANCODE_O, 0x18, 'o'},
    {SDL_SCANCODE_P, 0x19, 'p'}, {SDL_SCANCODE_A, 0x1E, 'a'}, {SDL_SCANCODE_S, 0x1F, 's'},
    {SDL_SCANCODE_D, 0x20, 'd'}, {SDL_SCANCODE_F, 0x21, 'f'}, {SDL_SCANCODE_G, 0x22, 'g'},
    {SDL_SCANCODE_H, 0x23, 'h'}, {SDL_SCANCODE_J, 0x24, 'j'}, {SDL_SCANCODE_K, 0x25, 'k'},
    {SDL_SCANCODE_L, 0x26, 'l'}, {SDL_SCANCODE_Z, 0x2C, 'z'}, {SDL_SCANCODE_X, 0x2D, 'x'},
    {SDL_SCANCODE_C, 0x2E, 'c'}, {SDL_SCANCODE_V, 0x2F, 'v'}, {SDL_SCANCODE_B, 0x30, 'b'},
    {SDL_SCANCODE_N, 0x31, 'n'}, {SDL_SCANCODE_M, 0x32, 'm'},
};

// The grey cursor block: character 0 (the BIOS turns their E0h into 00h for
// function 00h); ctrl: scan code with Ctrl.
struct CursorKey {
    SDL_Scancode key;
    uint8_t scan;
    // A scan code here, with character 0, whereas ctrl in TypingKey is a character.
    int ctrl;
};

// Up, Down, Insert and Delete have no Ctrl code, so with Ctrl they give no keystroke at all.
constexpr CursorKey kCursorKeys[] = {
    {SDL_SCANCODE_HOME, 0x47, 0x77},   {SDL_SCANCODE_UP, 0x48, kNone},    {SDL_SCANCODE_PAGEUP, 0x49, 0x84},
    {SDL_SCANCODE_LEFT, 0x4B, 0x73},   {SDL_SCANCODE_RIGHT, 0x4D, 0x74},  {SDL_SCANCODE_END, 0x4F, 0x75},
    {SDL_SCANCODE_DOWN, 0x50, kNone},  {SDL_SCANCODE_PAGEDOWN, 0x51, 0x76}, {SDL_SCANCODE_INSERT, 0x52, kNone},
    {SDL_SCANCODE_DELETE, 0x53, kNone},
};

// The numeric keypad: a digit with Num Lock (or Shift without it), a cursor
// key otherwise.
struct PadKey {
    SDL_Scancode key;
    uint8_t scan;
    // The character in number mode; for the decimal key this is '.', not a digit.
    uint8_t digit;
    int ctrl;
};

// The scan codes match those of kCursorKeys, so without Num Lock keypad 7 and Home give the same
// keystroke, character 0 and scan 0x47. In number mode only the character differs: '7' with 0x47.
constexpr PadKey kPadKeys[] = {
    {SDL_SCANCODE_KP_7, 0x47, '7', 0x77}, {SDL_SCANCODE_KP_8, 0x48, '8', kNone},
    {SDL_SCANCODE_KP_9, 0x49, '9', 0x84}, {SDL_SCANCODE_KP_4, 0x4B, '4', 0x73},
    {SDL_SCANCODE_KP_5, 0x4C, '5', kNone}, {SDL_SCANCODE_KP_6, 0x4D, '6', 0x74},
    {SDL_SCANCODE_KP_1, 0x4F, '1', 0x75}, {SDL_SCANCODE_KP_2, 0x50, '2', kNone},
    {SDL_SCANCODE_KP_3, 0x51, '3', 0x76}, {SDL_SCANCODE_KP_0, 0x52, '0', kNone},
    {SDL_SCANCODE_KP_PERIOD, 0x53, '.', kNone},
};

// Keypad keys that always give their character.
struct PadSymbol {
    SDL_Scancode key;
    uint8_t scan;
    uint8_t character;
    // A character again, as in TypingKey; only Enter has one.
    int ctrl;
};

// Divide and Enter carry the scan codes of the main slash and Enter keys, so the machine cannot
// tell the two apart.
constexpr PadSymbol kPadSymbols[] = {
    {SDL_SCANCODE_KP_DIVIDE, 0x35, '/', kNone},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, '*', kNone},
    {SDL_SCANCODE_KP_MINUS, 0x4A, '-', kNone},
    {SDL_SCANCODE_KP_PLUS, 0x4E, '+', kNone},
    {SDL_SCANCODE_KP_ENTER, 0x1C, 0x0D, 0x0A},
};

// F1 to F10: 3Bh-44h; with Shift 54h-5Dh, Ctrl 5Eh-67h, Alt 68h-71h.
constexpr uint8_t kF1 = 0x3B;
constexpr uint8_t kShiftF1 = 0x54;
constexpr uint8_t kCtrlF1 = 0x5E;
constexpr uint8_t kAltF1 = 0x68;

// Both values are cut to eight bits, so kNone has to be ruled out before the call; it would come
// out as 0xFF.
Keystroke stroke(int character, int scan) {
    return Keystroke{static_cast<uint8_t>(character), static_cast<uint8_t>(scan)};
}

}  // namespace

// The span views a constant table with static storage, so it stays valid for the whole run.
std::span<const KeyName> keyNames() { return kKeyNames; }

// In each branch Alt outranks Ctrl and Ctrl outranks Shift, so Ctrl+Alt+A is reported as Alt+A. No
// key is in two tables, so the order of the searches affects only speed.
std::optional<Keystroke> biosKeystroke(SDL_Scancode key, uint16_t modifiers) {
    // KMOD_MODE is SDL's AltGr state; it counts as Alt here.
    const bool alt = (modifiers & (KMOD_ALT | KMOD_MODE)) != 0;
    const bool ctrl = (modifiers & KMOD_CTRL) != 0;
    const bool shift = (modifiers & KMOD_SHIFT) != 0;
    const bool caps = (modifiers & KMOD_CAPS) != 0;
    const bool numLock = (modifiers & KMOD_NUM) != 0;

    for (const LetterKey& k : kLetterKeys) {
        if (k.key != key) continue;
        if (alt) return stroke(0, k.scan);
        // Ctrl+C gives 'c' - 'a' + 1 = 3 with the unchanged scan code 0x2E.
        if (ctrl) return stroke(k.letter - 'a' + 1, k.scan);
        // Shift and Caps Lock cancel each other: either one alone gives a capital, both together a
        // small letter.
        const bool upper = shift != caps;
        return stroke(upper ? k.letter - 'a' + 'A' : k.letter, k.scan);
    }
    for (const TypingKey& k : kTypingKeys) {
        if (k.key != key) continue;
        // The explicit optional gives both arms of the conditional a common type with nullopt.
        // Alt+Enter ends here without a keystroke.
        if (alt) return k.alt == kNone ? std::nullopt : std::optional(stroke(0, k.alt));
        if (ctrl) return k.ctrl == kNone ? std::nullopt : std::optional(stroke(k.ctrl, k.scan));
        return stroke(shift ? k.shifted : k.normal, k.scan);
    }
    // Relies on SDL numbering F1 to F10 consecutively. F11 and F12 lie outside the range and match
    // no table, so they reach the final nullopt.
    if (key >= SDL_SCANCODE_F1 && key <= SDL_SCANCODE_F10) {
        const int n = key - SDL_SCANCODE_F1;
        if (alt) return stroke(0, kAltF1 + n);
        if (ctrl) return stroke(0, kCtrlF1 + n);
        // Shift+F3 has n = 2 and gives 0x54 + 2 = 0x56.
        if (shift) return stroke(0, kShiftF1 + n);
        return stroke(0, kF1 + n);
    }
    for (const CursorKey& k : kCursorKeys) {
        if (k.key != key) continue;
        if (alt) return std::nullopt;
        if (ctrl) return k.ctrl == kNone ? std::nullopt : std::optional(stroke(0, k.ctrl));
        // Shift changes nothing for the cursor block.
        return stroke(0, k.scan);
    }
    for (const PadKey& k : kPadKeys) {
        if (k.key != key) continue;
        if (alt) return std::nullopt;
        // Tested before Num Lock, so Ctrl+keypad 7 gives 0x77 in either Num Lock state.
        if (ctrl) return k.ctrl == kNone ? std::nullopt : std::optional(stroke(0, k.ctrl));
        // Shift reverses Num Lock: with both active the key acts as a cursor key, with exactly one
        // it gives its digit.
        if (numLock != shift) return stroke(k.digit, k.scan);
        if (k.scan == 0x4C) return std::nullopt;  // keypad 5 is no cursor key
        return stroke(0, k.scan);
    }
    for (const PadSymbol& k : kPadSymbols) {
        if (k.key != key) continue;
        if (alt) return std::nullopt;
        if (ctrl) return k.ctrl == kNone ? std::nullopt : std::optional(stroke(k.ctrl, k.scan));
        return stroke(k.character, k.scan);
    }
    // Modifier and lock keys, Pause and Print Screen end up here.
    return std::nullopt;
}

bool isFullscreenToggle(SDL_Scancode key, uint16_t modifiers) {
    // Caps Lock and Num Lock are left out of the mask, so a lock left on does not disable the
    // toggle.
    if (key == SDL_SCANCODE_F) return (modifiers & (KMOD_SHIFT | KMOD_CTRL | KMOD_ALT | KMOD_GUI)) == 0;
    // Enter needs Alt but tolerates further modifiers, unlike F.
    return (key == SDL_SCANCODE_RETURN || key == SDL_SCANCODE_KP_ENTER) && (modifiers & KMOD_ALT) != 0;
}

PlayerKey playerKey(SDL_Scancode key, uint16_t modifiers) {
    if (isFullscreenToggle(key, modifiers)) return PlayerKey::FullscreenToggle;
    switch (key) {
    case SDL_SCANCODE_PAUSE:
        return PlayerKey::Pause;
    case SDL_SCANCODE_F12:
        return PlayerKey::Screenshot;
    case SDL_SCANCODE_F11:
        return PlayerKey::Record;
    case SDL_SCANCODE_M:
        // Shift is not tested, so Ctrl+Shift+M toggles the sound too. Any other M returns None and
        // remains a letter for the show.
        if ((modifiers & KMOD_CTRL) != 0 && (modifiers & KMOD_ALT) == 0) return PlayerKey::SoundToggle;
        return PlayerKey::None;
    default:
        break;
    }
    // The seek keys: Ctrl alone with Right, Left or Home, also on the keypad
    // without Num Lock, where they are the same keys.
    if ((modifiers & KMOD_CTRL) == 0 || (modifiers & (KMOD_ALT | KMOD_SHIFT)) != 0) return PlayerKey::None;
    // Shift has been ruled out above, so Num Lock alone decides here.
    const bool keypadMoves = (modifiers & KMOD_NUM) == 0;
    switch (key) {
    case SDL_SCANCODE_RIGHT:
        return PlayerKey::SeekForward;
    case SDL_SCANCODE_LEFT:
        return PlayerKey::SeekBack;
    case SDL_SCANCODE_HOME:
        return PlayerKey::SeekStart;
    case SDL_SCANCODE_KP_6:
        // With Num Lock on, Ctrl+keypad 6 is left to the show, where biosKeystroke turns it into
        // scan code 0x74.
        return keypadMoves ? PlayerKey::SeekForward : PlayerKey::None;
    case SDL_SCANCODE_KP_4:
        return keypadMoves ? PlayerKey::SeekBack : PlayerKey::None;
    case SDL_SCANCODE_KP_7:
        return keypadMoves ? PlayerKey::SeekStart : PlayerKey::None;
    default:
        return PlayerKey::None;
    }
}

}  // namespace retrace

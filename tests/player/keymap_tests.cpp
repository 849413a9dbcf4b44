// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include <SDL_keycode.h>

#include "player/keymap.hpp"

namespace retrace {
namespace {

// Checks how SDL scancodes and modifier bits turn into PC BIOS keystrokes, and which combinations
// the player keeps for itself. Most tests walk a table of cases and compare the answer of
// biosKeystroke, isFullscreenToggle or playerKey with the expected one. biosKeystroke returns an
// optional, which is empty when a key leaves nothing for the show, and it takes no account of the
// player's own keys. The last test runs playerKey and biosKeystroke over the whole of keyNames()
// to see that the table and the two mappings agree. The tests share no changing state, so their
// order does not matter.
struct KeyCase {
    const char* name;
    SDL_Scancode key;
    // A combination of SDL KMOD bits. Lock states are bits here too, so Caps Lock and Num Lock are
    // given with the key rather than remembered between calls.
    uint16_t modifiers;
    // The character comes first, then the scan code. A character of 0 marks a key without an ASCII
    // code, which the show can tell apart only by its scan code: Up is {0, 48h}. Modifiers can
    // change the scan code as well, as with F1, which is 3Bh alone and 54h with Shift.
    Keystroke expected;
};

// What INT 16h function 00h gives on a PC with a US keyboard.
const KeyCase kKeystrokes[] = {
    {"a", SDL_SCANCODE_A, KMOD_NONE, {'a', 0x1E}},
    {"Shift+A", SDL_SCANCODE_A, KMOD_LSHIFT, {'A', 0x1E}},
    {"Caps Lock z", SDL_SCANCODE_Z, KMOD_CAPS, {'Z', 0x2C}},
    {"Caps Lock Shift+z", SDL_SCANCODE_Z, KMOD_CAPS | KMOD_RSHIFT, {'z', 0x2C}},
    {"Ctrl+C", SDL_SCANCODE_C, KMOD_LCTRL, {0x03, 0x2E}},
    {"Alt+X", SDL_SCANCODE_X, KMOD_LALT, {0x00, 0x2D}},
    {"Q", SDL_SCANCODE_Q, KMOD_NONE, {'q', 0x10}},
    {"M", SDL_SCANCODE_M, KMOD_NONE, {'m', 0x32}},
    {"1", SDL_SCANCODE_1, KMOD_NONE, {'1', 0x02}},
    {"0", SDL_SCANCODE_0, KMOD_NONE, {'0', 0x0B}},
    {"Shift+2", SDL_SCANCODE_2, KMOD_LSHIFT, {'@', 0x03}},
    {"Caps Lock leaves digits", SDL_SCANCODE_5, KMOD_CAPS, {'5', 0x06}},
    {"Alt+1", SDL_SCANCODE_1, KMOD_RALT, {0x00, 0x78}},
    {"Enter", SDL_SCANCODE_RETURN, KMOD_NONE, {0x0D, 0x1C}},
    {"Ctrl+Enter", SDL_SCANCODE_RETURN, KMOD_LCTRL, {0x0A, 0x1C}},
    {"keypad Enter", SDL_SCANCODE_KP_ENTER, KMOD_NONE, {0x0D, 0x1C}},
    {"Esc", SDL_SCANCODE_ESCAPE, KMOD_NONE, {0x1B, 0x01}},
    {"Space", SDL_SCANCODE_SPACE, KMOD_NONE, {0x20, 0x39}},
    {"Backspace", SDL_SCANCODE_BACKSPACE, KMOD_NONE, {0x08, 0x0E}},
    {"Tab", SDL_SCANCODE_TAB, KMOD_NONE, {0x09, 0x0F}},
    {"Shift+Tab", SDL_SCANCODE_TAB, KMOD_LSHIFT, {0x00, 0x0F}},
    {"minus", SDL_SCANCODE_MINUS, KMOD_NONE, {'-', 0x0C}},
    {"Shift+equals", SDL_SCANCODE_EQUALS, KMOD_LSHIFT, {'+', 0x0D}},
    {"semicolon", SDL_SCANCODE_SEMICOLON, KMOD_NONE, {';', 0x27}},
    {"Shift+apostrophe", SDL_SCANCODE_APOSTROPHE, KMOD_LSHIFT, {'"', 0x28}},
    {"grave", SDL_SCANCODE_GRAVE, KMOD_NONE, {'`', 0x29}},
    {"backslash", SDL_SCANCODE_BACKSLASH, KMOD_NONE, {'\\', 0x2B}},
    {"comma", SDL_SCANCODE_COMMA, KMOD_NONE, {',', 0x33}},
    {"Shift+period", SDL_SCANCODE_PERIOD, KMOD_LSHIFT, {'>', 0x34}},
    {"Shift+slash", SDL_SCANCODE_SLASH, KMOD_LSHIFT, {'?', 0x35}},
    {"left bracket", SDL_SCANCODE_LEFTBRACKET, KMOD_NONE, {'[', 0x1A}},
    {"F1", SDL_SCANCODE_F1, KMOD_NONE, {0x00, 0x3B}},
    {"F10", SDL_SCANCODE_F10, KMOD_NONE, {0x00, 0x44}},
    {"Shift+F1", SDL_SCANCODE_F1, KMOD_LSHIFT, {0x00, 0x54}},
    {"Ctrl+F2", SDL_SCANCODE_F2, KMOD_RCTRL, {0x00, 0x5F}},
    {"Alt+F10", SDL_SCANCODE_F10, KMOD_LALT, {0x00, 0x71}},
    {"Up", SDL_SCANCODE_UP, KMOD_NONE, {0x00, 0x48}},
    {"Down", SDL_SCANCODE_DOWN, KMOD_NONE, {0x00, 0x50}},
    {"Left", SDL_SCANCODE_LEFT, KMOD_NONE, {0x00, 0x4B}},
    {"Right", SDL_SCANCODE_RIGHT, KMOD_LSHIFT, {0x00, 0x4D}},
    {"Home", SDL_SCANCODE_HOME, KMOD_NONE, {0x00, 0x47}},
    {"Page Down", SDL_SCANCODE_PAGEDOWN, KMOD_NONE, {0x00, 0x51}},
    {"Delete", SDL_SCANCODE_DELETE, KMOD_NONE, {0x00, 0x53}},
    {"Ctrl+Left", SDL_SCANCODE_LEFT, KMOD_LCTRL, {0x00, 0x73}},
    {"keypad 8, Num Lock", SDL_SCANCODE_KP_8, KMOD_NUM, {'8', 0x48}},
    {"keypad 8 without Num Lock", SDL_SCANCODE_KP_8, KMOD_NONE, {0x00, 0x48}},
    {"keypad 8, Num Lock and Shift", SDL_SCANCODE_KP_8, KMOD_NUM | KMOD_LSHIFT, {0x00, 0x48}},
    {"keypad period, Num Lock", SDL_SCANCODE_KP_PERIOD, KMOD_NUM, {'.', 0x53}},
    {"keypad minus", SDL_SCANCODE_KP_MINUS, KMOD_NONE, {'-', 0x4A}},
    {"keypad plus", SDL_SCANCODE_KP_PLUS, KMOD_NUM, {'+', 0x4E}},
    {"keypad star", SDL_SCANCODE_KP_MULTIPLY, KMOD_NONE, {'*', 0x37}},
    {"keypad slash", SDL_SCANCODE_KP_DIVIDE, KMOD_NONE, {'/', 0x35}},
};

TEST(BiosKeystroke, GivesTheCharacterAndScanCodeOfThePc) {
    for (const KeyCase& c : kKeystrokes) {
        const auto stroke = biosKeystroke(c.key, c.modifiers);
        // ASSERT rather than EXPECT, because the lines below dereference the optional. A row
        // without a keystroke therefore ends the test, and later rows are not tried.
        ASSERT_TRUE(stroke.has_value()) << c.name;
        EXPECT_EQ(stroke->character, c.expected.character) << c.name;
        EXPECT_EQ(stroke->scanCode, c.expected.scanCode) << c.name;
    }
}

// Has no expected keystroke, since each row must give an empty optional. A modifier key is listed
// with its own bit set, the state in which it is already held down.
struct SilentCase {
    const char* name;
    SDL_Scancode key;
    uint16_t modifiers;
};

// Keys and combinations that leave nothing in the BIOS buffer.
const SilentCase kSilent[] = {
    {"left Shift", SDL_SCANCODE_LSHIFT, KMOD_LSHIFT},
    {"right Shift", SDL_SCANCODE_RSHIFT, KMOD_RSHIFT},
    {"left Ctrl", SDL_SCANCODE_LCTRL, KMOD_LCTRL},
    {"right Ctrl", SDL_SCANCODE_RCTRL, KMOD_RCTRL},
    {"left Alt", SDL_SCANCODE_LALT, KMOD_LALT},
    {"right Alt", SDL_SCANCODE_RALT, KMOD_RALT},
    {"Caps Lock", SDL_SCANCODE_CAPSLOCK, KMOD_NONE},
    {"Num Lock", SDL_SCANCODE_NUMLOCKCLEAR, KMOD_NONE},
    {"Scroll Lock", SDL_SCANCODE_SCROLLLOCK, KMOD_NONE},
    {"Windows key", SDL_SCANCODE_LGUI, KMOD_LGUI},
    {"F11", SDL_SCANCODE_F11, KMOD_NONE},
    {"F12", SDL_SCANCODE_F12, KMOD_NONE},
    {"Alt+Enter", SDL_SCANCODE_RETURN, KMOD_LALT},
    {"Ctrl+3", SDL_SCANCODE_3, KMOD_LCTRL},
    {"Alt+Up", SDL_SCANCODE_UP, KMOD_LALT},
    {"Ctrl+Up", SDL_SCANCODE_UP, KMOD_LCTRL},
    {"keypad 5 without Num Lock", SDL_SCANCODE_KP_5, KMOD_NONE},
};

TEST(BiosKeystroke, ModifiersAloneAndKeysWithoutACodeGiveNone) {
    for (const SilentCase& c : kSilent) {
        // The optional is not dereferenced here, so EXPECT is enough and one run reports every
        // failing row.
        EXPECT_FALSE(biosKeystroke(c.key, c.modifiers).has_value()) << c.name;
    }
}

TEST(BiosKeystroke, LettersFollowTheirPositionsOnThePcKeyboard) {
    // Scan codes run along the three letter rows.
    const char rows[] = "qwertyuiopasdfghjklzxcvbnm";
    // Scan codes are consecutive within a row but jump between rows: the first ends at 19h, the
    // second runs from 1Eh to 26h and the third from 2Ch to 32h. Each row therefore needs its own
    // start.
    const uint8_t firstScan[] = {0x10, 0x1E, 0x2C};
    // The lengths must add up to the 26 letters in rows, because index runs on through the string
    // and is not reset for a new row.
    const int rowLengths[] = {10, 9, 7};
    int index = 0;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < rowLengths[row]; ++column, ++index) {
            const char letter = rows[index];
            // SDL numbers its letter scancodes alphabetically from A to Z, unlike the PC, so the
            // offset in the alphabet finds the key. For 'q' it is 16, and the expected PC scan
            // code is 10h.
            const auto key = static_cast<SDL_Scancode>(SDL_SCANCODE_A + (letter - 'a'));
            const auto stroke = biosKeystroke(key, KMOD_NONE);
            // Also holds for 'f', although the player takes a plain F: biosKeystroke still maps
            // it, and keeping it from the show is left to playerKey.
            ASSERT_TRUE(stroke.has_value()) << letter;
            EXPECT_EQ(stroke->character, letter);
            // For 'm', column 6 of the third row, this is 2Ch + 6 = 32h, the same code the
            // keystroke table gives for M.
            EXPECT_EQ(stroke->scanCode, firstScan[row] + column) << letter;
        }
    }
}

// Covers a plain F as well as Alt with Enter. The lock bits are ignored for both keys, while for F
// a held Shift, Ctrl or Alt means it is no longer the toggle.
TEST(FullscreenToggle, IsAltWithEitherEnter) {
    EXPECT_TRUE(isFullscreenToggle(SDL_SCANCODE_RETURN, KMOD_LALT));
    EXPECT_TRUE(isFullscreenToggle(SDL_SCANCODE_RETURN, KMOD_RALT));
    // Num Lock is often on when the keypad is used, so its bit must not hide the Alt.
    EXPECT_TRUE(isFullscreenToggle(SDL_SCANCODE_KP_ENTER, KMOD_LALT | KMOD_NUM));
    EXPECT_FALSE(isFullscreenToggle(SDL_SCANCODE_RETURN, KMOD_NONE));
    EXPECT_FALSE(isFullscreenToggle(SDL_SCANCODE_RETURN, KMOD_LCTRL));
    EXPECT_FALSE(isFullscreenToggle(SDL_SCANCODE_SPACE, KMOD_LALT));
    EXPECT_TRUE(isFullscreenToggle(SDL_SCANCODE_F, KMOD_NONE));
    EXPECT_TRUE(isFullscreenToggle(SDL_SCANCODE_F, KMOD_CAPS | KMOD_NUM));
    EXPECT_FALSE(isFullscreenToggle(SDL_SCANCODE_F, KMOD_LSHIFT)) << "Shift+F is the show's 'F'";
    EXPECT_FALSE(isFullscreenToggle(SDL_SCANCODE_F, KMOD_LCTRL));
    EXPECT_FALSE(isFullscreenToggle(SDL_SCANCODE_F, KMOD_RALT));
}

// The player's own keys are taken before the BIOS mapping; Ctrl+M in
// particular would otherwise reach the show as a carriage return.
TEST(PlayerKeys, AreThePlayersWhateverTheBiosWouldMake) {
    // These cases carry no name, so a failure is reported by scancode and modifier number instead.
    struct Case {
        SDL_Scancode key;
        uint16_t modifiers;
        PlayerKey expected;
    };
    // Most of the player's keys stand beside a near miss that must give None, which pins down the
    // modifiers exactly. Ctrl+M toggles the sound, but plain M and Ctrl+Alt+M do not; Ctrl+Right
    // seeks, but Right alone or with Ctrl+Shift does not. Caps Lock does not count as a
    // difference.
    const Case cases[] = {
        {SDL_SCANCODE_PAUSE, KMOD_NONE, PlayerKey::Pause},
        {SDL_SCANCODE_PAUSE, KMOD_LCTRL, PlayerKey::Pause},
        {SDL_SCANCODE_M, KMOD_LCTRL, PlayerKey::SoundToggle},
        {SDL_SCANCODE_M, KMOD_RCTRL | KMOD_CAPS, PlayerKey::SoundToggle},
        {SDL_SCANCODE_M, KMOD_NONE, PlayerKey::None},             // the show's 'm'
        {SDL_SCANCODE_M, KMOD_LCTRL | KMOD_LALT, PlayerKey::None},
        {SDL_SCANCODE_RETURN, KMOD_LALT, PlayerKey::FullscreenToggle},
        {SDL_SCANCODE_RETURN, KMOD_NONE, PlayerKey::None},
        {SDL_SCANCODE_F, KMOD_NONE, PlayerKey::FullscreenToggle},  // as in the page
        {SDL_SCANCODE_F, KMOD_LSHIFT, PlayerKey::None},
        {SDL_SCANCODE_F12, KMOD_NONE, PlayerKey::Screenshot},
        {SDL_SCANCODE_F11, KMOD_LSHIFT, PlayerKey::Record},
        {SDL_SCANCODE_F10, KMOD_NONE, PlayerKey::None},
        // The seek keys, which the BIOS would give as 74h, 73h and 77h.
        {SDL_SCANCODE_RIGHT, KMOD_LCTRL, PlayerKey::SeekForward},
        {SDL_SCANCODE_LEFT, KMOD_RCTRL, PlayerKey::SeekBack},
        {SDL_SCANCODE_HOME, KMOD_LCTRL, PlayerKey::SeekStart},
        {SDL_SCANCODE_KP_6, KMOD_LCTRL, PlayerKey::SeekForward},       // keypad without Num Lock
        {SDL_SCANCODE_KP_6, KMOD_LCTRL | KMOD_NUM, PlayerKey::None},   // a digit with it
        {SDL_SCANCODE_RIGHT, KMOD_NONE, PlayerKey::None},              // the show's cursor key
        {SDL_SCANCODE_RIGHT, KMOD_LCTRL | KMOD_LSHIFT, PlayerKey::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(playerKey(c.key, c.modifiers), c.expected) << "scancode " << static_cast<int>(c.key) << " mod " << c.modifiers;
    }
    // Shows that the order of the two lookups matters: Ctrl+M has a keystroke of its own, so
    // asking biosKeystroke first would pass it to the show.
    EXPECT_TRUE(biosKeystroke(SDL_SCANCODE_M, KMOD_LCTRL).has_value()) << "the case the player must take first";
}

// The one table both front ends read: every key in it is either kept by the
// player, a modifier or lock key (no keystroke alone), or reaches the show
// as its keystroke; names and scancodes are each given once.
TEST(KeyNames, EveryKeyReachesTheShowUnlessThePlayerKeepsIt) {
    // Keys in this list must give no keystroke with or without Num Lock. A new key of this kind in
    // keyNames() has to be added here too, or the loop will expect it to reach the show.
    const SDL_Scancode modifiersAndLocks[] = {
        SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_LCTRL,       SDL_SCANCODE_RCTRL,
        SDL_SCANCODE_LALT,   SDL_SCANCODE_RALT,   SDL_SCANCODE_LGUI,        SDL_SCANCODE_RGUI,
        SDL_SCANCODE_CAPSLOCK, SDL_SCANCODE_NUMLOCKCLEAR, SDL_SCANCODE_SCROLLLOCK,
        SDL_SCANCODE_APPLICATION, SDL_SCANCODE_PRINTSCREEN,
    };
    std::set<std::string> names;
    std::set<int> keys;
    int reaching = 0;
    for (const KeyName& k : keyNames()) {
        // insert() reports false in second when the value is already in the set, which is how a
        // repeated name or scancode is caught.
        EXPECT_TRUE(names.insert(k.code).second) << k.code << " twice";
        EXPECT_TRUE(keys.insert(k.key).second) << k.code << ": its scancode twice";
        const bool modifier = std::find(std::begin(modifiersAndLocks), std::end(modifiersAndLocks), k.key) !=
                              std::end(modifiersAndLocks);
        // Asked without modifiers, so a key the player wants only with Ctrl, such as M or Right,
        // still counts as the show's. Plain F, Pause and F12 count as kept.
        const PlayerKey kept = playerKey(k.key, KMOD_NONE);
        // Keypad 5 is a key only with Num Lock.
        const auto stroke = biosKeystroke(k.key, KMOD_NONE) ? biosKeystroke(k.key, KMOD_NONE) : biosKeystroke(k.key, KMOD_NUM);
        // The modifier test comes first; otherwise these keys, which the player does not keep,
        // would be expected to give a keystroke.
        if (modifier) {
            EXPECT_FALSE(stroke.has_value()) << k.code;
        } else if (kept == PlayerKey::None) {
            EXPECT_TRUE(stroke.has_value()) << k.code << " does not reach the show";
            // A key that fails the check above is not counted, so it shows up in the total as
            // well.
            reaching += stroke ? 1 : 0;
        }
    }
    // 25 letters (F stays with the player), 10 digits, 12 punctuation keys,
    // F1-F10, the cursor block's 10, the keypad's 16, Esc/Tab/Backspace/Enter/Space.
    EXPECT_EQ(reaching, 25 + 10 + 12 + 10 + 10 + 16 + 5);
    // The names are spelled like the code values of browser keyboard events. KeyF and Pause are
    // worth looking up by name because the player keeps them, so the total above would not notice
    // if they were gone.
    for (const char* name : {"KeyA", "KeyF", "Digit0", "F10", "Pause", "NumpadEnter", "ArrowLeft", "IntlBackslash"})
        EXPECT_EQ(names.count(name), 1u) << name;
}

}  // namespace
}  // namespace retrace

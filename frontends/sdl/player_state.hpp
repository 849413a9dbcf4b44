// SPDX-License-Identifier: GPL-3.0-or-later
// What the window player's parts share while a show runs.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <deque>

#include "frontends/scaler/scaler.hpp"
#include "machine/machine.hpp"
#include "player/pacing.hpp"

namespace retrace::window_player {

// Rows [first, last) of the picture; empty when first >= last.
struct RowSpan {
    int first = INT_MAX;
    int last = 0;
    bool empty() const { return first >= last; }
    void add(int from, int to) {
        first = std::min(first, from);
        last = std::max(last, to);
    }
};

// What the player's parts share: the picture as last published, the keys
// not yet given to the machine, and the requests made by keys.
struct Shared {
    std::deque<Keystroke> keys;             // pressed, not yet in the BIOS buffer
    // The latest finished refresh: the rows of the machine's own frame. They
    // stay as they are until the machine has finished the next refresh and
    // told the pacer, so the window draws from them until then.
    std::array<const uint32_t*, Frame::kMaxRows> rows{};
    int width = 0;
    int height = 0;
    RowSpan changed;                        // rows changed since the window last drew
    bool reshaped = true;                   // the size changed since then

    SourceImage picture() const {
        if (height <= 0) return {};
        return SourceImage{rows[0], width, height, width, rows.data()};
    }
    uint64_t serial = 0;                    // bumps when the picture changes
    bool stop = false;                      // quit at once
    bool dismissed = false;                 // leave the end screen
    bool ended = false;                     // the program has returned to DOS
    bool screenshotAsked = false;           // F12
    bool recordAsked = false;               // F11
    bool seekAsked = false;                 // the seek keys: by seekBy, or to the start
    bool seekToStart = false;
    Picos seekBy = 0;
    int signalled = 0;                      // the signal that quit the show
    PauseGate pause;

    // Ends the show at the machine's next access.
    void quit(Machine& pc) {
        stop = true;
        pause.release();
        pc.requestHalt();
    }
};

}  // namespace retrace::window_player

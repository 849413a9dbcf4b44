// SPDX-License-Identifier: GPL-3.0-or-later
// What the window player's parts share while a show runs.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <deque>
#include <optional>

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

// The latest finished refresh as the pacer published it for the window:
// the rows of the machine's own frame. They stay as they are until the
// machine has finished the next refresh and told the pacer, so the window
// draws from them until then.
struct PublishedPicture {
    std::array<const uint32_t*, Frame::kMaxRows> rows{};
    int width = 0;
    int height = 0;
    RowSpan changed;                        // rows changed since the window last drew
    bool reshaped = true;                   // the size changed since then
    uint64_t serial = 0;                    // bumps when the picture changes

    SourceImage source() const {
        if (height <= 0) return {};
        return SourceImage{rows[0], width, height, width, rows.data()};
    }
};

// A seek the seek keys ask for: to the start, or by an amount from the
// present emulated time.
struct SeekRequest {
    bool toStart = false;
    Picos by = 0;
};

// What the player's keys and the window ask of the running show: made by
// the events, each taken once by the pacer after a refresh.
struct Requests {
    bool screenshot = false;                // F12
    bool record = false;                    // F11: start or stop recording
    std::optional<SeekRequest> seek;        // the seek keys, added up until taken
    bool leaveEndScreen = false;            // a key or a close on the end screen
};

// What the player's parts share: the picture, the keys not yet given to
// the machine, the requests, and how the run stands.
struct Shared {
    PublishedPicture picture;
    std::deque<Keystroke> keys;             // pressed, not yet in the BIOS buffer
    Requests asked;
    bool stop = false;                      // quit at once
    bool ended = false;                     // the program has returned to DOS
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

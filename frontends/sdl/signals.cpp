// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/sdl/signals.hpp"

#include <unistd.h>

#include <atomic>

namespace retrace::window_player {

namespace {

// Turns SIGTERM and SIGINT into atomic marks that the handler sets and the player's thread clears
// as it takes them. SignalHandlers clears both marks before it installs the handler, and its end
// puts the earlier handlers back.
std::atomic<bool> gTerminateAsked{false};
std::atomic<int> gInterruptsAsked{0};

void takeSignal(int signal) {
    if (signal == SIGTERM) {
        // The exchange gives the old value: true means an earlier SIGTERM is still untaken, so the
        // process leaves here.
        if (gTerminateAsked.exchange(true)) ::_exit(128 + SIGTERM);
    } else if (gInterruptsAsked.fetch_add(1) >= 1) {
        ::_exit(128 + SIGINT);
    }
}

}  // namespace

bool takeTerminate() { return gTerminateAsked.exchange(false); }
int takeInterrupts() { return gInterruptsAsked.exchange(0); }

SignalHandlers::SignalHandlers() {
    gTerminateAsked = false;
    gInterruptsAsked = 0;
    struct sigaction action {};
    action.sa_handler = takeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &oldTerminate_);
    ::sigaction(SIGINT, &action, &oldInterrupt_);
}

SignalHandlers::~SignalHandlers() {
    ::sigaction(SIGTERM, &oldTerminate_, nullptr);
    ::sigaction(SIGINT, &oldInterrupt_, nullptr);
}

}  // namespace retrace::window_player

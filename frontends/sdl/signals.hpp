// SPDX-License-Identifier: GPL-3.0-or-later
// SIGTERM and SIGINT, as the window player's thread takes them after each
// refresh. A signal that comes again before the first was taken (the thread
// is busy for longer than a refresh: a picture converted for --watch) ends
// the process at once.
#pragma once

#include <signal.h>

namespace retrace::window_player {

// True once for each SIGTERM since the last call.
bool takeTerminate();
// The SIGINTs since the last call.
int takeInterrupts();

// The player's handlers while it plays; the ones before come back after.
class SignalHandlers {
public:
    SignalHandlers();
    ~SignalHandlers();
    SignalHandlers(const SignalHandlers&) = delete;
    SignalHandlers& operator=(const SignalHandlers&) = delete;

private:
    struct sigaction oldTerminate_ {};
    struct sigaction oldInterrupt_ {};
};

}  // namespace retrace::window_player

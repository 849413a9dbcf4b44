// SPDX-License-Identifier: GPL-3.0-or-later
// What a signal removes: the registry of the temporary files and folders of
// writes in progress, and the handler of SIGTERM, SIGINT and SIGHUP that
// removes them (see file_util.hpp). Used by the writers in files/ alone.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

namespace retrace::cleanup {

enum class PendingKind {
    File,         // a temporary file
    Staging,      // a staging folder: its files, then itself
    MadeFolder,   // a folder made above a missing target: removed when empty
};

// The registry is changed only inside a Section: the three signals blocked
// on the calling thread, one thread at a time (see signal_cleanup.cpp).
// Sections nest.
class Section {
public:
    Section();
    ~Section();
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

private:
    static thread_local int depth_;
    sigset_t old_;
};

// Inside a Section: registers path for removal on a signal (the handler is
// put in place with the first entry). Gives the entry's id.
uint64_t enter(const std::string& path, PendingKind kind);
// Inside a Section: the entry is done with (0: none). The handler goes with
// the last entry.
void leave(uint64_t id);

}  // namespace retrace::cleanup

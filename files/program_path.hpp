// SPDX-License-Identifier: GPL-3.0-or-later
// The running program's own file and the name it was called by.
//
// The file is found without /proc where /proc is not mounted (a chroot, some
// sandboxes): /proc/self/exe when it can be read, else the name the kernel
// was given to execute (the auxiliary vector's AT_EXECFN; a shell that found
// the program on PATH gives its full path). argv[0] is never used: a caller
// can set it to anything. Each candidate must be an existing regular file.
#pragma once

#include <string>
#include <vector>

namespace retrace {

// Called first thing in main: remembers argv[0] and the working folder the
// relative names above are taken from.
void rememberProgramName(const char* argv0);

// argv[0]'s base name ("retrace" before rememberProgramName).
const std::string& programName();

// The absolute path of the running program's file; empty when none of the
// ways above finds it.
std::string programFile();

// The places a file the program needs at run time (the codec module, the
// lean player) is looked for, in order: beside the program (a build tree),
// then the installed tree's private folder (PREFIX/lib/retrace beside
// PREFIX/bin/retrace). Empty when the program's own file is not found.
std::vector<std::string> companionCandidates(const std::string& fileName);

// The first of those that exists as a regular file, or "" with `looked`
// set to "A, B" (or to why there was nowhere to look).
std::string findCompanion(const std::string& fileName, std::string& looked);

// The folder of the guides a user reads (authoring.md, guide/, ...): the
// installed tree's PREFIX/share/doc/retrace beside PREFIX/bin/retrace, else
// the source tree's docs/ a build tree was made from; "" when neither holds
// authoring.md.
std::string docsFolder();

// Where programFile() looked, for a message: "/proc/self/exe and AT_EXECFN
// (./show)".
std::string programFileSearch();

}  // namespace retrace

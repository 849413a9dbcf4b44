// SPDX-License-Identifier: GPL-3.0-or-later
// The lean player's command line, for the programs made of it: retrace-player
// (its main) and the Windows program (its wmain, which gives the arguments
// in UTF-8).
#pragma once

namespace retrace {

int playerMain(int argc, char** argv);

}  // namespace retrace

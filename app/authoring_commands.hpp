// SPDX-License-Identifier: GPL-3.0-or-later
// The authoring subcommands of the retrace program: pack, check, unpack.
#pragma once

#include <CLI/CLI.hpp>

namespace retrace {

// Registers the subcommands on the app; a subcommand's callback sets exitCode.
void addAuthoringCommands(CLI::App& app, int& exitCode);

}  // namespace retrace

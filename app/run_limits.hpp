// SPDX-License-Identifier: GPL-3.0-or-later
// The run limits of `render` as typed on a command line, checked as text
// before any conversion, and standard output checked when it is flushed.
// Shared by retrace and the lean player.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "frontends/headless/headless.hpp"

namespace retrace {

// --until and --key-at (0 to 2678400 seconds, 31 days) and --passes (1 to 10^9) into
// options; a one-line message naming the option otherwise. An empty passes
// text means no pass limit.
std::optional<std::string> parseRunLimits(const std::string& until, const std::string& passes,
                                          const std::vector<std::string>& keyAt, RenderOptions& options);

// One time in emulated seconds, as --until takes it (--from, --at); a
// one-line message naming the option otherwise.
std::optional<std::string> parseEmulatedSeconds(const char* option, const std::string& text, double& out);

// The --pc option on a command (play, render): its check names the PCs.
void addPcOption(CLI::App* command, std::string& pc);

// Flushes standard output; on failure says so on standard error, once.
// writeError: the errno of a write that already failed, if any.
bool flushStandardOutput(int writeError = 0, const char* program = "retrace");

}  // namespace retrace

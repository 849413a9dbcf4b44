// SPDX-License-Identifier: GPL-3.0-or-later
// What retrace and the lean player share of their command lines: every
// option that takes a value refuses an empty one, and a parse error is one
// line with the values it quotes escaped.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace retrace {

// Makes every option of app and its subcommands that takes a value refuse
// an empty one ("--from ''" would otherwise read as not given), before any
// other check of the option. Called once every option is added.
void refuseEmptyValues(CLI::App& app);

// A parse error as the one line after "program: ", control characters in
// the values it quotes escaped.
std::string parseErrorText(const CLI::ParseError& e);

}  // namespace retrace

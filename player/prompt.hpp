// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS prompt every player starts the show from, and the credit line the
// show leaves on the text screen when it returns to it.
#pragma once

#include <string>
#include <string_view>

#include "machine/machine.hpp"

namespace retrace {

// The command DOS is given at its prompt: the show's program.
inline constexpr std::string_view kShowCommand = "RETRACE";

// Boots the machine to the DOS prompt with the show's command typed.
void bootToPrompt(Machine& pc);

// The text without the spaces and tabs before and after it.
std::string trimmed(const std::string& text);

// The first row of the text screen, trimmed: what the show left there on
// its way back to DOS.
std::string creditLine(const Machine& pc);

}  // namespace retrace

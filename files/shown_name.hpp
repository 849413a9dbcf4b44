// SPDX-License-Identifier: GPL-3.0-or-later
// How messages name files.
#pragma once

#include <string>

namespace retrace {

// A file name as messages show it: control characters (a newline, a tab, an
// escape) and bytes that are not UTF-8 written as \n, \t, \x1b ..., and a
// backslash as \\ when anything else is escaped, so that a message stays one
// line and the terminal shows what the name holds.
std::string shownName(const std::string& name);

}  // namespace retrace

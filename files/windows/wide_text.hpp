// SPDX-License-Identifier: GPL-3.0-or-later
// UTF-8, the text of every string in the program, to and from the UTF-16 of
// Windows' own calls (paths, window titles, the console).
#pragma once

#include <string>

namespace retrace {

std::wstring widened(const std::string& utf8);
std::string narrowed(const std::wstring& utf16);

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// Plain words for a project's slips: the key meant by a misspelt one, and a
// value written without the quotes that text needs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace retrace {

// The one name of `names` that `given` most likely means: the same letters
// in another case, or the nearest within a few edits (letters put in, left
// out, changed or swapped) for its length. "" when none is near, or two are
// as near.
std::string closestName(const std::string& given, const std::vector<std::string>& names);

// For a TOML line `key = value` whose value is a bare word that TOML cannot
// read (title = My show): the key and the value as written, or false.
bool bareValue(std::string_view line, std::string& key, std::string& value);

}  // namespace retrace

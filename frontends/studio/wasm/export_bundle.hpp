// SPDX-License-Identifier: GPL-3.0-or-later
// Entries of the bundle `retrace studio` fills in that only the exports read
// (the players behind the program downloads), kept as they came.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace retrace {

void keepBundleEntry(const std::string& name, std::vector<uint8_t> bytes);
// The entry's bytes; null when the bundle has none of that name.
const std::vector<uint8_t>* bundleEntry(const std::string& name);

}  // namespace retrace

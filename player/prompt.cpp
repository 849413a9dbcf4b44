// SPDX-License-Identifier: GPL-3.0-or-later
#include "player/prompt.hpp"

namespace retrace {

// Hands the machine's boot and its first text row to the players, with blanks cut from the row.
void bootToPrompt(Machine& pc) { pc.bootToDos(kShowCommand); }

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    // Without this, substr would throw on npos.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string creditLine(const Machine& pc) { return trimmed(pc.textRows()[0]); }

}  // namespace retrace

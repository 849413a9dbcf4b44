// SPDX-License-Identifier: GPL-3.0-or-later
// The PCs a show can run on, by name (docs/machine.md says what each
// stands for and where its figures come from):
//   instant      the access costs of a 486 with an ISA VGA card, no time for
//                the show's own work: the idealised reading for the show's logic
//   386sx-16, 386dx-33, 486dx-33 (ISA VGA), 486dx2-66 (VESA local-bus VGA),
//   pentium-100 (PCI VGA)
//   dosbox:N     DOSBox 0.74 at cycles=fixed N (N from 100 to 10000000)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.hpp"

namespace retrace {

// The PC a show runs on when nobody names one.
inline constexpr std::string_view kDefaultPc = "486dx2-66";
// The slowest named PC, the one `check` compares the default with.
inline constexpr std::string_view kSlowestPc = "386sx-16";

// The profile of a PC by name; nothing for a name that is none.
std::optional<TimingProfile> pcProfile(std::string_view name);

// The PC a show runs on: the one named on the command line (--pc), else the
// show's own setting, else the default PC; "" names none. Nothing for a
// name that is no PC; `chosen` tells which name it came to.
std::optional<TimingProfile> choosePc(std::string_view option, std::string_view setting,
                                      std::string* chosen = nullptr);

// The names `--pc` takes, for messages and help: the period PCs, instant, dosbox:N.
std::string pcNames();

// What a named PC stands for, in a few words ("a 386SX at 16 MHz with an ISA VGA card").
std::string pcDescription(std::string_view name);

}  // namespace retrace

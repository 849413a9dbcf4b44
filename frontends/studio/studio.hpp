// SPDX-License-Identifier: GPL-3.0-or-later
// The studio `retrace studio` writes: one HTML file in which a show is made,
// checked, watched and exported in the browser, built into this program as
// the web page is (docs/studio.md).
#pragma once

#include <optional>
#include <string>

namespace retrace {

// Whether this program was built with the studio (em++ was found).
bool haveStudio();

// The studio's page, on the starting project of `retrace new`. Gives an
// error message.
std::optional<std::string> studioPage(std::string& out);

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// The web page `retrace pack --html` writes: the web player built into this
// program, with a show's image and title put in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace retrace {

// Whether this program was built with the web player (em++ was found).
bool haveWebPlayer();

// The page with its markers for the title and the image; empty when the
// program was built without the web player.
std::string_view webPageTemplate();
// The studio's WebAssembly is given the template by its page.
void setWebPageTemplate(std::string page);

// Standard base64 with padding.
std::string base64(const std::vector<uint8_t>& bytes);

// The page playing this image (content image file bytes); nullopt when the
// program was built without the web player.
std::optional<std::string> webPage(const std::vector<uint8_t>& image, const std::string& title);

// The image a page webPage wrote carries (the base64 in its image script),
// as content image file bytes. An error says what is wrong with the page
// (without its file name). Nothing but the script's text is read; any page
// made by another program is refused here or by the image's own checks.
std::optional<std::string> webPageImage(std::string_view page, std::vector<uint8_t>& image);

}  // namespace retrace

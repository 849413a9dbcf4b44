// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/web/page.hpp"

#include <string_view>
#include <utility>

#ifdef RETRACE_HAVE_WEB_PAGE
extern "C" const char retrace_web_page_bytes[];
extern "C" const char retrace_web_page_end[];
#endif

namespace retrace {

std::string base64(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t a = bytes[i];
        const uint32_t b = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        const uint32_t c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        const uint32_t v = (a << 16) | (b << 8) | c;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

namespace {

std::string htmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Replaces the first `marker` in `page` (the template has each once, ahead
// of the player's script).
void fill(std::string& page, std::string_view marker, const std::string& value) {
    const size_t at = page.find(marker);
    if (at != std::string::npos) page.replace(at, marker.size(), value);
}

#ifdef RETRACE_WEB_PAGE_GIVEN
std::string givenTemplate;
#endif

}  // namespace

std::string_view webPageTemplate() {
#if defined(RETRACE_HAVE_WEB_PAGE)
    return {retrace_web_page_bytes, static_cast<size_t>(retrace_web_page_end - retrace_web_page_bytes)};
#elif defined(RETRACE_WEB_PAGE_GIVEN)
    return givenTemplate;
#else
    return {};
#endif
}

#ifdef RETRACE_WEB_PAGE_GIVEN
void setWebPageTemplate(std::string page) { givenTemplate = std::move(page); }
#endif

bool haveWebPlayer() { return !webPageTemplate().empty(); }

std::optional<std::string> webPage(const std::vector<uint8_t>& image, const std::string& title) {
    if (!haveWebPlayer()) return std::nullopt;
    std::string page(webPageTemplate());
    fill(page, "<!--retrace:title-->", htmlText(title.empty() ? std::string("Retrace") : title));
    fill(page, "<!--retrace:image-->", base64(image));
    return page;
}

}  // namespace retrace

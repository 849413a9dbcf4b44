// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/web/page.hpp"

#include <string_view>
#include <utility>

#ifdef RETRACE_HAVE_WEB_PAGE
// Builds a self-contained web page by copying a template and putting an escaped title and a base64
// image in place of its markers, and reads the image back out of such a page. The template comes
// from bytes linked into the program, from a string set at run time, or is empty, as the build
// macros choose. An empty template means no player, so a build that is given its template must set
// it before asking for a page.
extern "C" const char retrace_web_page_bytes[];
extern "C" const char retrace_web_page_end[];
#endif

namespace retrace {

std::string base64(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three bytes, four digits each: 2 bytes give (2 + 2) / 3 * 4 =
    // 4.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t a = bytes[i];
        const uint32_t b = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        const uint32_t c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        const uint32_t v = (a << 16) | (b << 8) | c;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        // Bytes 77, 97 end a byte short: the digits are T, W, E, and = stands for the missing
        // third byte.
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
    // The view points into givenTemplate, so setting another template invalidates views taken
    // earlier.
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
    // The title goes in first, but its < is escaped, so a title spelling out the image marker
    // cannot draw the image to itself.
    fill(page, "<!--retrace:title-->", htmlText(title.empty() ? std::string("Retrace") : title));
    fill(page, "<!--retrace:image-->", base64(image));
    return page;
}

// Returns nullopt on success and the error text otherwise; after an error image may hold the bytes
// decoded so far.
std::optional<std::string> webPageImage(std::string_view page, std::vector<uint8_t>& image) {
    image.clear();
    constexpr std::string_view kOpen = "<script type=\"application/x-retrace-image\" id=\"image\">";
    const size_t open = page.find(kOpen);
    if (open == std::string_view::npos) return std::string("a web page without a show's image (not one pack --html wrote)");
    const size_t from = open + kOpen.size();
    const size_t close = page.find("</script>", from);
    if (close == std::string_view::npos) return std::string("cut short: its image has no end");
    uint32_t bits = 0;
    int count = 0;
    size_t padding = 0;
    for (size_t i = from; i < close; ++i) {
        const char c = page[i];
        const int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                      : c >= 'a' && c <= 'z' ? c - 'a' + 26
                      : c >= '0' && c <= '9' ? c - '0' + 52
                      : c == '+'             ? 62
                      : c == '/'             ? 63
                                             : -1;
        // A third = falls through to the error below, as does a digit after padding.
        if (c == '=' && padding < 2) {
            ++padding;
            continue;
        }
        if (v < 0 || padding > 0) {
            if (page.substr(i, 20) == "<!--retrace:image-->") return std::string("a page without a show (the template)");
            return "byte " + std::to_string(i) + ": its image is damaged (not base64)";
        }
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        // At most 6 bits wait between digits, so one byte at most is ready here. For TWE=, T and W
        // make 1238 with 12 bits; 1238 >> 4 is 77, and 4 bits stay for the next digit. Older bits
        // above the byte are cut off by the cast.
        if (count >= 8) {
            count -= 8;
            image.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    if (image.empty()) return std::string("a page without a show (its image is empty)");
    return std::nullopt;
}

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
// The page pack --html writes, as text: the show's image and title put into
// the web player's page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontends/web/page.hpp"

namespace retrace {
namespace {

// Checks the generated page by reading its parts back: the title must appear with its markup
// characters escaped, and the text of the image element must decode to the bytes that were passed
// in. This decoder is independent of the page writer, so a round trip tests the encoding itself.
// Without the built-in player the only check is that no page is returned.
std::vector<uint8_t> fromBase64(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                      : c >= 'a' && c <= 'z' ? c - 'a' + 26
                      : c >= '0' && c <= '9' ? c - '0' + 52
                      : c == '+'             ? 62
                      : c == '/'             ? 63
                                             : -1;
        // Padding signs land here too, and the fewer than eight bits still waiting at the end are
        // dropped.
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            // Older bits stay above the new byte in the accumulator; the cast cuts them off.
            out.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return out;
}

TEST(WebPage, CarriesTheImageAndTheTitleAsText) {
    if (!haveWebPlayer()) {
        EXPECT_FALSE(webPage({1, 2, 3}, "x"));
        GTEST_SKIP() << "built without the web player (no em++)";
    }
    // Every length modulo 3, so that each padding of the last group is seen.
    for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{1000}}) {
        std::vector<uint8_t> image(size);
        // 37 is odd, so the 1000-byte image contains every byte value.
        for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 37 + 11);
        const auto page = webPage(image, "A <b>&\"show\"");
        ASSERT_TRUE(page);
        EXPECT_NE(page->find("<title>A &lt;b&gt;&amp;&quot;show&quot;</title>"), std::string::npos);
        const std::string open = "id=\"image\">";
        const size_t from = page->find(open);
        ASSERT_NE(from, std::string::npos);
        const size_t to = page->find("</script>", from);
        ASSERT_NE(to, std::string::npos);
        const std::string text = page->substr(from + open.size(), to - from - open.size());
        // The decoder skips padding and would not notice if it were absent, so the length is
        // checked separately.
        EXPECT_EQ(text.size() % 4, 0u) << size;
        EXPECT_EQ(fromBase64(text), image) << size;
        EXPECT_EQ(page->find("<!--retrace:"), std::string::npos) << "a marker is left in the page";
    }
    // No title: the program's name.
    EXPECT_NE(webPage({}, "")->find("<title>Retrace</title>"), std::string::npos);
}

}  // namespace
}  // namespace retrace

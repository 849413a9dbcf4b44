// SPDX-License-Identifier: GPL-3.0-or-later
// The real-mode FarBytes offers the show nothing but the accessor's members:
// no reference, pointer or iterator into a block exists there, so show code
// that reaches a large block any other way does not build for DOS (and the
// DOS build is part of every build that has g++ -m16). Checked here without
// the cross compiler; only declarations of the real-mode header are used.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "frontends/dos/runtime/machine/far_bytes.hpp"

namespace retrace {
namespace {

using Block = FarBytes<4099>;

template <class B>
concept Indexable = requires(B& b) { b[0]; };
template <class B>
concept HasData = requires(B& b) { b.data(); };
template <class B>
concept Iterable = requires(B& b) { b.begin(); };
template <class B>
concept Accessor = requires(B& b, const B& c, uint8_t* p) {
    { c.get(uint16_t{0}) } -> std::same_as<uint8_t>;
    c.copyOut(uint16_t{0}, p, uint16_t{1});
    { c.span(uint16_t{0}) } -> std::same_as<FarSpan>;
    b.fill(uint8_t{0});
};

static_assert(!Indexable<Block> && !HasData<Block> && !Iterable<Block>);
static_assert(Accessor<Block>);
static_assert(sizeof(Block) == sizeof(uint16_t), "a block is its segment");

TEST(RealModeFarBytes, IsASegmentReachedOnlyThroughTheAccessor) { SUCCEED(); }

// The same rule read in the show's sources, for builds without g++ -m16: no
// index, pointer or iterator into one of the four blocks.
TEST(RealModeFarBytes, TheShowsSourcesReachTheLargeBlocksOnlyThroughTheAccessor) {
    const std::regex other(R"((picturePixels|builtInFonts|scrollText|musicBlock)\s*(\[|\.(data|begin|end|at|cbegin|cend)\s*\())");
    int files = 0;
    for (const char* dir : {"show", "scroller", "palette", "transitions", "music", "helpers"}) {
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(RETRACE_SOURCE_DIR) / dir)) {
            if (entry.path().extension() != ".cpp" && entry.path().extension() != ".hpp") continue;
            std::ifstream in(entry.path());
            std::string line;
            for (int n = 1; std::getline(in, line); ++n) {
                const std::string code = line.substr(0, line.find("//"));
                EXPECT_FALSE(std::regex_search(code, other)) << entry.path() << ":" << n << ": " << line;
            }
            ++files;
        }
    }
    EXPECT_GT(files, 10);
}

}  // namespace
}  // namespace retrace

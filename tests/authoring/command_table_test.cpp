// SPDX-License-Identifier: GPL-3.0-or-later
// The checker reads a scroll text as the player's reader does: the same
// commands carried out, from the same "[", and the same "[END]". The player's
// side is its own interpretCommands on an image and a machine, and the
// command table's reading (scroller/commands.hpp) told to note where each
// command begins; the two must draw the same characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authoring/script_check.hpp"
#include "machine/machine.hpp"
#include "scroller/commands.hpp"
#include "scroller/fonts.hpp"
#include "scroller/script.hpp"

namespace retrace {
namespace {

using Area = std::array<uint8_t, kScrollTextBytes>;

struct Reading {
    std::vector<int> drawn;             // the characters given to draw, up to the end marker
    std::vector<size_t> commandStarts;  // the "[" of each command carried out
    std::optional<size_t> endMarker;    // where the "[END]" met begins
};

// The command table's reading over the area, noting each command's "[".
struct NotingText {
    const Area& area;
    size_t at = 0;
    bool overrun = false;
    size_t lastOpening = 0;
    std::array<uint8_t, kParameterChars + 1> parameter{};
    std::vector<size_t> starts{};

    uint8_t read() {
        if (at >= area.size()) {
            overrun = true;
            ++at;
            return 0;
        }
        return area[at++];
    }
    bool ended() const { return overrun; }
    void unread() { --at; }
    void store(int i, uint8_t ch) { parameter[static_cast<size_t>(i)] = ch; }
    uint16_t storedValue() const { return commands::leadingValue(parameter); }
    void opening() { lastOpening = at - 1; }
    void run(const CommandSpec&, const uint16_t*) { starts.push_back(lastOpening); }
};

Reading tableReading(const Area& area) {
    NotingText text{area};
    Reading r;
    while (r.drawn.size() < area.size()) {
        const int ch = readCommands(text, text.read());
        if (ch == kEndMarker) {
            if (!text.overrun) r.endMarker = text.lastOpening;
            break;
        }
        r.drawn.push_back(ch);
    }
    r.commandStarts = text.starts;
    return r;
}

// The player's own reader, with the commands carried out on the image and
// the machine, as the scroller step calls it.
Reading playerReading(const Area& area) {
    auto image = std::make_unique<IntroImage>();
    setAsBuiltSettings(*image);
    for (size_t i = 0; i < area.size(); ++i) image->scrollText[i] = area[i];
    Machine pc;
    pc.setPictureDemand(PictureDemand::None);
    pc.bootToDos("RETRACE");
    pc.biosSetMode(0x13);
    setupFont(*image, pc);
    Reading r;
    while (r.drawn.size() < area.size()) {
        const int ch = interpretCommands(*image, pc, nextScriptChar(*image));
        if (ch == kEndMarker) {
            if (!atTextAreaEnd(*image)) r.endMarker = image->textIndex - 4u;
            break;
        }
        r.drawn.push_back(ch);
    }
    return r;
}

Reading checkerReading(const Area& area) {
    IntroImage asBuilt{};
    setAsBuiltSettings(asBuilt);
    const ScriptScan scan = scanScript(area.data(), area.size(), asBuilt);
    Reading r;
    r.commandStarts = scan.commandStarts;
    if (scan.reachesEnd) r.endMarker = scan.endMarker;
    return r;
}

Area areaOf(const std::string& text) {
    Area area{};
    std::copy_n(text.begin(), std::min(text.size(), area.size()), area.begin());
    return area;
}

std::vector<std::pair<std::string, std::string>> texts() {
    std::vector<std::pair<std::string, std::string>> out = {
        {"plain", "Plain text [[ with a bracket.[END]"},
        {"back to back", "[Ts 2][Tc 100]x[Cc 3,0,79,1,2][M 2][Sw 1][Pc 1,63,0,0][Pr 1,255][END]"},
        {"broken end", "a[EN[Tc 5]b[E[Ts 1]c[ENDx[END]"},
        {"unknown letters", "[Xs 2][ts 2][TF 2]d[M]e[END]"},
        {"no separator", "[Ts2]x]y[Cs1,2]z[END]"},
        {"too many", "[Tc 1,2]x[Cs 1,2,3]y[END]"},
        {"too few", "[Cs 1]x, [Tc 5][END]"},
        {"long and empty", "[Tc 12345]x[Cs 1,,5]y[Cs ,]z[Tc ]w,[Tf 1][END]"},
        {"gradients", "[Tg 2,1,2,3,4,5,6,7,8]a[Tg 9,1,2][Tc 3]b[Tg 12]c[Ti 9,0]d[END]"},
        {"gradient pattern out of range", "[Tg 9,x[Tc 3]y]z[END]"},  // no colours read: [Tc 3] runs
        {"gradient that swallows", "[Tg 8,1,2,3]x[Tc 5]y,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]z[END]"},
        {"end after a command", "[Tm 1,2,3,4,5,6,7,8][END]"},
        {"end swallowed", "[Tc ][END]x[END]"},
        {"no end", "[Tc 5]never ends"},
        {"end inside a parameter", "[Cc 1,2,3"},
    };
    // The fuzz corpus of the checker (text) and of the reader (a settings byte, then text).
    for (const char* dir : {"script_check", "script_frames"}) {
        const std::filesystem::path corpus = std::filesystem::path(RETRACE_SOURCE_DIR) / "fuzz" / "corpus" / dir;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(corpus)) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (std::string(dir) == "script_frames" && !bytes.empty()) bytes.erase(0, 1);
            out.emplace_back(std::string(dir) + "/" + file.filename().string(), bytes);
        }
    }
    return out;
}

TEST(CommandTable, TheCheckerReadsEveryTextAsThePlayersReaderDoes) {
    size_t corpus = 0;
    for (const auto& [name, text] : texts()) {
        SCOPED_TRACE(name);
        const Area area = areaOf(text);
        const Reading table = tableReading(area);
        const Reading player = playerReading(area);
        const Reading checker = checkerReading(area);
        EXPECT_EQ(table.drawn, player.drawn);
        EXPECT_EQ(table.endMarker, player.endMarker);
        EXPECT_EQ(checker.commandStarts, table.commandStarts);
        EXPECT_EQ(checker.endMarker, table.endMarker);
        if (name.find('/') != std::string::npos) ++corpus;
    }
    EXPECT_GE(corpus, 10u);
}

}  // namespace
}  // namespace retrace

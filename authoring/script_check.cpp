// SPDX-License-Identifier: GPL-3.0-or-later
#include "authoring/script_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

#include "authoring/text_codec.hpp"
#include "scroller/commands.hpp"

namespace retrace {

namespace {

// Reads a scroll text byte by byte as the player's reader would, follows the settings its commands
// change, and collects errors and warnings with their byte places, without drawing anything.
// scanScript runs a Scanner over the text twice with the settings kept in between, so a setting
// left at the end is also tried against the beginning. Within a round, interpret consumes commands
// until a character is to be drawn, runCommand reads and judges one command, apply changes the
// state, and checkState tests combined limits. Messages wait in two pending lists until finish
// gives them the command's extent; report then drops repeats.
constexpr size_t kMaxParamChars = kParameterChars;

// One parameter as the reader takes it: its raw characters are kept for the messages, next to the
// 16-bit value its leading digits give.
struct Param {
    size_t start = 0;
    std::string chars;    // the characters before the terminator
    uint8_t terminator = 0;
    uint16_t value = 0;
};

// The settings the limits depend on, as the commands change them.
struct State {
    uint8_t fontNumber = 2;
    uint8_t doubleHeight = 0;
    std::array<uint16_t, kFontNumbers> fontHeights{};
    std::array<uint16_t, kFontNumbers> fontRomSelectors{};
    uint16_t glyphHeight = 16;
    uint16_t glyphTopOffset = 8;
    uint16_t clipLeft = 0;
    uint16_t clipRight = 319;
    uint16_t bandTop = 157;
    uint16_t bandBottom = 165;
    std::array<uint8_t, kCycleSlots> cycleFirst{}, cycleLast{}, cycleMode{};
    std::array<uint8_t, 768> dac{};     // the colours shown, as P c and P r change them
    std::array<bool, 256> textColours{};  // the colours glyphColours holds
};

// A slot in any other mode counts as active when cyclingSlot looks for moving colours.
constexpr uint8_t kCycleOff = 2;

// The extent of the command that last changed a group of settings. checkState runs later, when
// that command is already behind the reader, and needs this to point its finding at the command
// instead of at the drawn character.
struct Origin {
    size_t start = 0;
    size_t end = 0;
    bool set = false;
};

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Messages are UTF-8 while the text is CP437, so a single byte has to be converted before it is
// quoted.
std::string charText(uint8_t c) {
    std::string s;
    utf8Append(s, cp437ToUnicode(c));
    return quoted(s);
}

// Holds pointers and references to the text and the image without copying them, so both must
// outlive the scanner. The two rounds share one state; only the read position starts again.
class Scanner {
public:
    Scanner(const uint8_t* text, size_t size, const IntroImage& image) : text_(text), size_(size), image_(image) {
        // The image's own settings are the starting point, replacing the defaults in State. The
        // font number, double height and font heights must be in place before setupFont runs,
        // because it derives the glyph height and offset from them.
        state_.fontNumber = image.fontNumber;
        state_.doubleHeight = image.doubleHeight;
        state_.fontHeights = image.fontHeights;
        state_.fontRomSelectors = image.fontRomSelectors;
        state_.clipLeft = image.clipLeft;
        state_.clipRight = image.clipRight;
        state_.bandTop = image.bandTop;
        state_.bandBottom = image.bandBottom;
        state_.dac = image.picturePalette;
        for (uint8_t c : image.glyphColours) state_.textColours[c] = true;
        state_.cycleFirst = image.cycleFirst;
        state_.cycleLast = image.cycleLast;
        state_.cycleMode = image.cycleMode;
        for (uint8_t px : image.picturePixels) ++usage_[px];
        setupFont();
    }

    // One round from the first byte; false when the reader runs off the text.
    bool round() {
        // Only the position goes back to the start. The settings and the record of reported
        // messages stay, which is what makes a second round show just the new problems.
        pos_ = 0;
        ++round_;
        for (;;) {
            uint8_t ch = read();
            if (overrun_) return false;
            // A false result means that ch is drawn, a true one that the end marker was met. Both
            // are check points, so a bad setting placed after the last drawn character is still
            // found.
            if (interpret(ch)) {
                checkState();
                return true;
            }
            if (overrun_) return false;
            checkState();
        }
    }

    ScriptScan result;
    size_t lastCommandStart = 0;
    bool overrun() const { return overrun_; }

private:
    const uint8_t* text_;
    size_t size_;
    const IntroImage& image_;
    size_t pos_ = 0;
    int round_ = 0;
    // Once set it stays set. The methods that read bytes test it after their reads and return
    // early, so the zero that read gives past the end is not taken for text.
    bool overrun_ = false;
    State state_;
    Origin fontOrigin_, clipOrigin_, bandOrigin_;
    bool fontDirty_ = false, clipDirty_ = false, bandDirty_ = false;
    // Start and message of what was reported. The same command with the same message in the second
    // round is dropped, while a message whose numbers differ is kept as a new finding.
    std::set<std::pair<size_t, std::string>> seen_;
    std::array<uint32_t, 256> usage_{};  // picture pixels of each colour

    // The first active slot whose range holds colour c, or -1.
    int cyclingSlot(uint8_t c) const {
        for (int s = 0; s < kCycleSlots; ++s) {
            if (state_.cycleMode[s] != kCycleOff && cycleRangeMoves(state_.cycleFirst[s], state_.cycleLast[s], c)) return s;
        }
        return -1;
    }

    // The picture behind the band where the text is drawn (the rows the band
    // can cover, between the clip columns): its most common colour and its
    // average, in the colours the DAC shows now.
    struct Background {
        int common = -1;
        double average[3] = {0, 0, 0};
    };
    Background background() const {
        Background b;
        const int top = std::min<int>(state_.bandTop, kScreenHeight - 1);
        // The larger of the two band edges is used, so a bottom above the top still gives a range
        // of rows. With the band at 157 to 165 the last row is 165 + 33 = 198, before the limit to
        // the screen.
        const int bottom = std::min<int>(std::max(state_.bandBottom, state_.bandTop) + 33, kScreenHeight - 1);
        const int left = std::min<int>(state_.clipLeft, kScreenWidth), right = std::min<int>(state_.clipRight, kScreenWidth);
        std::array<uint32_t, 256> count{};
        uint32_t pixels = 0;
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x < right; ++x) {
                const uint8_t c = image_.picturePixels[y * kScreenWidth + x];
                ++count[c];
                for (int k = 0; k < 3; ++k) b.average[k] += state_.dac[3 * c + k] & 63;
                ++pixels;
            }
        }
        // An empty area, as when clipLeft is not below clipRight, leaves common at -1. This return
        // also avoids a division by zero, and hardToRead answers false for such a background.
        if (pixels == 0) return b;
        for (double& a : b.average) a /= pixels;
        // On a tie max_element gives the first maximum, so the lowest colour number wins.
        b.common = static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
        return b;
    }
    // A text colour that reads badly there: close to the most common colour
    // or to the average (the distance of the project's own warning).
    bool hardToRead(int colour, const Background& b) const {
        if (b.common < 0) return false;
        // Straight-line distance between two colours in 6-bit DAC units. A difference of 5 in each
        // component gives the root of 75, about 8.7, which is under the limit of 10; a difference
        // of 6 in each gives about 10.4, which reads well enough.
        auto distance = [&](const double* other) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) {
                const double d = (state_.dac[3 * colour + k] & 63) - other[k];
                sum += d * d;
            }
            return std::sqrt(sum);
        };
        const double common[3] = {double(state_.dac[3 * b.common] & 63), double(state_.dac[3 * b.common + 1] & 63),
                                  double(state_.dac[3 * b.common + 2] & 63)};
        return distance(common) < 10.0 || distance(b.average) < 10.0;
    }
    std::string colourText(int c) const {
        return std::to_string(c) + " (" + std::to_string(state_.dac[3 * c] & 63) + "," +
               std::to_string(state_.dac[3 * c + 1] & 63) + "," + std::to_string(state_.dac[3 * c + 2] & 63) + ")";
    }
    // P c colour, r, g, b: a warning when it leaves a text colour hard to
    // read against the band where it was readable before.
    void setDacColour(uint8_t colour, const uint8_t* rgb) {
        // Legibility is recorded before the write and compared afterwards, since the one colour
        // written may be the text's, the background's or both. Text that was already hard to read
        // gives no warning. Colour 0 is left out because it draws nothing.
        std::array<bool, 256> before{};
        const Background was = background();
        for (int t = 1; t < 256; ++t) before[t] = state_.textColours[t] && hardToRead(t, was);
        for (int k = 0; k < 3; ++k) state_.dac[3 * colour + k] = rgb[k];
        const Background now = background();
        for (int t = 1; t < 256; ++t) {
            if (!state_.textColours[t] || before[t] || !hardToRead(t, now)) continue;
            pendingWarnings_.push_back("text colour " + colourText(t) + " is now close to the band behind it (its most "
                                       "common colour is " + colourText(now.common) + "): the text is hard to read");
            // One warning per command is enough: the first text colour that became hard to read
            // stands for the others.
            return;
        }
    }
    void warnCycling(uint8_t colour) {
        const int slot = cyclingSlot(colour);
        if (slot < 0 || colour == 0) return;  // colour 0 draws nothing
        pendingWarnings_.push_back("text colour " + std::to_string(colour) + " lies in cycling slot " +
                                   std::to_string(slot) + " (colours " + std::to_string(state_.cycleFirst[slot]) +
                                   " to " + std::to_string(state_.cycleLast[slot]) +
                                   "): the glyphs change colour as the slot rotates");
    }

    // Past the end this returns 0 and raises overrun_ instead of touching the text. The position
    // still advances, so it can exceed size_; report cuts the end of a finding back to the text
    // for that reason.
    uint8_t read() {
        if (pos_ >= size_) {
            overrun_ = true;
            ++pos_;
            return 0;
        }
        return text_[pos_++];
    }

    void report(bool error, size_t start, size_t end, std::string message) {
        if (!seen_.insert({start, message}).second) return;
        result.findings.push_back({error, start, std::min(end, size_), std::move(message)});
    }

    // Centres the glyph in 32 rows. A height of 16 gives offset (32 - 16) / 2 = 8; doubled to 32
    // it gives 0, and so does anything higher. An offset set earlier with T v is overwritten here,
    // so the order of font commands matters.
    void setupFont() {
        const uint8_t f = state_.fontNumber;
        uint16_t h = f < kFontNumbers ? state_.fontHeights[f] : 16;
        if (state_.doubleHeight != 0) h = static_cast<uint16_t>(h * 2);
        state_.glyphHeight = h;
        state_.glyphTopOffset = static_cast<uint16_t>(h <= 32 ? (32 - h) / 2 : 0);
    }

    // Limits that depend on several settings hold when a character is drawn.
    void checkState() {
        // Only settings changed by a command since the last check are tested, so the image's
        // starting values are not blamed on the text. The chain stops at the first problem: a
        // height outside 1..32 is reported once, not again as a double height or offset error.
        if (fontDirty_ && fontOrigin_.set) {
            const uint8_t f = state_.fontNumber;
            if (f < kFontNumbers) {
                const uint16_t height = state_.fontHeights[f];
                if (f < 3 && (state_.fontRomSelectors[f] & 0xFF) == 0) {
                    report(true, fontOrigin_.start, fontOrigin_.end,
                           "font " + std::to_string(f) + " has ROM selector 0: only fonts 3 to 7 can be built-in fonts");
                } else if (height < 1 || height > 32) {
                    report(true, fontOrigin_.start, fontOrigin_.end,
                           "font " + std::to_string(f) + " has height " + std::to_string(height) + ", outside 1..32");
                } else if (state_.doubleHeight != 0 && height > 16) {
                    report(true, fontOrigin_.start, fontOrigin_.end,
                           "font " + std::to_string(f) + " is " + std::to_string(height) +
                               " rows high and cannot be drawn in double height (at most 16 rows)");
                } else if (state_.glyphTopOffset + state_.glyphHeight > 32) {
                    report(true, fontOrigin_.start, fontOrigin_.end,
                           "glyph offset " + std::to_string(state_.glyphTopOffset) + " + glyph height " +
                               std::to_string(state_.glyphHeight) + " is above 32");
                }
            }
        }
        // Waiting for a drawn character lets two commands move both edges. From 0..100, "[Tl
        // 200][Tr 300]A" passes through 200..100 on the way, but only 200..300 is tested at the
        // "A".
        if (clipDirty_ && clipOrigin_.set) {
            if (state_.clipRight > 320) {
                report(true, clipOrigin_.start, clipOrigin_.end,
                       "clipRight " + std::to_string(state_.clipRight) + " is above 320");
            } else if (state_.clipLeft >= state_.clipRight) {
                report(true, clipOrigin_.start, clipOrigin_.end,
                       "clipLeft " + std::to_string(state_.clipLeft) + " is not below clipRight " +
                           std::to_string(state_.clipRight));
            }
        }
        if (bandDirty_ && bandOrigin_.set && state_.bandBottom > 166) {
            report(true, bandOrigin_.start, bandOrigin_.end,
                   "bandBottom " + std::to_string(state_.bandBottom) + " is above 166: the band would leave the picture");
        }
        // Clearing the flags keeps the same setting from being tested again at each following
        // character.
        fontDirty_ = clipDirty_ = bandDirty_ = false;
    }

    // interpretCommands: true when the end marker is met.
    bool interpret(uint8_t ch) {
        // Loops because commands may follow one another directly: after each one the next byte is
        // read and examined, until one is not "[" and is left to be drawn.
        for (;;) {
            if (overrun_) return false;
            if (ch != '[') return false;
            const size_t start = pos_ - 1;
            lastCommandStart = start;
            ch = read();
            if (overrun_) return false;
            // "[[" stands for one drawn bracket. Returning here, before the loop looks at ch
            // again, keeps the second bracket from opening a command.
            if (ch == '[') return false;
            if (ch == 'E') {
                // The marker is matched one byte at a time because the bytes read are gone when it
                // fails. For "[ENX" the message shows "[EN" and names "X" as the drawn character;
                // reading goes on after the "X".
                const char* rest = "ND]";
                for (int k = 0; k < 3; ++k) {
                    ch = read();
                    if (overrun_) return false;
                    if (ch != static_cast<uint8_t>(rest[k])) {
                        report(true, start, pos_,
                               quoted(commandText(text_, size_, start, pos_ - 1)) + " is not \"[END]\": " +
                                   charText(ch) + " is drawn in its place");
                        return false;
                    }
                }
                result.reachesEnd = true;
                result.endMarker = start;
                return true;
            }
            const int familyIndex = findLetter(ch, kFamilyLetters);
            if (familyIndex < 0) {
                std::string message = "\"[\" followed by " + charText(ch) + " is not a command: the \"[\" is dropped";
                if (ch >= 'a' && ch <= 'z' && findLetter(static_cast<uint8_t>(ch - 'a' + 'A'), kFamilyLetters) >= 0) {
                    message += " (command letters are upper case)";
                } else {
                    message += "; write \"[[\" to draw a bracket";
                }
                report(true, start, pos_, message);
                // The character after the bracket has been read and is drawn, so scanning resumes
                // behind it and the rest of the would-be command is ordinary text.
                return false;
            }
            const char fam = kFamilyLetters[familyIndex];
            const CommandFamily& family = kCommandFamilies[familyIndex];
            ch = read();
            if (overrun_) return false;
            // A family without sub-letters has a single command, and the byte just read is already
            // its separator. For the others that byte is the sub-letter and the separator comes
            // next.
            if (family.letters == nullptr) {
                runCommand(start, *family.commands, ch);
            } else {
                const int sub = findLetter(ch, family.letters);
                if (sub < 0) {
                    // Only the reported extent runs on to the "]", by at most 40 bytes. The read
                    // position stays behind the wrong letter, so what follows is scanned as drawn
                    // text and may hold commands of its own.
                    size_t shown = pos_;
                    while (shown < size_ && shown < pos_ + 40 && text_[shown - 1] != ']') ++shown;
                    report(true, start, shown,
                           charText(ch) + " is not a " + std::string(1, fam) + " command (" + std::string(1, fam) +
                               " takes " + family.letters + "): the rest of the command is drawn as text");
                } else {
                    const uint8_t separator = read();
                    if (overrun_) return false;
                    runCommand(start, family.commands[sub], separator);
                }
            }
            if (overrun_) return false;
            ch = read();
        }
    }

    // Splits off one parameter at the next "," or "]". Since the first byte is stored unseen, a
    // "," or "]" in that place does not end the parameter but becomes part of it, and runCommand
    // recognises a missing or empty parameter by this. After an overrun the result is incomplete,
    // so the caller must test overrun_ first.
    Param readParameter() {
        Param p;
        p.start = pos_;
        uint8_t c = read();  // the first character is stored whatever it is
        if (overrun_) return p;
        p.chars += static_cast<char>(c);
        for (;;) {
            c = read();
            if (overrun_) return p;
            if (c == ',' || c == ']') break;
            p.chars += static_cast<char>(c);
        }
        p.terminator = c;
        // A "," is consumed but a "]" is put back, because runCommand reads the closing byte of
        // the command separately.
        if (c == ']') --pos_;
        uint32_t value = 0;
        for (char d : p.chars) {
            if (d < '0' || d > '9') break;
            // Keeping 16 bits at each digit gives the number modulo 65536: "70000" becomes 4464.
            // Reading stops at the first other character, so "12x" gives 12 and "x12" gives 0.
            value = (value * 10 + static_cast<uint32_t>(d - '0')) & 0xFFFF;
        }
        p.value = static_cast<uint16_t>(value);
        return p;
    }

    // Reads a command from behind its separator to its closing byte, even after a mistake, so that
    // the position stays in step with the reader. A command with a mistake in its form gets
    // neither range checks nor a change of state.
    void runCommand(size_t start, const CommandSpec& spec, uint8_t separator) {
        const char fam = spec.family, sub = spec.letter;
        std::string name(1, fam);
        if (sub != 0) name += std::string(" ") + sub;
        bool broken = false;
        // Keeps only the first mistake in the form, since later ones usually follow from it, and
        // marks the command as not to be applied.
        auto fail = [&](std::string message) {
            if (broken) return;
            broken = true;
            pendingErrors_.push_back(std::move(message));
        };
        pendingErrors_.clear();
        pendingWarnings_.clear();
        // The separator has been consumed whatever it was. A digit here means the author left it
        // out: in "[Tf3]" the "3" is taken as the separator and the parameter then begins with
        // "]".
        if ((separator >= '0' && separator <= '9') || separator == ',' || separator == ']') {
            fail("no separator after \"[" + std::string(1, fam) + (sub ? std::string(1, sub) : "") + "\": " +
                 charText(separator) + " is taken as the separator");
        }
        std::vector<Param> params;
        const bool isGradient = spec.gradient;
        int wanted = spec.count;
        for (int i = 0; i < wanted; ++i) {
            Param p = readParameter();
            if (overrun_) return;
            const std::string n = std::to_string(i + 1);
            // The order of these tests picks the message closest to the cause. A parameter that
            // ran on into the next command is also too long and may hold letters, so the search
            // for "[" comes before the length and digit tests.
            if (!p.chars.empty() && p.chars[0] == ']') {
                fail("too few parameters: " + name + " reads " + std::to_string(wanted) + ", the command gives " +
                     std::to_string(i) + "; the missing ones take the text that follows");
            } else if (!p.chars.empty() && p.chars[0] == ',') {
                fail("parameter " + n + " is empty: it runs on to the next \",\" or \"]\" and its value is 0");
            } else if (p.chars.find('[') != std::string::npos) {
                // A parameter runs on to the next "," or "]": into the next
                // command when the author left out the "]".
                fail("the command \"[" + std::string(1, fam) + (sub ? std::string(1, sub) : "") +
                     "\" opened here is not closed: parameter " + n + " runs on into the next command (a \"]\" is missing)");
            } else if (p.chars.size() > kMaxParamChars) {
                fail("parameter " + n + " " + quoted(commandText(text_, size_, p.start, p.start + p.chars.size())) +
                     " has more than four characters");
            } else if (p.chars.empty() || p.chars[0] < '0' || p.chars[0] > '9') {
                fail("parameter " + n + " " + quoted(commandText(text_, size_, p.start, p.start + p.chars.size())) +
                     " does not begin with a digit: its value is 0");
            } else if (p.chars.find_first_not_of("0123456789") != std::string::npos) {
                pendingWarnings_.push_back("parameter " + n + " " +
                                           quoted(commandText(text_, size_, p.start, p.start + p.chars.size())) +
                                           " has the value " + std::to_string(p.value) +
                                           ": the characters after the digits are ignored");
            }
            params.push_back(p);
            if (isGradient && i == 0) {
                if (p.value > parameterOf(spec, 0).most) {
                    // The player reads no colours then, and closes the command.
                    fail(outOfRange(parameterOf(spec, 0), p.value));
                } else {
                    // The first parameter of a gradient is its pattern, and the pattern's size
                    // decides how many colours follow. The loop limit changes while the loop runs:
                    // a pattern of size 5 makes 6 parameters in all.
                    wanted = 1 + patternSizes[p.value];
                }
            }
        }
        // The second round passes the same commands again and would list each start twice.
        if (round_ == 1) result.commandStarts.push_back(start);  // every parameter read: carried out
        // One byte is consumed as the close, whatever it is. If a command of one parameter is
        // written with "3,4]", the "," ends the parameter, the "4" closes the command and the "]"
        // is drawn.
        const uint8_t closing = read();
        if (overrun_) return;
        if (closing != ']' && !broken) {
            fail("too many parameters: " + name + " reads " + std::to_string(wanted) + "; " + charText(closing) +
                 " closes the command and the rest is drawn as text");
        }
        // A value out of range does not set broken, so apply still runs after checkRanges has
        // recorded an error. That is why apply tests indexes itself before using them.
        if (!broken) {
            checkRanges(spec, params);
            apply(start, fam, sub, params);
        }
        finish(start, name, true);
    }

    static std::string outOfRange(const ParameterSpec& spec, uint16_t value) {
        const std::string shown = std::string(spec.name) + " " + std::to_string(value);
        if (spec.range == Range::Component) return shown + " is above " + std::to_string(spec.most);
        return shown + " is outside 0.." + std::to_string(spec.most);
    }
    // The ranges of the command table: a value outside an index's or a
    // component's range is an error, a byte above 255 is stored as its low 8 bits.
    void checkRanges(const CommandSpec& spec, const std::vector<Param>& p) {
        for (size_t i = 0; i < p.size(); ++i) {
            const ParameterSpec& ps = parameterOf(spec, static_cast<int>(i));
            if ((ps.range == Range::UpTo || ps.range == Range::Component) && p[i].value > ps.most) {
                error(outOfRange(ps, p[i].value));
            }
            if (ps.range == Range::Byte) warnByte(p[i], ps.name);
        }
    }

    // Messages of the command being read. They wait here because the extent to report is known
    // only when the command has been read to its close.
    std::vector<std::string> pendingErrors_, pendingWarnings_;

    void finish(size_t start, const std::string&, bool) {
        // Shown up to the "]" that the author wrote to close the command.
        size_t shown = pos_;
        while (shown < size_ && shown < pos_ + 40 && shown > 0 && text_[shown - 1] != ']') ++shown;
        for (auto& m : pendingErrors_) report(true, start, shown, m);
        for (auto& m : pendingWarnings_) report(false, start, shown, m);
        pendingErrors_.clear();
        pendingWarnings_.clear();
    }

    // A value such as 300 is stored as 44, which is legal but seldom meant, hence a warning and
    // not an error.
    void warnByte(const Param& p, const char* what) {
        if (p.value > 255) {
            pendingWarnings_.push_back(std::string(what) + " " + std::to_string(p.value) + " is stored as " +
                                       std::to_string(p.value & 0xFF) + " (its low 8 bits)");
        }
    }
    void error(std::string m) { pendingErrors_.push_back(std::move(m)); }

    // Carries a well-formed command over into state_, adding warnings that depend on the picture
    // or on earlier settings. Families M and S change nothing that is followed here.
    void apply(size_t start, char fam, char sub, const std::vector<Param>& p) {
        const Origin here{start, pos_, true};
        switch (fam) {
            case 'M':
                break;
            case 'C':
                if (p[0].value < kCycleSlots) {
                    const int slot = p[0].value;
                    if (sub == 'c') {
                        state_.cycleFirst[slot] = static_cast<uint8_t>(p[1].value);
                        state_.cycleLast[slot] = static_cast<uint8_t>(p[2].value);
                        state_.cycleMode[slot] = static_cast<uint8_t>(p[3].value);
                    }
                    if (sub == 'f') state_.cycleFirst[slot] = static_cast<uint8_t>(p[1].value);
                    if (sub == 'l') state_.cycleLast[slot] = static_cast<uint8_t>(p[1].value);
                    if (sub == 'd') state_.cycleMode[slot] = static_cast<uint8_t>(p[1].value);
                }
                {
                    const Param* speed = sub == 'c' ? &p[4] : sub == 's' ? &p[1] : nullptr;
                    // The low byte is read as a signed number, so 128 to 255 turn negative: 200 is
                    // stored as -56.
                    if (speed != nullptr && (speed->value & 0xFF) > 127) {
                        pendingWarnings_.push_back("speed " + std::to_string(speed->value) + " is stored as " +
                                                   std::to_string(static_cast<int8_t>(speed->value & 0xFF)) +
                                                   ": the slot steps on every frame");
                    }
                }
                break;
            case 'P':
                if (sub == 'c') {
                    if (const uint32_t used = usage_[p[0].value & 0xFF]; used != 0) {
                        pendingWarnings_.push_back("colour " + std::to_string(p[0].value & 0xFF) + " is used by " +
                                                   std::to_string(used) + " pixel" + (used == 1 ? "" : "s") +
                                                   " of the picture: they change colour too");
                    }
                    // Components above 63 have already been recorded as errors where the command
                    // table says so; the colours followed here stay as they were.
                    if (p[1].value <= 63 && p[2].value <= 63 && p[3].value <= 63) {
                        const uint8_t rgb[3] = {static_cast<uint8_t>(p[1].value), static_cast<uint8_t>(p[2].value),
                                                static_cast<uint8_t>(p[3].value)};
                        setDacColour(static_cast<uint8_t>(p[0].value), rgb);
                    }
                } else {
                    if (p[1].value == 0) {
                        error("a count of 0 rewrites 65536 colours: the count must be at least 1");
                    } else if (p[0].value + p[1].value > 256) {
                        error("colours " + std::to_string(p[0].value) + " to " +
                              std::to_string(p[0].value + p[1].value - 1) + " go past colour 255");
                    } else {
                        // Restoring colours that a slot rotates sets them back mid-turn.
                        uint32_t pixels = 0;
                        int slot = -1;
                        for (int c = p[0].value; c < p[0].value + p[1].value; ++c) {
                            const int s = cyclingSlot(static_cast<uint8_t>(c));
                            // Only colours that both move in an active slot and occur in the
                            // picture count, because the jump would not show in the picture
                            // otherwise. The first slot found is named for all of them.
                            if (s < 0 || usage_[c] == 0) continue;
                            pixels += usage_[c];
                            if (slot < 0) slot = s;
                        }
                        if (pixels != 0) {
                            pendingWarnings_.push_back("restores colours that cycling slot " + std::to_string(slot) +
                                                       " rotates, used by " + std::to_string(pixels) +
                                                       " pixels of the picture: they jump back to the picture's own colours");
                        }
                        for (int c = p[0].value; c < p[0].value + p[1].value; ++c) {
                            for (int k = 0; k < 3; ++k) state_.dac[3 * c + k] = image_.picturePalette[3 * c + k];
                        }
                    }
                }
                break;
            case 'S':
                break;
            case 'T':
                switch (sub) {
                    case 'f':
                        if (p[0].value < kFontNumbers) {
                            state_.fontNumber = static_cast<uint8_t>(p[0].value);
                            setupFont();
                            fontOrigin_ = here;
                            fontDirty_ = true;
                        }
                        break;
                    case 'd':
                        state_.doubleHeight = static_cast<uint8_t>(p[0].value & 0xFF);
                        setupFont();
                        fontOrigin_ = here;
                        fontDirty_ = true;
                        break;
                    case 's':
                        // Changes no setting directly, but derives the glyph height and offset
                        // again, which replaces an offset given by T v.
                        setupFont();
                        break;
                    case 'c':
                        warnCycling(static_cast<uint8_t>(p[0].value));
                        state_.textColours.fill(false);
                        state_.textColours[p[0].value & 0xFF] = true;
                        break;
                    case 'i':
                        if (p[0].value < kColourPatterns) {
                            // start, start + 1, ... over the pattern's entries
                            state_.textColours.fill(false);
                            for (int k = 0; k <= patternSizes[p[0].value]; ++k) {
                                state_.textColours[(p[1].value + k) & 0xFF] = true;
                            }
                        }
                        break;
                    case 'g':
                        state_.textColours.fill(false);
                        // Starts at 1 because the first parameter is the pattern, not a colour.
                        for (size_t k = 1; k < p.size(); ++k) {
                            state_.textColours[p[k].value & 0xFF] = true;
                        }
                        break;
                    case 'l':
                        state_.clipLeft = p[0].value;
                        clipOrigin_ = here;
                        clipDirty_ = true;
                        break;
                    case 'r':
                        state_.clipRight = p[0].value;
                        clipOrigin_ = here;
                        clipDirty_ = true;
                        break;
                    case 't':
                        state_.bandTop = p[0].value;
                        break;
                    case 'b':
                        state_.bandBottom = p[0].value;
                        bandOrigin_ = here;
                        bandDirty_ = true;
                        break;
                    case 'v':
                        state_.glyphTopOffset = p[0].value;
                        fontOrigin_ = here;
                        fontDirty_ = true;
                        break;
                    default: break;  // T w, T m: any value
                }
                break;
        }
    }
};

}  // namespace

std::string commandText(const uint8_t* text, size_t size, size_t start, size_t end) {
    constexpr size_t kShown = 48;
    end = std::min(end, size);
    if (start >= end) return {};
    // The cut is made in CP437 bytes before the conversion, so no UTF-8 sequence is split. A piece
    // of 60 bytes shows its first 48 and then "...".
    std::string out = cp437ToUtf8(text + start, std::min(end - start, kShown));
    if (end - start > kShown) out += "...";
    return out;
}

// Runs the second round only if the first met the end marker, since otherwise there is no point
// from which the text starts over.
ScriptScan scanScript(const uint8_t* text, size_t size, const IntroImage& image) {
    Scanner scanner(text, size, image);
    bool ended = scanner.round();
    if (ended) {
        const size_t marker = scanner.result.endMarker;
        ended = scanner.round();  // settings carried over
        scanner.result.endMarker = marker;
    }
    ScriptScan scan = std::move(scanner.result);
    if (!ended) {
        scan.reachesEnd = false;
        // The last "[" read is the likeliest place of the trouble, for example a command that was
        // not closed. If the text has none, this is 0 and the finding covers the whole text.
        const size_t at = scanner.lastCommandStart;
        scan.findings.push_back({true, at, size,
                                 "the reader runs past the end of the text without meeting \"[END]\""});
    }
    // Findings of the second round come after those of the first, so they are put back into text
    // order. A stable sort keeps the order of discovery at equal starts, with a command's errors
    // ahead of its warnings.
    std::stable_sort(scan.findings.begin(), scan.findings.end(),
                     [](const ScriptFinding& a, const ScriptFinding& b) { return a.start < b.start; });
    return scan;
}

}  // namespace retrace

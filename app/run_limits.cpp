// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/run_limits.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/file_util.hpp"
#include "machine/pc_profiles.hpp"

namespace retrace {

// The name is stored in pc by reference, so pc must outlive the parse. For the check, an empty
// string means accepted and other text is the error shown.
void addPcOption(CLI::App* command, std::string& pc) {
    command
        ->add_option("--pc", pc,
                     "The PC the show runs on: " + pcNames() + " (default: the show's own setting, else " +
                         std::string(kDefaultPc) + ")")
        ->check([](const std::string& name) {
            return pcProfile(name) ? std::string() : "not a PC; one of " + pcNames();
        });
}

namespace {

// Longest emulated run a command line may ask for: 31 days, so that runs can
// cross the BIOS tick count's midnight roll-over many times.
constexpr double kMaxSeconds = 31 * 86400.0;
// Ten digits long, which is why passCount takes up to ten characters.
constexpr uint64_t kMaxPasses = 1000000000;

// A decimal number as written by a person ("12", "0.5", "1e3"), checked as
// text before any conversion: no NaN, no infinity, no hex.
bool plainDecimal(const std::string& text) {
    size_t i = 0;
    // A minus sign passes here, so "-1" is refused by the range check in seconds() instead.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    // Digits on either side of the point count together: "5." and ".5" pass, "." does not.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponent;
        // "1e" is refused, as strtod would read it as 1 and drop the rest.
        if (exponent == 0) return false;
    }
    // The whole text must be used up: "0x10" stops at the x and "12s" at the s.
    return i == text.size();
}

// Seconds of emulated time, 0 to 31 days; a message otherwise.
std::optional<std::string> seconds(const char* option, const std::string& text, double& out) {
    const std::string message = std::string(option) + " must be between 0 and 2678400 seconds (31 days)";
    if (!plainDecimal(text)) return message + ", not \"" + shownName(text) + "\"";
    errno = 0;
    const double value = std::strtod(text.c_str(), nullptr);
    // Text such as "1e999" passes as a decimal but overflows to infinity, which is caught here.
    // Both ends of the range are allowed.
    if (!std::isfinite(value) || value < 0.0 || value > kMaxSeconds) return message;
    out = value;
    return std::nullopt;
}

std::optional<std::string> passCount(const std::string& text, uint64_t& out) {
    const std::string message = "--passes must be a whole number between 1 and 1000000000";
    // The length limit keeps stoull from overflowing and throwing: the largest text let through,
    // 9999999999, fits 64 bits and then fails the range check. Leading zeros count towards the
    // ten.
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return message;
    }
    const uint64_t value = std::stoull(text);
    if (value < 1 || value > kMaxPasses) return message;
    out = value;
    return std::nullopt;
}

}  // namespace

// Stops at the first bad value. Options may be partly filled by then, so a caller that gets a
// message should not run with them.
std::optional<std::string> parseRunLimits(const std::string& until, const std::string& passes,
                                          const std::vector<std::string>& keyAt, RenderOptions& options) {
    if (auto bad = seconds("--until", until, options.untilSeconds)) return bad;
    if (!passes.empty()) {
        uint64_t count = 0;
        if (auto bad = passCount(passes, count)) return bad;
        options.passes = count;
    }
    // Times from an earlier call are dropped. The new ones keep the order typed, with duplicates,
    // and are not sorted.
    options.keyAtSeconds.clear();
    for (const std::string& at : keyAt) {
        double value = 0;
        if (auto bad = seconds("--key-at", at, value)) return bad;
        options.keyAtSeconds.push_back(value);
    }
    return std::nullopt;
}

std::optional<std::string> parseEmulatedSeconds(const char* option, const std::string& text, double& out) {
    return seconds(option, text, out);
}

bool flushStandardOutput(int writeError, const char* program) {
    // Shared by all calls in the process: later failures still give false, but print nothing.
    static bool reported = false;
    // Cleared so that a value found below comes from fflush. If an earlier write set the stream's
    // error flag, the flush itself may succeed and leave errno 0; the message then uses
    // writeError, or plain "write error" when that is 0 too.
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
    if (!reported) {
        const int error = errno != 0 ? errno : writeError;
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program,
                     error != 0 ? std::strerror(error) : "write error");
        reported = true;
    }
    return false;
}

}  // namespace retrace

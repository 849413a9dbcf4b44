// SPDX-License-Identifier: GPL-3.0-or-later
#include "authoring/suggestions.hpp"

#include <algorithm>
#include <cctype>

namespace retrace {

namespace {

// Works byte by byte; the unsigned char parameter keeps bytes above 0x7F from reaching
// std::tolower as negative values, which is undefined.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Edits from a to b: insertions, deletions, substitutions and swaps of two
// neighbours (optimal string alignment).
size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the cost of turning the first i bytes of a into the first j bytes of b, so the
    // last cell is the answer.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap of neighbours costs one edit, not two substitutions: "tilte" to "title" is 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string closestName(const std::string& given, const std::vector<std::string>& names) {
    // Bounds the size of the distance table; longer input gets no suggestion.
    if (given.size() > 64) return {};
    const std::string key = lower(given);
    // A name more than a third changed is another word.
    const size_t limit = std::clamp<size_t>(key.size() / 3, 1, 3);
    std::string best;
    // Starts just past the limit, which is 1 for a 5-letter key, 2 for 6 and 3 from 9 up.
    size_t bestDistance = limit + 1;
    bool tie = false;
    for (const std::string& name : names) {
        const size_t d = editDistance(key, lower(name));
        if (d < bestDistance) {
            best = name;
            bestDistance = d;
            tie = false;
        } else if (d == bestDistance) {
            // The tie lasts only until a nearer name turns up. A name listed twice also ties with
            // itself.
            tie = true;
        }
    }
    return tie || bestDistance > limit ? std::string() : best;
}

// Quoted and dotted keys give false, as "=" must follow the plain key. The outputs may already be
// overwritten when false is returned.
bool bareValue(std::string_view line, std::string& key, std::string& value) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    const size_t keyStart = i;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_' || line[i] == '-')) ++i;
    if (i == keyStart) return false;
    key = std::string(line.substr(keyStart, i - keyStart));
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size() || line[i] != '=') return false;
    ++i;
    while (i < line.size() && blank(line[i])) ++i;
    // A "#" inside quotes also cuts here, but the opening quote still gets the value turned down
    // below.
    size_t end = line.find('#', i);
    if (end == std::string_view::npos) end = line.size();
    while (end > i && (blank(line[end - 1]) || line[end - 1] == '\r')) --end;
    // Ensures value[0] exists below.
    if (end == i) return false;
    value = std::string(line.substr(i, end - i));
    // What TOML reads: text in quotes, numbers, true and false, lists, tables, dates.
    const unsigned char first = static_cast<unsigned char>(value[0]);
    if (first == '"' || first == '\'' || first == '[' || first == '{' || first == '+' || first == '-' || std::isdigit(first)) {
        return false;
    }
    // Case matters: True counts as a bare word, true does not.
    return value != "true" && value != "false" && value != "inf" && value != "nan";
}

}  // namespace retrace

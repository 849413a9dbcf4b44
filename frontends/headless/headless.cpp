// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/headless/headless.hpp"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "files/file_util.hpp"
#include "image/image_schema.hpp"
#include "machine/cp437.hpp"

namespace retrace {

// Each 32-bit pixel becomes three bytes taken from bits 16-23, 8-15 and 0-7 in that order, and the
// top byte is dropped: 0x00AA5500 gives AA, 55, 00.
Picture24 viewerPicture(const Frame& frame) {
    Picture24 picture;
    picture.width = frame.width;
    picture.height = frame.rows;
    picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    for (int y = 0; y < picture.height; ++y) {
        const uint32_t* line = frame.row(y);
        // Rows are packed without padding, so at a width of 320 row 2 starts at byte 2 * 320 * 3 =
        // 1920.
        uint8_t* out = &picture.rgb[static_cast<size_t>(y) * picture.width * 3];
        for (int x = 0; x < picture.width; ++x) {
            out[x * 3] = static_cast<uint8_t>(line[x] >> 16);
            out[x * 3 + 1] = static_cast<uint8_t>(line[x] >> 8);
            out[x * 3 + 2] = static_cast<uint8_t>(line[x]);
        }
    }
    return picture;
}

#ifndef RETRACE_LEAN_PLAYER
// Gives the error text, or nothing on success. Encoding finishes in memory first, so when it fails
// nothing is written to path.
std::optional<std::string> writeWav(const std::string& path, const std::vector<SpeakerEvent>& events, Picos end,
                                    int sampleRate) {
    std::vector<uint8_t> bytes;
    if (auto e = encodeWav(events, end, bytes, sampleRate)) return shownName(path) + ": " + *e;
    return writeFileAtomic(path, bytes);
}

#endif

namespace {

template <typename T, size_t N>
nlohmann::json arrayField(const std::array<T, N>& a) {
    // The limit counts elements, not bytes: 768 are still listed, 769 are hashed.
    if constexpr (N <= 768) {
        nlohmann::json out = nlohmann::json::array();
        for (const T& v : a) out.push_back(static_cast<int>(v));
        return out;
    } else {
        // N is passed on as a byte count, so a large array of wider elements must fail to compile
        // rather than be hashed in part.
        static_assert(sizeof(T) == 1);
        return sha256Hex(reinterpret_cast<const uint8_t*>(a.data()), N);
    }
}

nlohmann::json farPtrField(FarPtr p) { return {{"segment", p.segment}, {"offset", p.offset}}; }

// Every field of the record that the state shows (image/image_schema.hpp):
// numbers as numbers, arrays as lists (large blocks as their SHA-256), far
// pointers as segment and offset.
nlohmann::json imageJson(const IntroImage& im) {
    nlohmann::json j;
    forEachImageField(im, [&](const FieldSpec& f, const auto& member) {
        // A run-time test: fields left out still have to compile through one of the branches
        // below.
        if (!f.inState) return;
        using Member = std::remove_cvref_t<decltype(member)>;
        if constexpr (std::is_same_v<Member, FarPtr>) {
            j[f.name] = farPtrField(member);
        } else if constexpr (std::is_integral_v<Member>) {
            j[f.name] = static_cast<int>(member);
        } else {
            j[f.name] = arrayField(member);
        }
    });
    return j;
}

}  // namespace

std::string stateJson(const IntroImage& image, const Machine& pc) {
    nlohmann::json j;
    j["seconds"] = pc.seconds();
    j["refreshes"] = pc.refreshes();
    j["ticks"] = pc.tickCount();
    j["passes"] = pc.passes();
    j["exited"] = pc.exited();
    j["exitCode"] = pc.exitCode();
    // Standard output as text: ASCII as it is, other bytes as their code page 437 characters.
    std::string text;
    for (char c : pc.standardOutput()) {
        // Where char is signed, bytes from 80h up would be negative, pass the ASCII test and go
        // out raw, which dump() rejects as invalid UTF-8.
        auto byte = static_cast<uint8_t>(c);
        if (byte < 0x80) text += c;
        else appendUtf8(text, kCp437ToUnicode[byte]);
    }
    j["stdout"] = text;
    // 13h is 19 in decimal; every other mode is reported as 3.
    j["mode"] = pc.mode() == 0x13 ? 19 : 3;
    auto dac = pc.dac();
    j["dac"] = std::vector<int>(dac.begin(), dac.end());
    auto screen = pc.screenBytes();
    j["screen"] = sha256Hex(screen.data(), screen.size());
    if (pc.mode() == 3) {
        auto rows = pc.textRows();
        j["textRows"] = std::vector<std::string>(rows.begin(), rows.end());
    } else {
        j["textRows"] = nlohmann::json::array();
    }
    // Made an array at once, so a run without speaker changes gives [] and not null.
    nlohmann::json speaker = nlohmann::json::array();
    for (const SpeakerChange& change : pc.speakerChanges())
        speaker.push_back({static_cast<double>(change.time) / kPicosPerSecond, change.hertz});
    j["speaker"] = speaker;
    j["image"] = imageJson(image);
    // The json object keeps its keys sorted, so the order of the assignments above does not affect
    // the text.
    return j.dump(2) + "\n";
}

}  // namespace retrace

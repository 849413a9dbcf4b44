// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/intro_image.hpp"

#include <algorithm>
#include <memory>

namespace retrace {

// Builds a fresh record, carries the content blocks over and assigns the whole back, so run-time
// state and work buffers are reset along with the settings.
void setAsBuiltSettings(IntroImage& image) {
    // The record's own initialisers are the values as built; keep the content.
    auto fresh = std::make_unique<IntroImage>();
    fresh->picturePalette = image.picturePalette;
    fresh->picturePixels = image.picturePixels;
    fresh->builtInFonts = image.builtInFonts;
    fresh->scrollText = image.scrollText;
    fresh->musicBlock = image.musicBlock;
    fresh->creditLine = image.creditLine;
    fresh->creditKey = image.creditKey;
    fresh->title = image.title;
    fresh->pc = image.pc;
    // Replaces every member: a content block not copied above would be lost here.
    image = *fresh;
}

// Stops at the first zero byte; a title that fills the array has none, so the array's end bounds
// it.
std::string showTitle(const IntroImage& image) {
    std::string out;
    for (uint8_t c : image.title) {
        if (c == 0) break;
        out += static_cast<char>(c);
    }
    return out;
}

void setShowTitle(IntroImage& image, std::string_view title) {
    // With 64 bytes of room and a 65-byte title ending in a two-byte character, n goes from 64 to
    // 63 and that character is dropped whole.
    size_t n = std::min(title.size(), image.title.size());
    // Never cut inside a UTF-8 sequence: back up over continuation bytes.
    if (n < title.size()) {
        while (n > 0 && (static_cast<uint8_t>(title[n]) & 0xC0) == 0x80) --n;
    }
    // Clearing first leaves no tail of a longer old title, so `title` must not view this same
    // array.
    image.title.fill(0);
    for (size_t i = 0; i < n; ++i) image.title[i] = static_cast<uint8_t>(title[i]);
}

std::string showPc(const IntroImage& image) {
    std::string out;
    for (uint8_t c : image.pc) {
        if (c == 0) break;
        out += static_cast<char>(c);
    }
    return out;
}

void setShowPc(IntroImage& image, std::string_view name) {
    image.pc.fill(0);
    // A longer name is cut at the array's size, at any byte.
    for (size_t i = 0; i < name.size() && i < image.pc.size(); ++i) image.pc[i] = static_cast<uint8_t>(name[i]);
}

// The array reference makes the compiler insist on exactly kCreditBytes characters plus the
// terminator, which is not stored. XOR with the same key restores the text: 0x41 with key 0x20
// gives 0x61, and back.
void scrambleCredit(IntroImage& image, const char (&text)[kCreditBytes + 1], uint8_t key) {
    image.creditKey = key;
    for (int i = 0; i < kCreditBytes; ++i) {
        image.creditLine[i] = static_cast<uint8_t>(static_cast<uint8_t>(text[i]) ^ key);
    }
}

}  // namespace retrace

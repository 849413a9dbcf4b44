#include "image/intro_image.hpp"

#include <memory>

namespace retrace {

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
    image = *fresh;
}

void scrambleCredit(IntroImage& image, const char (&text)[kCreditBytes + 1], uint8_t key) {
    image.creditKey = key;
    for (int i = 0; i < kCreditBytes; ++i) {
        image.creditLine[i] = static_cast<uint8_t>(static_cast<uint8_t>(text[i]) ^ key);
    }
}

}  // namespace retrace

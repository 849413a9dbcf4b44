#include "authoring/image_file.hpp"

namespace retrace {
// placeholder until the image format lands: a stand-in picture and text
std::unique_ptr<IntroImage> builtInShow() {
    auto image = std::make_unique<IntroImage>();
    setAsBuiltSettings(*image);
    for (int i = 1; i < 43; ++i) {
        image->picturePalette[i * 3] = static_cast<uint8_t>(i);
        image->picturePalette[i * 3 + 1] = static_cast<uint8_t>(63 - i);
        image->picturePalette[i * 3 + 2] = 32;
    }
    for (int y = 0; y < 157; ++y)
        for (int x = 0; x < 320; ++x) image->picturePixels[y * 320 + x] = static_cast<uint8_t>(1 + (x / 8 + y / 8) % 42);
    const char text[] = "Retrace stand-in message. [END]";
    for (size_t i = 0; i + 1 < sizeof text; ++i) image->scrollText[i] = static_cast<uint8_t>(text[i]);
    scrambleCredit(*image, "Retrace - a faithful intro player for VGA and the PC speaker.   ", 0x5A);
    return image;
}
ImageLoad loadImageFile(const std::string& path) { return {nullptr, path + ": image files are not supported yet"}; }
ImageLoad defaultShow() { return {builtInShow(), {}}; }
}  // namespace retrace

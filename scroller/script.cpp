#include "scroller/script.hpp"

namespace retrace {
// placeholder until the script reader lands
uint8_t nextScriptChar(IntroImage& image) {
    image.textIndex = static_cast<uint16_t>(image.textIndex + 1);
    return image.scrollText[image.textIndex % kScrollTextBytes];
}
int interpretCommands(IntroImage&, Machine&, uint8_t ch) { return ch; }
uint16_t readParameter(IntroImage&) { return 0; }
uint16_t parseDecimal(const IntroImage&) { return 0; }
int findLetter(uint8_t, const char*) { return -1; }
}  // namespace retrace

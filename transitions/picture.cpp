#include "transitions/picture.hpp"

namespace retrace {
// placeholder until the picture transitions land
namespace {
void copyPicture(IntroImage& image, Machine& pc) {
    for (int i = 0; i < kPictureBytes; ++i) pc.writeByte(0xA000, static_cast<uint16_t>(i), image.picturePixels[i]);
}
}  // namespace
const std::array<ShowOperation, kPictureTransitionCount> pictureTransitions{
    copyPicture, copyPicture, copyPicture, copyPicture, copyPicture, copyPicture,
    copyPicture, copyPicture, copyPicture, copyPicture, copyPicture};
void clearExitPicture(IntroImage&, int8_t) {}
void runIntroTransition(IntroImage& image, Machine& pc) { copyPicture(image, pc); }
void runExitTransition(IntroImage&, Machine&) {}
}  // namespace retrace

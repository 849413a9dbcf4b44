#include "palette/fades.hpp"

namespace retrace {
// placeholder until the fades land
void fadeOutStep(IntroImage&, Machine&) {}
void fadeInStep(IntroImage&, Machine&) {}
void textFadeOut(IntroImage&, Machine&) {}
void fadeInPicture(IntroImage&, Machine&) {}
void fadeOutAnimated(IntroImage&, Machine&) {}
}  // namespace retrace

#include "scroller/strip.hpp"

namespace retrace {
// placeholder until the scroll strip lands
void scrollerStep(IntroImage&, Machine&) {}
}  // namespace retrace

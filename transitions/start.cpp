#include "transitions/start.hpp"

namespace retrace {
// placeholder until the start transitions land
namespace {
void none(IntroImage&, Machine&) {}
}  // namespace
const std::array<ShowOperation, kStartTransitionCount> startTransitions{none, none, none, none};
void fontShiftRight(IntroImage&, Machine&) {}
void fontShiftLeft(IntroImage&, Machine&) {}
void runStartTransition(IntroImage&, Machine&) {}
}  // namespace retrace

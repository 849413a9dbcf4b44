#include "music/player.hpp"

namespace retrace {
// placeholder until the music player lands
void musicTick(IntroImage&, Machine&) {}
void nextNote(IntroImage&, Machine&) {}
}  // namespace retrace

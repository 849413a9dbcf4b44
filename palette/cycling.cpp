#include "palette/cycling.hpp"

#include "machine/video_ops.hpp"

namespace retrace {
// placeholder until palette cycling lands
void cyclePalette(IntroImage&, Machine& pc) { waitRetrace(pc); }
void rotateTowardLower(IntroImage&, Machine&, int) {}
void rotateTowardHigher(IntroImage&, Machine&, int) {}
}  // namespace retrace

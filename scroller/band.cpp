#include "scroller/band.hpp"

#include "machine/video_ops.hpp"

namespace retrace {
// placeholder until the band lands
void moveBand(IntroImage&) {}
bool isMaskColour(const IntroImage&, uint8_t) { return false; }
void composeBand(IntroImage& image, Machine& pc) {
    waitRetrace(pc);
    for (int i = 0; i < kBandBufferBytes; ++i)
        pc.writeByte(0xA000, static_cast<uint16_t>(image.bandY * 320 + i), image.bandBuffer[i]);
}
}  // namespace retrace

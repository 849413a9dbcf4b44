#include "machine/vga_dac.hpp"

#include <algorithm>

namespace retrace {

namespace {
constexpr uint16_t kReadIndex = 0x3C7;
constexpr uint16_t kWriteIndex = 0x3C8;
constexpr uint16_t kData = 0x3C9;

constexpr uint32_t expand6(uint8_t c) { return static_cast<uint32_t>((c << 2) | (c >> 4)); }
}  // namespace

uint8_t VgaDac::read(uint16_t port) {
    switch (port) {
        case kData: {
            uint8_t value = dac_[readIndex_ * 3u + readPhase_];
            if (++readPhase_ == 3) {
                readPhase_ = 0;
                ++readIndex_;
            }
            return value;
        }
        case kReadIndex: return lastWasRead_ ? 0x03 : 0x00;
        case kWriteIndex: return writeIndex_;
        default: return 0xFF;
    }
}

void VgaDac::write(uint16_t port, uint8_t value) {
    switch (port) {
        case kWriteIndex:
            writeIndex_ = value;
            writePhase_ = 0;
            lastWasRead_ = false;
            break;
        case kReadIndex:
            readIndex_ = value;
            readPhase_ = 0;
            lastWasRead_ = true;
            break;
        case kData:
            latch_[writePhase_] = value & 0x3F;
            if (++writePhase_ == 3) {
                std::copy(latch_.begin(), latch_.end(), dac_.begin() + writeIndex_ * 3u);
                ++writeIndex_;
                writePhase_ = 0;
                ++serial_;
            }
            break;
        default: break;
    }
}

void VgaDac::setColour(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
    dac_[index * 3u] = r & 0x3F;
    dac_[index * 3u + 1] = g & 0x3F;
    dac_[index * 3u + 2] = b & 0x3F;
    ++serial_;
}

void VgaDac::load(int first, int count, const uint8_t* components) {
    std::copy(components, components + count * 3, dac_.begin() + first * 3);
    ++serial_;
}

void VgaDac::resetIndexes() {
    writeIndex_ = readIndex_ = 0;
    writePhase_ = readPhase_ = 0;
}

void VgaDac::rebuildRgb() const {
    for (int i = 0; i < 256; ++i) {
        const uint8_t* c = &dac_[i * 3u];
        rgb_[i] = (expand6(c[0]) << 16) | (expand6(c[1]) << 8) | expand6(c[2]);
    }
    rgbSerial_ = serial_;
}

}  // namespace retrace

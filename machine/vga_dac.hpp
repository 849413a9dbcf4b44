// SPDX-License-Identifier: GPL-3.0-or-later
// VGA DAC: 256 colours of three 6-bit components.
//
// Register map:
//   3C7h  write: read index, the next data read gives its red
//         read:  DAC state, 03h after a read index was written, 00h after a write index
//   3C8h  write: write index, the next three data writes fill that colour
//         read:  the write index
//   3C9h  data: red, green, blue in turn; the index moves on after every third
//         transfer and wraps past 255. A colour is taken when its blue arrives;
//         only the low 6 bits are kept.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace retrace {

class VgaDac {
public:
    uint8_t read(uint16_t port);
    void write(uint16_t port, uint8_t value);
    // True when a write of 3C9h now completes a colour: the picture may change.
    bool writeTakesColour(uint16_t port) const { return port == 0x3C9 && writePhase_ == 2; }

    const std::array<uint8_t, 768>& components() const { return dac_; }
    void setColour(uint8_t index, uint8_t r, uint8_t g, uint8_t b);
    // Loads colours first.. from 6-bit components, three bytes a colour.
    void load(int first, int count, const uint8_t* components);
    void resetIndexes();

    // Bumps on every change of a colour.
    uint64_t serial() const { return serial_; }
    // The colours as 0x00RRGGBB, each component c shown as (c << 2) | (c >> 4);
    // rebuilt only after the DAC changed.
    const std::array<uint32_t, 256>& rgb() const {
        if (rgbSerial_ != serial_) rebuildRgb();
        return rgb_;
    }

private:
    void rebuildRgb() const;

    std::array<uint8_t, 768> dac_{};
    uint8_t writeIndex_ = 0;
    uint8_t readIndex_ = 0;
    uint8_t writePhase_ = 0;
    uint8_t readPhase_ = 0;
    std::array<uint8_t, 3> latch_{};
    bool lastWasRead_ = false;
    uint64_t serial_ = 0;
    mutable uint64_t rgbSerial_ = UINT64_MAX;
    mutable std::array<uint32_t, 256> rgb_{};
};

// On every palette access of the show: kept inline.
inline uint8_t VgaDac::read(uint16_t port) {
    switch (port) {
        case 0x3C9: {
            uint8_t value = dac_[readIndex_ * 3u + readPhase_];
            if (++readPhase_ == 3) {
                readPhase_ = 0;
                ++readIndex_;
            }
            return value;
        }
        case 0x3C7: return lastWasRead_ ? 0x03 : 0x00;
        case 0x3C8: return writeIndex_;
        default: return 0xFF;
    }
}

inline void VgaDac::write(uint16_t port, uint8_t value) {
    switch (port) {
        case 0x3C8:
            writeIndex_ = value;
            writePhase_ = 0;
            lastWasRead_ = false;
            break;
        case 0x3C7:
            readIndex_ = value;
            readPhase_ = 0;
            lastWasRead_ = true;
            break;
        case 0x3C9:
            latch_[writePhase_] = value & 0x3F;
            if (++writePhase_ == 3) {
                // Three stores, not a copy: a library call for three bytes
                // would cost more than all the rest of the write.
                uint8_t* colour = &dac_[writeIndex_ * 3u];
                colour[0] = latch_[0];
                colour[1] = latch_[1];
                colour[2] = latch_[2];
                ++writeIndex_;
                writePhase_ = 0;
                ++serial_;
            }
            break;
        default: break;
    }
}

}  // namespace retrace

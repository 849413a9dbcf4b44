// SPDX-License-Identifier: GPL-3.0-or-later
// VGA sequencer and graphics controller: the four 64 KiB planes and how the
// processor's window onto them is decoded.
//
// Register map:
//   3C4h sequencer index (0-4), 3C5h its data
//     01h clocking mode  bit 5 screen off (the display shows black)
//     02h map mask       bits 0-3 planes a write reaches
//     04h memory mode    bit 3 chain-4 (the low two address bits pick the plane),
//                        bit 2 clear: odd/even (even addresses planes 0 and 2, odd 1 and 3)
//   3CEh graphics controller index (0-8), 3CFh its data
//     04h read map select  bits 0-1 the plane a read sees
//     05h graphics mode    bit 4 odd/even reads
//     06h miscellaneous    bits 2-3 memory map: A000h 128K, A000h 64K, B000h 32K, B800h 32K
// Write mode 0 without set/reset, bit mask FFh: the modes the show uses.
#pragma once

#include <array>
#include <cstdint>

namespace retrace {

class VgaSequencerGc {
public:
    VgaSequencerGc() { updateWindow(); }

    uint8_t read(uint16_t port) const;
    void write(uint16_t port, uint8_t value);
    // True when this write changes whether the display is blanked.
    bool writeChangesBlanking(uint16_t port, uint8_t value) const {
        return port == 0x3C5 && seqIndex_ == 1 && ((seq_[1] ^ value) & 0x20) != 0;
    }
    // The BIOS's register values for mode 13h or 03h.
    void setMode(uint8_t mode);

    // The offset into the window of a linear address, when the window holds it.
    bool decode(uint32_t linear, uint32_t& offset) const {
        offset = linear - windowBase_;
        return offset < windowSize_;
    }
    uint8_t readMemory(uint32_t offset) const {
        if (chain4_) return planes_[offset & 3][(offset >> 2) & 0xFFFF];
        if (gc_[5] & 0x10) return planes_[(gc_[4] & 2) | (offset & 1)][offset & 0xFFFE];
        return planes_[gc_[4] & 3][offset & 0xFFFF];
    }
    void writeMemory(uint32_t offset, uint8_t value) {
        if (chain4_) {
            uint32_t plane = offset & 3;
            if (mapMask_ & (1u << plane)) planes_[plane][(offset >> 2) & 0xFFFF] = value;
        } else {
            writeUnchained(offset, value);
        }
    }

    // Bytes i < count to offset + i * stride (no wrap inside the window),
    // from data[i * stride]: what count writeMemory calls do.
    void writeRun(uint32_t offset, const uint8_t* data, uint32_t count, int32_t stride);
    // Whether offset + i * stride for i < count all lie in the window, without wrapping.
    bool runInWindow(uint32_t offset, uint32_t count, int32_t stride) const {
        const int64_t last = int64_t{offset} + int64_t{stride} * (int64_t{count} - 1);
        return last >= 0 && last < int64_t{windowSize_};
    }

    bool blanked() const { return (seq_[1] & 0x20) != 0; }
    uint8_t sequencer(uint8_t index) const { return seq_[index % seq_.size()]; }
    uint8_t graphics(uint8_t index) const { return gc_[index % gc_.size()]; }
    std::array<std::array<uint8_t, 0x10000>, 4>& planes() { return planes_; }
    const std::array<std::array<uint8_t, 0x10000>, 4>& planes() const { return planes_; }

private:
    void writeUnchained(uint32_t offset, uint8_t value);
    void updateWindow();

    std::array<std::array<uint8_t, 0x10000>, 4> planes_{};
    std::array<uint8_t, 5> seq_{};
    std::array<uint8_t, 9> gc_{};
    uint8_t seqIndex_ = 0;
    uint8_t gcIndex_ = 0;
    // Decoded from the registers on every write of them.
    uint32_t windowBase_ = 0xA0000;
    uint32_t windowSize_ = 0x20000;
    bool chain4_ = false;
    uint8_t mapMask_ = 0;
};

}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/vga_sequencer_gc.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace retrace {

namespace {
constexpr uint16_t kSeqIndex = 0x3C4;
constexpr uint16_t kSeqData = 0x3C5;
constexpr uint16_t kGcIndex = 0x3CE;
constexpr uint16_t kGcData = 0x3CF;
constexpr uint8_t kMapMask = 2;
constexpr uint8_t kMemoryMode = 4;
constexpr uint8_t kMisc = 6;
}  // namespace

uint8_t VgaSequencerGc::read(uint16_t port) const {
    switch (port) {
        case kSeqIndex: return seqIndex_;
        // The index port keeps three bits, but only registers 0 to 4 are stored, so indexes 5 to 7
        // read as FFh and a data write to them is dropped.
        case kSeqData: return seqIndex_ < seq_.size() ? seq_[seqIndex_] : 0xFF;
        case kGcIndex: return gcIndex_;
        case kGcData: return gcIndex_ < gc_.size() ? gc_[gcIndex_] : 0xFF;
        default: return 0xFF;
    }
}

void VgaSequencerGc::write(uint16_t port, uint8_t value) {
    switch (port) {
        case kSeqIndex: seqIndex_ = value & 0x07; break;
        case kSeqData:
            if (seqIndex_ < seq_.size()) seq_[seqIndex_] = value;
            break;
        case kGcIndex: gcIndex_ = value & 0x0F; break;
        case kGcData:
            if (gcIndex_ < gc_.size()) gc_[gcIndex_] = value;
            break;
        default: return;
    }
    // Every accepted write ends here, so the decoded window, chain-4 flag and map mask can't lag
    // behind the registers that the memory methods depend on.
    updateWindow();
}

void VgaSequencerGc::setMode(uint8_t mode) {
    if (mode == 0x13) {
        // Miscellaneous 05h gives (05h >> 2) & 3 = 1, the 64K window at A0000h; memory mode 0Eh
        // has bit 3 set, so chain-4 is on with all four planes writable.
        seq_ = {0x03, 0x01, 0x0F, 0x00, 0x0E};
        gc_ = {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF};
    } else {
        // Any mode but 13h lands here. Miscellaneous 0Eh selects map 3, B8000h with 32K; memory
        // mode 03h leaves bits 2 and 3 clear, so writes go odd/even to planes 0 and 1.
        seq_ = {0x03, 0x00, 0x03, 0x00, 0x03};
        gc_ = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
    }
    updateWindow();
}

void VgaSequencerGc::writeUnchained(uint32_t offset, uint8_t value) {
    // Odd/even drops bit 0 from the plane address, as the odd/even branch of readMemory does: with
    // map mask 03h, offset 5 lands in plane 1 at address 4.
    if ((seq_[kMemoryMode] & 0x04) == 0) {  // odd/even: even bytes to planes 0/2, odd to 1/3
        for (uint32_t plane = 0; plane < 4; ++plane)
            if ((mapMask_ & (1u << plane)) && (plane & 1) == (offset & 1)) planes_[plane][offset & 0xFFFE] = value;
    } else {
        for (uint32_t plane = 0; plane < 4; ++plane)
            if (mapMask_ & (1u << plane)) planes_[plane][offset & 0xFFFF] = value;
    }
}

void VgaSequencerGc::writeRun(uint32_t offset, const uint8_t* data, uint32_t count, int32_t stride) {
    // This path stores without testing the mask and takes source bytes in sequence, hence the full
    // mask and the stride of 1.
    if (chain4_ && mapMask_ == 0x0F && stride == 1 && ((offset >> 2) + (count + 3) / 4) <= 0x10000) {
        // Chain-4, all planes: deal the bytes round the planes.
        uint32_t i = 0;
        // Leading bytes go singly until the offset is a multiple of 4, so that the next byte
        // belongs to plane 0. From offset 6, two bytes go to planes 2 and 3 at address 1, and
        // groups start at address 2.
        for (; i < count && ((offset + i) & 3) != 0; ++i) planes_[(offset + i) & 3][(offset + i) >> 2] = data[i];
        uint8_t* p0 = &planes_[0][(offset + i) >> 2];
        uint8_t* p1 = &planes_[1][(offset + i) >> 2];
        uint8_t* p2 = &planes_[2][(offset + i) >> 2];
        uint8_t* p3 = &planes_[3][(offset + i) >> 2];
        const uint32_t groups = (count - i) / 4;
        const uint8_t* d = data + i;
        uint32_t g = 0;
#if defined(__SSE2__)
        // 64 bytes at a time: split even and odd bytes twice over.
        const __m128i low = _mm_set1_epi16(0x00FF);
        // The mask and the shift leave words of 0 to 255, so the saturating pack never clamps a
        // value.
        auto split = [&low](__m128i x, __m128i y, __m128i& even, __m128i& odd) {
            even = _mm_packus_epi16(_mm_and_si128(x, low), _mm_and_si128(y, low));
            odd = _mm_packus_epi16(_mm_srli_epi16(x, 8), _mm_srli_epi16(y, 8));
        };
        for (; g + 16 <= groups; g += 16, d += 64) {
            const auto* in = reinterpret_cast<const __m128i*>(d);
            __m128i ac0, bd0, ac1, bd1, a, b, c, e;
            split(_mm_loadu_si128(in), _mm_loadu_si128(in + 1), ac0, bd0);
            split(_mm_loadu_si128(in + 2), _mm_loadu_si128(in + 3), ac1, bd1);
            // The first split left bytes 0, 2, 4... in ac and 1, 3, 5... in bd; splitting again
            // parts plane 0 from 2 and plane 1 from 3.
            split(ac0, ac1, a, c);
            split(bd0, bd1, b, e);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p0 + g), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p1 + g), b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p2 + g), c);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p3 + g), e);
        }
#endif
        for (; g < groups; ++g, d += 4) {
            p0[g] = d[0];
            p1[g] = d[1];
            p2[g] = d[2];
            p3[g] = d[3];
        }
        for (i += groups * 4; i < count; ++i) planes_[(offset + i) & 3][(offset + i) >> 2] = data[i];
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The product is taken in 64 bits so that a negative stride walks backwards through both
        // data and window.
        const int64_t k = int64_t{i} * stride;
        writeMemory(static_cast<uint32_t>(int64_t{offset} + k), data[k]);
    }
}

void VgaSequencerGc::updateWindow() {
    static constexpr uint32_t base[4] = {0xA0000, 0xA0000, 0xB0000, 0xB8000};
    static constexpr uint32_t size[4] = {0x20000, 0x10000, 0x8000, 0x8000};
    int map = (gc_[kMisc] >> 2) & 3;
    windowBase_ = base[map];
    windowSize_ = size[map];
    chain4_ = (seq_[kMemoryMode] & 0x08) != 0;
    mapMask_ = seq_[kMapMask];
}

}  // namespace retrace

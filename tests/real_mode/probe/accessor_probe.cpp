// SPDX-License-Identifier: GPL-3.0-or-later
// The runtime's real-mode FarBytes, built with the runtime's compiler and
// flags and called by tests/real_mode/far_bytes_test.cpp on an emulated 386:
// probe(op, segment, a, b) on a block of kProbeBlockBytes at segment:0.
//   op 0: get(a)
//   op 1: copyOut(a, the near bytes from offset kProbeOut on, b)
#include <cstdint>

#include "machine/far_bytes.hpp"

constexpr std::size_t kProbeBlockBytes = 7000;
constexpr uint16_t kProbeOut = 0x8000;

extern "C" __attribute__((section(".text.entry"))) uint32_t probe(uint32_t op, uint32_t segment, uint32_t a,
                                                                   uint32_t b) {
    retrace::FarBytes<kProbeBlockBytes> block;
    block.place(static_cast<uint16_t>(segment));
    if (op == 0) return block.get(static_cast<uint16_t>(a));
    block.copyOut(static_cast<uint16_t>(a), reinterpret_cast<uint8_t*>(uintptr_t{kProbeOut}), static_cast<uint16_t>(b));
    return 0;
}

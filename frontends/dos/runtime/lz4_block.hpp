// SPDX-License-Identifier: GPL-3.0-or-later
// A decoder of one LZ4 block (the format of LZ4's lz4_Block_format.md) from
// far memory to far memory, each within one segment: the compressed bytes at
// source:0, the output at target:to. Written for this program's images,
// which the host compresses with Debian's liblz4; a block that would write
// past its output or read past its input stops there.
#pragma once

#include <cstdint>

namespace retrace {

// Gives the number of bytes written (capacity when the block was whole).
uint16_t decodeLz4Block(uint16_t source, uint16_t sourceBytes, uint16_t target, uint16_t to, uint32_t capacity);

}  // namespace retrace

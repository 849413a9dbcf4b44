// SPDX-License-Identifier: GPL-3.0-or-later
// The one zlib routine the image loader uses, for the WebAssembly build,
// which has no zlib of its own (the web player's CRC-32 is in crc32.cpp).
#pragma once

#include <cstddef>

using uLong = unsigned long;
using uInt = unsigned int;
using Bytef = unsigned char;
#define Z_NULL nullptr

// CRC-32 with the zlib / PNG polynomial, continued from `crc` (0 to start).
uLong crc32(uLong crc, const Bytef* data, uInt length);

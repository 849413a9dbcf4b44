// placeholder until the generated fonts land
#include "machine/rom_fonts.hpp"

namespace retrace {
const std::array<uint8_t, 256 * 8> kRomFont8x8{};
const std::array<uint8_t, 256 * 14> kRomFont8x14{};
const std::array<uint8_t, 256 * 16> kRomFont8x16{};
}  // namespace retrace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "lz4_block.hpp"

#include "machine/real_mode.hpp"

namespace retrace {

namespace {
constexpr uint32_t kMinMatch = 4;

struct Reader {
    uint16_t segment;
    uint32_t at;
    uint32_t end;
    bool more() const { return at < end; }
    uint8_t next() { return at < end ? real::farRead(segment, static_cast<uint16_t>(at++)) : 0; }
    // A length nibble of 15 goes on in bytes of 255 until a smaller one.
    uint32_t length(uint32_t nibble) {
        if (nibble != 15) return nibble;
        uint32_t n = nibble;
        for (;;) {
            if (!more()) return n;
            const uint8_t b = next();
            n += b;
            if (b != 255) return n;
        }
    }
};
}  // namespace

uint16_t decodeLz4Block(uint16_t source, uint16_t sourceBytes, uint16_t target, uint16_t to, uint32_t capacity) {
    Reader in{source, 0, sourceBytes};
    uint32_t out = 0;
    while (in.more()) {
        const uint8_t token = in.next();
        uint32_t literals = in.length(token >> 4);
        if (literals > in.end - in.at) literals = in.end - in.at;
        if (literals > capacity - out) literals = capacity - out;
        real::farCopy(target, static_cast<uint16_t>(to + out), source, static_cast<uint16_t>(in.at),
                      static_cast<uint16_t>(literals));
        in.at += literals;
        out += literals;
        if (!in.more() || out == capacity) break;  // the last sequence has literals only
        const uint32_t distance = in.next() | (uint32_t{in.next()} << 8);
        uint32_t match = in.length(token & 15u) + kMinMatch;
        if (distance == 0 || distance > out) break;
        if (match > capacity - out) match = capacity - out;
        // Forward byte by byte, so a match that overlaps its own output repeats.
        real::farCopy(target, static_cast<uint16_t>(to + out), target, static_cast<uint16_t>(to + out - distance),
                      static_cast<uint16_t>(match));
        out += match;
    }
    return static_cast<uint16_t>(out);
}

}  // namespace retrace

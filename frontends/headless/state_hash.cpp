// SPDX-License-Identifier: GPL-3.0-or-later
// The state's SHA-256 through nettle (the Windows program has its own form,
// frontends/win/state_hash.cpp, over Windows' BCrypt).
#include <nettle/sha2.h>  // linked statically: the state's hash maps no crypto library at start

#include "frontends/headless/headless.hpp"

namespace retrace {

std::string sha256Hex(const uint8_t* data, size_t size) {
    unsigned char digest[SHA256_DIGEST_SIZE];
    const unsigned int length = SHA256_DIGEST_SIZE;
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, size, data);
    sha256_digest(&ctx, length, digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace retrace

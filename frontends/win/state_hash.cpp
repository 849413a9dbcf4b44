// SPDX-License-Identifier: GPL-3.0-or-later
// The state's SHA-256 on Windows: BCrypt's (bcrypt.dll, part of Windows since
// Vista), as nettle's on Linux.
#include <windows.h>
#include <bcrypt.h>

#include "frontends/headless/headless.hpp"

namespace retrace {

std::string sha256Hex(const uint8_t* data, size_t size) {
    unsigned char digest[32] = {};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool done = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
                BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    // BCryptHashData takes at most 4 GiB a call.
    while (done && size > 0) {
        const ULONG part = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        done = BCryptHashData(hash, const_cast<PUCHAR>(data), part, 0) == 0;
        data += part;
        size -= part;
    }
    done = done && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!done) return std::string(64, '?');
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    return out;
}

}  // namespace retrace

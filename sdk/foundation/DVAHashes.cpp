/*
 * Passes Base64 and MD5 on to the platform, but computes MurmurHash3 itself: four-byte blocks,
 * then the tail, then the length and a final mix.
 */
#include "sdk/foundation/DVAHashes.h"

#include "platform/foundation/Crypto.h"

namespace {

// Needs r from 1 to 31, since a shift by 32 is undefined.
constexpr std::uint32_t rotl32(std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// Each step is reversible, so different states stay different.
constexpr std::uint32_t fmix32(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

} // namespace

std::uint32_t DVAMurmurHash3(const void* bytes, std::uint32_t length, std::uint32_t seed) {
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    const std::uint32_t blocks = length / 4;
    constexpr std::uint32_t c1 = 0xcc9e2d51u;
    constexpr std::uint32_t c2 = 0x1b873593u;
    std::uint32_t h1 = seed;

    for (std::uint32_t i = 0; i < blocks; ++i) {
        const std::uint8_t* p = data + i * 4;
        // Assembled bytewise, so alignment and host byte order don't matter: 01 02 03 04 gives
        // 0x04030201.
        std::uint32_t k1 = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64u;
    }

    const std::uint8_t* tail = data + blocks * 4;
    std::uint32_t k1 = 0;
    // Length 7 leaves bytes 4 to 6, and case 3 falls through all three.
    switch (length & 3) {
    case 3: k1 ^= static_cast<std::uint32_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k1 ^= static_cast<std::uint32_t>(tail[1]) << 8; [[fallthrough]];
    case 1:
        k1 ^= tail[0];
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }

    // Zero tail bytes leave h1 unchanged; the length tells such inputs apart.
    h1 ^= length;
    return fmix32(h1);
}

std::string dva_base64EncodedString(std::string_view text) { return platform::base64Encode(text); }

platform::Data dva_MD5Data(const platform::Data& bytes) { return platform::md5(bytes); }

platform::Data dva_MD5Data(std::string_view text) { return platform::md5(text); }

std::string dva_MD5String(std::string_view text) { return platform::md5Hex(text); }

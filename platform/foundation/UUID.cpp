/*
 * Makes random 128-bit identifiers and converts them to and from 36-character hex text, taking the
 * 16 bytes in the same order both ways so that text and bytes round-trip.
 */
#include "platform/foundation/UUID.h"

#include "platform/foundation/Random.h"

namespace platform {

UUID::UUID() {
    Random::fill(bytes_.data(), bytes_.size());
    // Must follow the fill, which would overwrite these bits; 0xAB becomes 0x4B here, and 0xFF
    // becomes 0xBF below.
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40);  // version 4
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int high = nibble(text[i]);
        int low = i + 1 < text.size() ? nibble(text[i + 1]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        // 36 characters less 4 hyphens leave 32 digits, so `byte` never passes 15 here.
        bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    // The version and variant bits are not checked, so other versions parse too.
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Counts bytes, not characters: 4 bytes make 8 digits, putting the first hyphen at text
        // index 8.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[bytes_[i] >> 4];
        out += hex[bytes_[i] & 15];
    }
    return out;
}

} // namespace platform

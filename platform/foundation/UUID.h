#pragma once
// UUID: a 128-bit universally unique identifier (random, version 4).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class UUID {
public:
    // A new random identifier.
    UUID();
    explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
    // Reads "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" (either case); nullopt otherwise.
    static std::optional<UUID> fromString(std::string_view text);

    // The upper-case text form with hyphens.
    std::string uuidString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool operator==(const UUID&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace platform

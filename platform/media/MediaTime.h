#pragma once
// MediaTime: a rational time of the media clock (value / timescale seconds)
// with the platform's flags. A time is valid only with the valid flag and a
// timescale of at least 1; an indefinite duration (a live stream, or one not
// known yet) has the indefinite flag and no valid bit. Plain value type.
#include <cstdint>

namespace platform {

struct MediaTime {
    enum Flags : std::uint32_t {
        Valid = 1,
        HasBeenRounded = 2,
        PositiveInfinity = 4,
        NegativeInfinity = 8,
        Indefinite = 16,
    };

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;
    std::int64_t epoch = 0;

    // An all-zero time: invalid.
    static MediaTime invalid() { return {}; }
    static MediaTime indefinite() { return {0, 0, Indefinite, 0}; }
    static MediaTime make(std::int64_t value, std::int32_t timescale) { return {value, timescale, Valid, 0}; }
    // Seconds at the given timescale, rounded to the nearest unit.
    static MediaTime withSeconds(double seconds, std::int32_t timescale);

    bool isValid() const { return (flags & Valid) != 0 && timescale >= 1; }
    // NaN for an invalid time.
    double seconds() const;
    bool operator==(const MediaTime&) const = default;
};

} // namespace platform

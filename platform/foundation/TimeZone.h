#pragma once
// TimeZone: a named time zone (ICU's database), and the device's current one,
// which tests and settings may change.
#include "platform/foundation/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class TimeZone {
public:
    // nullopt for a name the time-zone database does not know. Accepts
    // region names ("Europe/Berlin"), "GMT"/"UTC" and offsets ("GMT+05:30").
    static std::optional<TimeZone> create(std::string_view identifier);
    static TimeZone gmt();

    // The device's time zone: the one last set, else the system's (TZ).
    static TimeZone current();
    // Changes the device's time zone; false (and no change) for an unknown name.
    static bool setCurrent(std::string_view identifier);
    // Back to the system's time zone.
    static void resetCurrent();

    const std::string& identifier() const { return identifier_; }
    // The offset from GMT at a moment, daylight saving included.
    int secondsFromGMT(Date date) const;

    bool operator==(const TimeZone& other) const { return identifier_ == other.identifier_; }

private:
    explicit TimeZone(std::string identifier) : identifier_(std::move(identifier)) {}
    std::string identifier_;
};

} // namespace platform

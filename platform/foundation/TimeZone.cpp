/*
 * Checks zone names with ICU and computes their offsets from GMT. A TimeZone holds just its
 * identifier, so each offset query opens a fresh ICU calendar for that name. A process-wide
 * override, guarded by a mutex, takes precedence over the system default in current(); create and
 * setCurrent put a name through the same check.
 */
#include "platform/foundation/TimeZone.h"

#include "platform/foundation/Text.h"

#include <memory>
#include <mutex>
#include <unicode/ucal.h>

namespace platform {

namespace {

std::mutex currentMutex;
std::optional<std::string> currentOverride;

std::string systemIdentifier() {
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = ucal_getDefaultTimeZone(buffer, 128, &status);
    if (U_FAILURE(status) || length <= 0) return "GMT";
    return fromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(length)));
}

bool isKnown(std::string_view identifier) {
    if (identifier.empty()) return false;
    std::u16string id = toUTF16(identifier);
    UChar canonical[128];
    UBool isSystem = false;
    UErrorCode status = U_ZERO_ERROR;
    // Success is all that counts here: the canonical name is dropped, so a TimeZone keeps the
    // spelling it was given.
    ucal_getCanonicalTimeZoneID(reinterpret_cast<const UChar*>(id.data()), static_cast<std::int32_t>(id.size()),
                                canonical, 128, &isSystem, &status);
    return U_SUCCESS(status);
}

} // namespace

std::optional<TimeZone> TimeZone::create(std::string_view identifier) {
    if (!isKnown(identifier)) return std::nullopt;
    return TimeZone(std::string(identifier));
}

TimeZone TimeZone::gmt() { return TimeZone("GMT"); }

TimeZone TimeZone::current() {
    {
        // The lock covers the test and the copy, and is released before ICU is asked for the
        // system zone.
        std::lock_guard lock(currentMutex);
        if (currentOverride) return TimeZone(*currentOverride);
    }
    return TimeZone(systemIdentifier());
}

bool TimeZone::setCurrent(std::string_view identifier) {
    if (!isKnown(identifier)) return false;
    std::lock_guard lock(currentMutex);
    currentOverride = std::string(identifier);
    return true;
}

void TimeZone::resetCurrent() {
    std::lock_guard lock(currentMutex);
    currentOverride.reset();
}

int TimeZone::secondsFromGMT(Date date) const {
    std::u16string id = toUTF16(identifier_);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCalendar, decltype(&ucal_close)> calendar(
        ucal_open(reinterpret_cast<const UChar*>(id.data()), static_cast<std::int32_t>(id.size()), "en_US@calendar=gregorian",
                  UCAL_GREGORIAN, &status),
        ucal_close);
    if (U_FAILURE(status)) return 0;
    ucal_setMillis(calendar.get(), date.secondsSince1970 * 1000.0, &status);
    // Both offsets are in milliseconds: 3600000 for the zone and 3600000 for daylight saving make
    // 7200 seconds. One check at the end is enough, because ICU calls do nothing once status holds
    // a failure.
    std::int32_t zone = ucal_get(calendar.get(), UCAL_ZONE_OFFSET, &status);
    std::int32_t dst = ucal_get(calendar.get(), UCAL_DST_OFFSET, &status);
    return U_SUCCESS(status) ? (zone + dst) / 1000 : 0;
}

} // namespace platform

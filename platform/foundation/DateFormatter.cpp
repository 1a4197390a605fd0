/*
 * Formats and parses dates through ICU, and converts HTTP dates and Gregorian calendar fields to
 * moments in time. Setters only store settings; the ICU formatter is built on the next format or
 * parse call and kept until the effective settings differ. One mutex guards both the settings and
 * that cached formatter, and it stays locked while ICU uses the formatter. The HTTP functions are
 * built on shared formatters with a fixed locale and GMT, while the calendar function opens an ICU
 * calendar of its own for each call.
 */
#include "platform/foundation/DateFormatter.h"

#include "platform/foundation/Text.h"

#include <cmath>
#include <unicode/ucal.h>
#include <unicode/udat.h>

namespace platform {

struct DateFormatter::State {
    std::string format;
    std::optional<Locale> locale;
    std::optional<TimeZone> timeZone;
    std::optional<std::string> calendar;
    bool lenient = false;
};

// Owns one ICU formatter together with the settings text it was built from, so that a stale one
// can be recognised.
struct DateFormatter::Compiled {
    std::string key;  // the settings it was made for
    UDateFormat* format = nullptr;
    ~Compiled() {
        if (format) udat_close(format);
    }
};

DateFormatter::DateFormatter() : state_(std::make_unique<State>()) {}

DateFormatter::DateFormatter(std::string dateFormat, std::optional<Locale> locale, std::optional<TimeZone> timeZone)
    : DateFormatter() {
    state_->format = std::move(dateFormat);
    state_->locale = std::move(locale);
    state_->timeZone = std::move(timeZone);
}

// Defined here because State and Compiled are incomplete types in the header, and unique_ptr needs
// them complete to delete them.
DateFormatter::~DateFormatter() = default;

std::string DateFormatter::dateFormat() const {
    std::lock_guard lock(mutex_);
    return state_->format;
}
void DateFormatter::setDateFormat(std::string format) {
    std::lock_guard lock(mutex_);
    state_->format = std::move(format);
}
std::optional<Locale> DateFormatter::locale() const {
    std::lock_guard lock(mutex_);
    return state_->locale;
}
void DateFormatter::setLocale(std::optional<Locale> locale) {
    std::lock_guard lock(mutex_);
    state_->locale = std::move(locale);
}
std::optional<TimeZone> DateFormatter::timeZone() const {
    std::lock_guard lock(mutex_);
    return state_->timeZone;
}
void DateFormatter::setTimeZone(std::optional<TimeZone> timeZone) {
    std::lock_guard lock(mutex_);
    state_->timeZone = std::move(timeZone);
}
void DateFormatter::setCalendarIdentifier(std::optional<std::string> calendar) {
    std::lock_guard lock(mutex_);
    state_->calendar = std::move(calendar);
}
void DateFormatter::setLenient(bool lenient) {
    std::lock_guard lock(mutex_);
    state_->lenient = lenient;
}

// Returns the cached formatter if its key still matches, otherwise builds a new one. The caller
// must hold mutex_ for as long as it uses the result, since a later call may replace and close it.
// Returns null if ICU rejects the settings; the earlier formatter then stays cached under its own
// key.
DateFormatter::Compiled* DateFormatter::compiled() const {
    std::string locale = (state_->locale ? *state_->locale : Locale::current()).identifier();
    // ICU locale keywords start with '@' and are separated by ';': "en_US" becomes
    // "en_US@calendar=gregorian", while an identifier that already has keywords gets
    // ";calendar=gregorian".
    if (state_->calendar) locale += (locale.find('@') == std::string::npos ? "@calendar=" : ";calendar=") + *state_->calendar;
    std::string zone = (state_->timeZone ? *state_->timeZone : TimeZone::current()).identifier();
    // Current locale and zone are resolved on each call and enter the key, so a change on the
    // device leads to a new formatter. Leniency belongs here too, because it is set on the ICU
    // object.
    std::string key = locale + '\n' + zone + '\n' + state_->format + '\n' + (state_->lenient ? "1" : "0");
    if (compiled_ && compiled_->key == key) return compiled_.get();

    auto made = std::make_unique<Compiled>();
    made->key = key;
    std::u16string zoneId = toUTF16(zone);
    std::u16string pattern = toUTF16(state_->format);
    UErrorCode status = U_ZERO_ERROR;
    // UDAT_PATTERN in both style arguments tells ICU to use the pattern instead of a predefined
    // style.
    made->format = udat_open(UDAT_PATTERN, UDAT_PATTERN, locale.c_str(), reinterpret_cast<const UChar*>(zoneId.data()),
                             static_cast<std::int32_t>(zoneId.size()), reinterpret_cast<const UChar*>(pattern.data()),
                             static_cast<std::int32_t>(pattern.size()), &status);
    if (U_FAILURE(status) || !made->format) return nullptr;
    udat_setLenient(made->format, state_->lenient);
    compiled_ = std::move(made);
    return compiled_.get();
}

std::string DateFormatter::stringFromDate(Date date) const {
    std::lock_guard lock(mutex_);
    Compiled* c = compiled();
    if (!c || !std::isfinite(date.secondsSince1970)) return {};
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    // ICU counts milliseconds: 1.5 seconds is passed as 1500. On overflow the return value is the
    // full length needed.
    std::int32_t length = udat_format(c->format, date.secondsSince1970 * 1000.0, buffer, 256, nullptr, &status);
    std::u16string text;
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        text.resize(static_cast<std::size_t>(length));
        // ICU functions do nothing when entered with a failure status, so the overflow must be
        // cleared before the second attempt.
        status = U_ZERO_ERROR;
        udat_format(c->format, date.secondsSince1970 * 1000.0, reinterpret_cast<UChar*>(text.data()), length, nullptr,
                    &status);
    } else {
        // The length is used rather than a terminator, as ICU writes none when the text exactly
        // fills the buffer.
        text.assign(reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(length > 0 ? length : 0));
    }
    if (U_FAILURE(status)) return {};
    return fromUTF16(text);
}

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const {
    if (!isValidUTF8(text)) return std::nullopt;
    std::u16string input = toUTF16(text);
    std::lock_guard lock(mutex_);
    Compiled* c = compiled();
    if (!c || input.empty()) return std::nullopt;
    std::int32_t position = 0;
    UErrorCode status = U_ZERO_ERROR;
    UDate millis = udat_parse(c->format, reinterpret_cast<const UChar*>(input.data()),
                              static_cast<std::int32_t>(input.size()), &position, &status);
    // ICU stops where the pattern ends and reports success, so trailing text shows only in the
    // position: "20240101x" with "yyyyMMdd" stops at 8 of 9 and is refused.
    if (U_FAILURE(status) || position != static_cast<std::int32_t>(input.size())) return std::nullopt;
    return Date{millis / 1000.0};
}

namespace {

// The formatters are created on the first call and shared by all threads; their own mutexes
// serialise use.
const DateFormatter& httpFormatter(int index) {
    static const DateFormatter rfc1123("EEE, dd MMM yyyy HH:mm:ss z", Locale::create("en_US"), TimeZone::gmt());
    static const DateFormatter asctime("EEE MMM d HH:mm:ss yyyy", Locale::create("en_US"), TimeZone::gmt());
    static const DateFormatter rfc850("EEEE, dd-MMM-yy HH:mm:ss z", Locale::create("en_US"), TimeZone::gmt());
    return index == 0 ? rfc1123 : index == 1 ? asctime : rfc850;
}

} // namespace

std::optional<Date> dateFromHTTPDateString(std::string_view text) {
    for (int i = 0; i < 3; ++i) {
        if (auto date = httpFormatter(i).dateFromString(text)) return date;
    }
    return std::nullopt;
}

std::string httpDateString(Date date) {
    // GMT is quoted so that it is copied literally; the formatter's zone makes the clock fields
    // agree with it.
    static const DateFormatter formatter("EEE, dd MMM yyyy HH:mm:ss 'GMT'", Locale::create("en_US_POSIX"),
                                         TimeZone::gmt());
    return formatter.stringFromDate(date);
}

Date dateFromGregorianComponents(int year, int month, int day, int hour, int minute, int second,
                                 const TimeZone& timeZone) {
    std::u16string zone = toUTF16(timeZone.identifier());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCalendar, decltype(&ucal_close)> calendar(
        ucal_open(reinterpret_cast<const UChar*>(zone.data()), static_cast<std::int32_t>(zone.size()),
                  "en_US@calendar=gregorian", UCAL_GREGORIAN, &status),
        ucal_close);
    if (U_FAILURE(status)) return {};
    // Lenient mode makes out-of-range fields carry over instead of failing.
    ucal_setAttribute(calendar.get(), UCAL_LENIENT, 1);
    // A new calendar holds the current time. Clearing it removes the milliseconds, which
    // ucal_setDateTime does not set.
    ucal_clear(calendar.get());
    // A pure Gregorian calendar, without the switch to the Julian one in 1582.
    ucal_setGregorianChange(calendar.get(), -8.64e15, &status);
    // ICU months count from zero: month 13 is passed as 12 and carries into January of the next
    // year.
    ucal_setDateTime(calendar.get(), year, month - 1, day, hour, minute, second, &status);
    UDate millis = ucal_getMillis(calendar.get(), &status);
    return U_SUCCESS(status) ? Date{millis / 1000.0} : Date{};
}

} // namespace platform

#pragma once
// DateFormatter: formats and parses dates with a fixed pattern ("yyyyMMdd",
// "EEE, dd MMM yyyy HH:mm:ss z") through ICU. Without a locale or time zone
// of its own it uses the device's current ones at the time of each call.
// Parsing is strict and must consume the whole text. Safe to share between
// threads.
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class DateFormatter {
public:
    DateFormatter();
    explicit DateFormatter(std::string dateFormat, std::optional<Locale> locale = std::nullopt,
                           std::optional<TimeZone> timeZone = std::nullopt);
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    std::string dateFormat() const;
    void setDateFormat(std::string format);
    std::optional<Locale> locale() const;
    void setLocale(std::optional<Locale> locale);
    std::optional<TimeZone> timeZone() const;
    void setTimeZone(std::optional<TimeZone> timeZone);
    // A calendar such as "gregorian"; none means the locale's own calendar.
    void setCalendarIdentifier(std::optional<std::string> calendar);
    // Lenient parsing accepts out-of-range fields and loose text; off by default.
    void setLenient(bool lenient);

    std::string stringFromDate(Date date) const;
    std::optional<Date> dateFromString(std::string_view text) const;

private:
    struct State;
    struct Compiled;
    // Under mutex_: the ICU formatter for the current settings.
    Compiled* compiled() const;

    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
    mutable std::unique_ptr<Compiled> compiled_;
};

// HTTP dates, read in the three forms HTTP allows whatever the device's
// locale: RFC 1123 ("Sun, 06 Nov 1994 08:49:37 GMT"), ANSI C asctime
// ("Sun Nov  6 08:49:37 1994") and RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT").
std::optional<Date> dateFromHTTPDateString(std::string_view text);
// The RFC 1123 form.
std::string httpDateString(Date date);

// The moment of a Gregorian calendar date and time in a time zone. Out-of-range
// fields carry over (month 13 is January of the next year).
Date dateFromGregorianComponents(int year, int month, int day, int hour, int minute, int second,
                                 const TimeZone& timeZone);

} // namespace platform

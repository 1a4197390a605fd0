#include "sdk/net/DVAHeaderParser.h"

#include "platform/dispatch/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <mutex>

namespace {

double now() { return platform::Clock::current()->wall(); }

// The decimal integer at the start of the text (optional sign), saturated;
// nullopt when no digit follows.
std::optional<std::int64_t> scanInteger(std::string_view text) {
    // Reads a prefix only: "60, public" gives 60, while an empty text or a lone sign gives
    // nullopt.
    std::size_t index = 0;
    bool negative = false;
    if (index < text.size() && (text[index] == '+' || text[index] == '-')) negative = text[index++] == '-';
    std::size_t digitsStart = index;
    std::int64_t value = 0;
    bool saturated = false;
    for (; index < text.size() && text[index] >= '0' && text[index] <= '9'; ++index) {
        int digit = text[index] - '0';
        // Tests before multiplying, so the signed value never overflows. With 922337203685477580
        // read so far, a 7 still fits and gives the 64-bit maximum, but an 8 saturates.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) saturated = true;
        if (!saturated) value = value * 10 + digit;
    }
    if (index == digitsStart) return std::nullopt;
    if (saturated) return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return negative ? -value : value;
}

} // namespace

std::optional<platform::Date> dva_dateFromHttpDateString(std::string_view text) {
    static std::once_flag once;
    static std::array<std::unique_ptr<platform::DateFormatter>, 3> formatters;
    // The formatters are built once, on first use, and kept for later calls.
    std::call_once(once, [] {
        const char* formats[] = {"EEE, dd MMM yyyy HH:mm:ss z", "EEE MMM d HH:mm:ss yyyy", "EEEE, dd-MMM-yy HH:mm:ss z"};
        for (std::size_t i = 0; i < formatters.size(); ++i) {
            formatters[i] = std::make_unique<platform::DateFormatter>(
                formats[i], platform::Locale::create("en_US"), platform::TimeZone::gmt());
        }
    });
    // The first format that parses wins; a text that fits none gives nullopt.
    for (const auto& formatter : formatters) {
        if (auto date = formatter->dateFromString(text)) return date;
    }
    return std::nullopt;
}

std::optional<platform::Date> dva_expirationDate(const platform::HTTPURLResponse& response) {
    return dva_expirationDate(response.allHeaderFields());
}

std::optional<platform::Date> dva_expirationDate(const platform::HTTPHeaderFields& headers) {
    if (headers.value("Pragma") == "no-cache") return std::nullopt;

    // Without a readable "Date" the device's clock stands in for the server's.
    double reference = now();
    // An unreadable "Date" is treated like a missing one, leaving the device's time as the
    // reference.
    if (auto dateText = headers.value("Date")) {
        if (auto date = dva_dateFromHttpDateString(*dateText)) reference = date->secondsSince1970;
    }

    if (auto cacheControl = headers.value("Cache-Control")) {
        if (cacheControl->find("no-store") != std::string::npos) return std::nullopt;
        constexpr std::string_view kMaxAge = "max-age=";
        std::size_t at = cacheControl->find(kMaxAge);
        if (at != std::string::npos) {
            if (auto seconds = scanInteger(std::string_view(*cacheControl).substr(at + kMaxAge.size()))) {
                // Zero or a negative lifetime ends the matter here, and "Expires" is not
                // consulted. A max-age without a readable number falls through to "Expires"
                // instead.
                if (*seconds < 1) return std::nullopt;
                // The lifetime counts from the server's date, but never from a
                // date still ahead of the device's clock (a clock set back):
                // that would keep the response long past its lifetime.
                return platform::Date{std::min(reference, now()) + static_cast<double>(*seconds)};
            }
        }
    }

    if (auto expiresText = headers.value("Expires")) {
        // Only the distance between the two server times is used: "Date" 5000 and "Expires" 5600
        // with the clock at 1000 give 1600. An "Expires" equal to or before the reference gives
        // nullopt.
        if (auto expires = dva_dateFromHttpDateString(*expiresText); expires && expires->secondsSince1970 > reference)
            return platform::Date{now() + (expires->secondsSince1970 - reference)};
    }
    return std::nullopt;
}

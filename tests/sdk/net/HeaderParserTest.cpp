/*
 * Checks how response headers become an expiry date, how HTTP date strings are read, and how a
 * request is built from a URL, body, headers and type. The expiry cases run from a table under a
 * manual clock, so "now" is a fixed number and results can be compared exactly. The request tests
 * read back the method, body and header fields, with the user agent coming from the shared device
 * object.
 */
#include "platform/foundation/DateFormatter.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/net/DVAHeaderParser.h"
#include "sdk/net/DVANSURLRequestUtilities.h"

#include <gtest/gtest.h>

namespace {

using platform::HTTPHeaderFields;

// 2026-01-01 00:00:00 GMT is the manual clock's start.
constexpr double kNow = 1767225600.0;
// Lies 767225600 seconds before kNow, so an expected value shows at once which of the two clocks
// the result was counted from.
constexpr double kServerDate = 1000000000.0;  // 2001-09-09 01:46:40 GMT: a server clock far behind

struct ExpiryCase {
    const char* name;
    HTTPHeaderFields headers;
    // Empty when the headers give the response no usable lifetime.
    std::optional<double> expected;  // seconds since 1970
};

TEST(HeaderParserTest, ExpirationDateFollowsPragmaCacheControlAndExpires) {
    // Must be in place before the parser asks for the current time, and holds for every case
    // below.
    platform::testing::ManualClockScope clock(kNow);
    const std::string date = platform::httpDateString({kServerDate});
    const std::string dateHourLater = platform::httpDateString({kServerDate + 3600});
    const std::string nowPlusHour = platform::httpDateString({kNow + 3600});
    const std::string dayAhead = platform::httpDateString({kNow + 86400});  // the device's clock set back a day
    // The oversized max-age is clamped to the largest signed 64-bit value; were it to wrap to a
    // negative number, it would be treated like max-age=-5 and give no date.
    const ExpiryCase cases[] = {
        {"max-age with Date counts from Date", {{"Cache-Control", "private, max-age=300"}, {"Date", date}}, kServerDate + 300},
        {"max-age without Date counts from now", {{"Cache-Control", "max-age=300"}}, kNow + 300},
        {"max-age with a Date ahead of the device's clock counts from now",
         {{"Cache-Control", "max-age=300"}, {"Date", dayAhead}}, kNow + 300},
        {"max-age=0 ignores Expires", {{"Cache-Control", "max-age=0"}, {"Expires", nowPlusHour}}, std::nullopt},
        {"negative max-age", {{"Cache-Control", "max-age=-5"}}, std::nullopt},
        {"max-age followed by letters falls through to Expires",
         {{"Cache-Control", "max-age=abc"}, {"Date", date}, {"Expires", dateHourLater}}, kNow + 3600},
        {"no-store", {{"Cache-Control", "public, no-store, max-age=300"}}, std::nullopt},
        {"no-cache alone goes on to Expires", {{"Cache-Control", "no-cache"}, {"Expires", nowPlusHour}}, kNow + 3600},
        {"Pragma no-cache wins", {{"Pragma", "no-cache"}, {"Cache-Control", "max-age=300"}}, std::nullopt},
        {"Pragma in other case does not match", {{"Pragma", "No-Cache"}, {"Cache-Control", "max-age=300"}}, kNow + 300},
        {"Expires equal to Date", {{"Date", date}, {"Expires", date}}, std::nullopt},
        {"Expires an hour after a skewed Date", {{"Date", date}, {"Expires", dateHourLater}}, kNow + 3600},
        {"Expires in the asctime form", {{"Date", date}, {"Expires", "Sun Sep  9 02:46:40 2001"}}, kNow + 3600},
        {"Expires in the RFC 850 form", {{"Date", date}, {"Expires", "Sunday, 09-Sep-01 02:46:40 GMT"}}, kNow + 3600},
        {"Expires not a date", {{"Expires", "0"}}, std::nullopt},
        {"no cache headers at all", {{"Content-Type", "text/html"}}, std::nullopt},
        {"absurd max-age saturates", {{"Cache-Control", "max-age=99999999999999999999999"}},
         kNow + 9223372036854775807.0},
        {"header names in any case", {{"cache-control", "max-age=60"}}, kNow + 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = platform::HTTPURLResponse::create(platform::URL::create("https://ads.example/x"), 200,
                                                          "HTTP/1.1", c.headers);
        std::optional<platform::Date> expiration = dva_expirationDate(*response);
        // Both sides must agree on having a value before either is dereferenced; a mismatch ends
        // the test, leaving the later cases unrun.
        ASSERT_EQ(expiration.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_DOUBLE_EQ(expiration->secondsSince1970, *c.expected);
        }
    }
}

TEST(HeaderParserTest, HttpDatesInTheThreeForms) {
    const double expected = 784111777.0;  // Sun, 06 Nov 1994 08:49:37 GMT
    // The second form has no zone and is read as GMT, with a space padding the one-digit day; the
    // third has a two-digit year, where 94 must become 1994.
    for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "Sunday, 06-Nov-94 08:49:37 GMT"}) {
        SCOPED_TRACE(text);
        auto date = dva_dateFromHttpDateString(text);
        ASSERT_TRUE(date);
        EXPECT_DOUBLE_EQ(date->secondsSince1970, expected);
    }
    // Text that isn't a date gives an empty result, not the 1970 epoch.
    EXPECT_FALSE(dva_dateFromHttpDateString("yesterday"));
    EXPECT_FALSE(dva_dateFromHttpDateString(""));
}

TEST(RequestBuilderTest, PostCarriesBodyLengthTypeAndTheSDKUserAgent) {
    // Set on the process-wide device before building, since the request takes its user agent from
    // there.
    DVADevice::sharedInstance()->setUserAgentString("KestraneSDK/1.0");
    platform::Data body{'a', 'b', 'c', 'd'};
    auto request = dva_requestForURL(platform::URL::create("https://ads.example/post"), body,
                                     HTTPHeaderFields{{"User-Agent", "Other"}, {"X-Extra", "1"}}, "application/json");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->HTTPMethod(), "POST");
    EXPECT_EQ(request->HTTPBody(), body);
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Length"), "4");
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), "application/json");
    // The SDK's value replaces the caller's "Other", while the unrelated X-Extra field passes
    // through.
    EXPECT_EQ(request->valueForHTTPHeaderField("User-Agent"), "KestraneSDK/1.0");
    EXPECT_EQ(request->valueForHTTPHeaderField("X-Extra"), "1");
}

TEST(RequestBuilderTest, DataWithoutTypeOrTypeWithoutDataStaysAGet) {
    auto url = platform::URL::create("https://ads.example/get");
    // A POST needs both a body and a type. The first request has only the body, which is dropped,
    // and the second only the type.
    for (auto request : {dva_requestForURL(url, platform::Data{'x'}, std::nullopt, std::nullopt),
                         dva_requestForURL(url, std::nullopt, std::nullopt, "text/plain")}) {
        ASSERT_TRUE(request);
        EXPECT_EQ(request->HTTPMethod(), "GET");
        EXPECT_FALSE(request->HTTPBody());
        EXPECT_FALSE(request->valueForHTTPHeaderField("Content-Length"));
    }
    // Without a URL there is no request at all.
    EXPECT_FALSE(dva_requestForURL(nullptr, std::nullopt, std::nullopt, std::nullopt));
}

} // namespace

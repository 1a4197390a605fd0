/*
 * Checks HTTP dates, pattern-based formatting, time zones and locale codes against fixed instants.
 * Device settings are process-wide, so DeviceSettings sets them for one scope and resets them on
 * the way out. HTTP dates must ignore those settings, while a DateFormatter without a locale or
 * zone of its own must follow them at every call.
 */
#include "platform/foundation/DateFormatter.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace platform;

namespace {

// Sets the device's locale and time zone for one test.
struct DeviceSettings {
    DeviceSettings(const char* locale, const char* zone) {
        Locale::setCurrent(locale);
        // A constructor cannot use ASSERT_TRUE, which returns from the function with a value, so a
        // bad zone is recorded and the test goes on.
        EXPECT_TRUE(TimeZone::setCurrent(zone));
    }
    // Goes back to the defaults, not to the settings found on entry, so these scopes should not be
    // nested.
    ~DeviceSettings() {
        Locale::resetCurrent();
        TimeZone::resetCurrent();
    }
};

constexpr double kNov6_1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

} // namespace

TEST(HTTPDate, ParsesTheThreeFormsUnderAnyDeviceLocale) {
    for (auto [locale, zone] : {std::pair{"de_DE", "Europe/Berlin"}, {"ja_JP", "Asia/Tokyo"}, {"ar_EG", "Africa/Cairo"},
                                {"en_US", "America/Los_Angeles"}}) {
        DeviceSettings settings(locale, zone);
        // The optional keeps a refusal apart from the epoch, whose value 0.0 is a valid date. In
        // the offset row, 09:49:37 at GMT+01:00 is 08:49:37 GMT, and the form without a zone is
        // read as GMT.
        const std::pair<const char*, std::optional<double>> cases[] = {
            {"Sun, 06 Nov 1994 08:49:37 GMT", kNov6_1994},
            {"Sun Nov  6 08:49:37 1994", kNov6_1994},
            {"Sun Nov 6 08:49:37 1994", kNov6_1994},
            {"Sunday, 06-Nov-94 08:49:37 GMT", kNov6_1994},
            {"Sun, 06 Nov 1994 09:49:37 GMT+01:00", kNov6_1994},
            {"Thu, 01 Jan 1970 00:00:00 GMT", 0.0},
            {"So, 06 Nov. 1994 08:49:37 GMT", std::nullopt},  // German names are not HTTP
            {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
            {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
            {"1994-11-06T08:49:37Z", std::nullopt},
            {"", std::nullopt},
            {"\xff\xfe", std::nullopt},
        };
        for (auto [text, expected] : cases) {
            auto date = dateFromHTTPDateString(text);
            // Must stop here on a mismatch, because date is dereferenced below.
            ASSERT_EQ(date.has_value(), expected.has_value()) << text << " in " << locale;
            if (expected) {
                EXPECT_EQ(date->secondsSince1970, *expected) << text << " in " << locale;
            }
        }
        EXPECT_EQ(httpDateString(Date{kNov6_1994}), "Sun, 06 Nov 1994 08:49:37 GMT");
    }
}

TEST(DateFormatter, UsesTheDeviceTimeZoneAndLocale) {
    // Neither locale nor zone is set, and the same object is used under three device settings in
    // turn.
    DateFormatter formatter;
    formatter.setDateFormat("yyyyMMdd");
    formatter.setCalendarIdentifier("gregorian");
    Date lateEvening{kNov6_1994 + 15 * 3600};  // 23:49 GMT
    {
        DeviceSettings settings("en_US", "GMT");
        EXPECT_EQ(formatter.stringFromDate(lateEvening), "19941106");
    }
    {
        DeviceSettings settings("de_DE", "Europe/Berlin");
        // Berlin is one hour ahead, so 23:49 GMT is already 00:49 on the 7th.
        EXPECT_EQ(formatter.stringFromDate(lateEvening), "19941107");
        auto parsed = formatter.dateFromString("19941107");
        ASSERT_TRUE(parsed);
        // A pattern without a time gives midnight in the device's zone, here 23:00 GMT on the 6th.
        EXPECT_EQ(parsed->secondsSince1970, dateFromGregorianComponents(1994, 11, 7, 0, 0, 0, TimeZone::current()).secondsSince1970);
        EXPECT_FALSE(formatter.dateFromString("1994117"));
        // Month 13 and day 32 are refused, not carried over.
        EXPECT_FALSE(formatter.dateFromString("19941332"));
        EXPECT_FALSE(formatter.dateFromString("abc"));
    }
    {
        // A locale whose own calendar is not Gregorian still gets Gregorian years.
        DeviceSettings settings("th_TH", "Asia/Bangkok");
        // Bangkok is seven hours ahead, hence the 7th; the Buddhist calendar would print the year
        // 2537.
        EXPECT_EQ(formatter.stringFromDate(lateEvening), "19941107");
    }
}

TEST(DateFormatter, GregorianComponentsAndTimeZones) {
    auto berlin = TimeZone::create("Europe/Berlin");
    ASSERT_TRUE(berlin);
    EXPECT_EQ(berlin->secondsFromGMT(Date{kNov6_1994}), 3600);
    // 120 days earlier is 9 July, so one zone gives two offsets depending on the date.
    EXPECT_EQ(berlin->secondsFromGMT(Date{kNov6_1994 - 120 * 86400}), 7200);  // summer time
    EXPECT_EQ(dateFromGregorianComponents(1970, 1, 1, 0, 0, 0, TimeZone::gmt()).secondsSince1970, 0);
    // Midnight in Berlin comes an hour before midnight GMT.
    EXPECT_EQ(dateFromGregorianComponents(1970, 1, 1, 0, 0, 0, *berlin).secondsSince1970, -3600);
    // Unlike parsed text, components do carry over: month 13 of 1969 is January 1970.
    EXPECT_EQ(dateFromGregorianComponents(1969, 13, 1, 0, 0, 0, TimeZone::gmt()).secondsSince1970, 0);
    EXPECT_FALSE(TimeZone::create("Mars/Olympus"));
    EXPECT_FALSE(TimeZone::setCurrent("Nowhere"));
    EXPECT_TRUE(TimeZone::create("GMT+05:30"));
    EXPECT_EQ(Locale::create("pt_BR").languageCode(), "pt");
    EXPECT_EQ(Locale::create("pt_BR").countryCode(), "BR");
    EXPECT_EQ(Locale::create("pt").countryCode(), std::nullopt);
}

TEST(DateFormatter, OneFormatterServesManyThreads) {
    DateFormatter formatter("yyyyMMdd HH:mm:ss", Locale::create("en_US"), TimeZone::gmt());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop changes it while the thread runs; the rest is shared by
        // reference and outlives the threads through the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // Each thread has its own day and each pass its own second, so a result mixed up
                // between threads cannot match.
                Date date{kNov6_1994 + t * 86400.0 + i};
                auto text = formatter.stringFromDate(date);
                auto back = formatter.dateFromString(text);
                if (!back || back->secondsSince1970 != date.secondsSince1970) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

/*
 * Checks the awake-time counter, the device and server clocks, and the two kinds of session that
 * build on time or randomness. Most tests install a manual clock and step it by hand, so the
 * expected times are exact and nothing sleeps. The millisecond counter keeps state for the whole
 * process, so its tests run in freshly started children and report through the exit code. The
 * time-out tests pass their input through the user defaults, which outlive a single case, so each
 * case sets or removes every key it depends on.
 */
#include "sdk/foundation/DVAAbsoluteTime.h"
#include "sdk/foundation/DVASession.h"
#include "sdk/foundation/DVATime.h"

#include "platform/foundation/Locale.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace std::chrono_literals;
using platform::testing::ManualClockScope;

namespace {

// Death tests re-run the test binary for the one test, so the child starts
// with none of the process-wide clocks set.
class FreshProcess : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} // namespace

// The counter starts at 1 with its first reading, whatever the clock shows, so a reading of 0 does
// not occur here.
TEST_F(FreshProcess, FirstMillisecondReadingIsOne) {
    EXPECT_EXIT(
        {
            std::uint64_t first = DVAAbsoluteAwakeTimeInMilliseconds();
            std::_Exit(first == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The readings go 1, then 2 after 1 ms, then 1502 after another 1500 ms. A further 0.9 ms leaves
// 1502, as only whole milliseconds count. Each mismatch adds one to the exit code, so a failure
// tells how many of the checks went wrong.
TEST_F(FreshProcess, MillisecondsFollowTheMonotonicClock) {
    EXPECT_EXIT(
        {
            ManualClockScope clock;
            int failures = 0;
            failures += DVAAbsoluteTime::absoluteAwakeTimeInMilliseconds() != platform::Value(1);
            clock.advance(0.001s);
            failures += DVAAbsoluteAwakeTimeInMilliseconds() != 2;
            clock.advance(1.5s);
            failures += DVAAbsoluteAwakeTimeInMilliseconds() != 1502;
            clock.advance(0.0009s);  // a partial millisecond does not count yet
            failures += DVAAbsoluteAwakeTimeInMilliseconds() != 1502;
            failures += DVATime::sharedInstance()->cumulativeAwakeTimeInterval() != 1.502;
            clock.clock().setWall(0);  // the wall clock does not move it
            failures += DVAAbsoluteAwakeTimeInMilliseconds() != 1502;
            std::_Exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

// The counter has already started on the program's clock when the manual one takes over, so its
// absolute value is unknown. Only the difference is checked: 0.15 s gives 150. After the scope
// ends the counter must still give a reading other than 0.
TEST_F(FreshProcess, AClockInstalledAfterAReadingCountsItsOwnSteps) {
    EXPECT_EXIT(
        {
            DVAAbsoluteAwakeTimeInMilliseconds();  // on the program's clock
            int failures = 0;
            {
                ManualClockScope clock;
                const std::uint64_t first = DVAAbsoluteAwakeTimeInMilliseconds();
                clock.advance(0.15s);
                failures += DVAAbsoluteAwakeTimeInMilliseconds() - first != 150;
            }
            failures += DVAAbsoluteAwakeTimeInMilliseconds() == 0;
            std::_Exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

// The time since boot is the wall time less a boot time that is itself a wall time. It begins at
// 500 s, becomes 510 after 10 s, and jumps to 610 when the wall clock is set 100 s ahead although
// no time has passed.
TEST(DVATime, TimeSinceBootFollowsTheWallClock) {
    ManualClockScope clock;  // 500 s since boot
    auto time = DVATime::create();
    EXPECT_DOUBLE_EQ(time->timeIntervalSinceBoot(), 500.0);
    clock.advance(10s);
    EXPECT_DOUBLE_EQ(time->timeIntervalSinceBoot(), 510.0);
    // Setting the device's clock moves it, as the boot time is a wall time.
    clock.clock().setWall(clock.clock().wall() + 100);
    EXPECT_DOUBLE_EQ(time->timeIntervalSinceBoot(), 610.0);
}

// The first server time is paired with the device's clock and runs on from there: 1700000000
// becomes 1700000030 after 30 s, despite the second value set in between. Until a time is learnt
// the call returns false and leaves the output alone. A null output gives false both before and
// after.
TEST(DVATime, ServerTimeIsLearntOnceAndRunsOnWithTheDevice) {
    ManualClockScope clock;
    auto time = DVATime::create();
    double server = -1;
    EXPECT_FALSE(time->getServerTimeIntervalSince1970(&server));
    EXPECT_EQ(server, -1);  // untouched
    EXPECT_FALSE(time->getServerTimeIntervalSince1970(nullptr));

    time->setServerTimeIntervalSince1970(1700000000.0);
    ASSERT_TRUE(time->getServerTimeIntervalSince1970(&server));
    EXPECT_DOUBLE_EQ(server, 1700000000.0);
    clock.advance(30s);
    time->setServerTimeIntervalSince1970(1800000000.0);  // ignored: only the first counts
    ASSERT_TRUE(time->getServerTimeIntervalSince1970(&server));
    EXPECT_DOUBLE_EQ(server, 1700000030.0);
    EXPECT_FALSE(time->getServerTimeIntervalSince1970(nullptr));
}

// HTTP dates use English names whatever the device's language. The German settings would break a
// parser that follows the current locale or time zone, and "So" for Sunday must not be accepted.
// The three valid forms name the same moment and give the same number.
TEST(DVATime, ServerTimeFromTheDateHeaderOnANonEnglishDevice) {
    platform::Locale::setCurrent("de_DE");
    platform::TimeZone::setCurrent("Europe/Berlin");
    struct Case {
        const char* name;
        platform::Value date;
        // Zero serves as the mark for no time, which suits the epoch row too: its date is well
        // formed, but a time of 0 is not accepted.
        double expected;  // 0: not learnt
    } cases[] = {
        {"RFC 1123", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"RFC 850", "Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"asctime", "Sun Nov  6 08:49:37 1994", 784111777},
        {"a German day name", "So, 06 Nov 1994 08:49:37 GMT", 0},
        {"no time", "06 Nov 1994", 0},
        {"day out of range", "Sun, 32 Nov 1994 08:49:37 GMT", 0},
        {"empty", "", 0},
        {"not text", 784111777, 0},
        {"the epoch", "Thu, 01 Jan 1970 00:00:00 GMT", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClockScope clock;
        // A new object for each row, since an object keeps the first time it learns and would
        // ignore the later rows.
        auto time = DVATime::create();
        time->setServerTimeFromResponseHeaders(platform::Dictionary{{"date", c.date}});
        double server = 0;
        EXPECT_EQ(time->getServerTimeIntervalSince1970(&server), c.expected != 0);
        EXPECT_DOUBLE_EQ(server, c.expected);
    }
    // Both settings apply beyond this test's own objects, so they are put back at its end.
    platform::Locale::resetCurrent();
    platform::TimeZone::resetCurrent();
}

// "Date" with a capital is not found and "garbage" does not parse, and neither uses up the one
// chance to learn the time. The third header is learnt as 784111777, five seconds pass, and the
// fourth is ignored, which leaves 784111782.
TEST(DVATime, OnlyTheFirstUsableDateHeaderCounts) {
    ManualClockScope clock;
    auto time = DVATime::create();
    time->setServerTimeFromResponseHeaders(platform::Dictionary{{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}});
    time->setServerTimeFromResponseHeaders(platform::Dictionary{{"date", "garbage"}});
    double server = 0;
    EXPECT_FALSE(time->getServerTimeIntervalSince1970(&server));  // names are lower-case; garbage is ignored
    time->setServerTimeFromResponseHeaders(platform::Dictionary{{"date", "Sun, 06 Nov 1994 08:49:37 GMT"}});
    clock.advance(5s);
    time->setServerTimeFromResponseHeaders(platform::Dictionary{{"date", "Mon, 07 Nov 1994 08:49:37 GMT"}});
    ASSERT_TRUE(time->getServerTimeIntervalSince1970(&server));
    EXPECT_DOUBLE_EQ(server, 784111782);
}

TEST(DVASession, UniqueIDIsTheDecimalOfSixtyFourRandomBits) {
    {
        // Fills every random byte with ones, so the ID must be the largest 64-bit number, 2^64 -
        // 1. The scope ends before the next two sessions are made, as they need differing random
        // bytes to get different IDs.
        platform::Random::ScopedSource source([](std::uint8_t* bytes, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) bytes[i] = 0xff;
        });
        EXPECT_EQ(DVASession().uniqueID(), "18446744073709551615");
    }
    DVASession a, b;
    EXPECT_NE(a.uniqueID(), b.uniqueID());
    EXPECT_EQ(a.uniqueID().find_first_not_of("0123456789"), std::string::npos);
    // Reading the text as a number and printing it again must give the same text, which rules out
    // leading zeros and numbers beyond 64 bits.
    EXPECT_EQ(std::to_string(std::strtoull(a.uniqueID().c_str(), nullptr, 10)), a.uniqueID());
}

// A session has timed out when more than the timeout has passed, so exactly 300 s is still within
// it. It also counts as timed out when no time or less than none has passed: an engagement at 2000
// with the clock at 1200 means a reboot in between. Without a recorded engagement it has not timed
// out. A timeout that is not a positive finite number gives way to the default of 300 s.
TEST(DVAAppSession, TimesOutAfterTheStoredTimeoutInSeconds) {
    struct Case {
        const char* name;
        double lastEngagement;  // seconds since boot; 0: never recorded
        double now;             // seconds since boot
        platform::Value timeout;
        bool timedOut;
    } cases[] = {
        {"within the default 300 s", 1000, 1200, nullptr, false},
        {"exactly the default", 1000, 1300, nullptr, false},
        {"past the default", 1000, 1301, nullptr, true},
        {"never engaged", 0, 1200, nullptr, false},
        {"rebooted since", 2000, 1200, nullptr, true},
        {"no time passed", 1200, 1200, nullptr, true},
        {"stored 60 s", 1000, 1061, 60, true},
        {"within a stored 60 s", 1000, 1060, 60.0, false},
        {"stored as text", 1000, 1061, "60", true},
        {"stored as an array: the default", 1000, 1061, platform::Array{60}, false},
        {"stored 0: the default", 1000, 1200, 0.0, false},
        {"stored negative: the default", 1000, 1200, -60.0, false},
        {"stored infinite: the default", 1000, 1301, "inf", true},
    };
    auto defaults = platform::UserDefaults::standard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClockScope clock;
        // The manual clock starts at 500 s since boot, so it is advanced by the difference: 700 s
        // for a case at 1200.
        clock.advance(platform::Seconds(c.now - clock.clock().boot()));
        if (c.lastEngagement > 0) {
            defaults->setDoubleForKey(c.lastEngagement, kDVALastUserEngagementBootTimeIntervalKey);
        } else {
            // Removes what the previous case stored; a leftover engagement would turn "never
            // engaged" into an ordinary case.
            defaults->removeObjectForKey(kDVALastUserEngagementBootTimeIntervalKey);
        }
        if (c.timeout.isNull()) {
            defaults->removeObjectForKey(kDVAAppSessionTimeoutKey);
        } else {
            defaults->setObjectForKey(c.timeout, kDVAAppSessionTimeoutKey);
        }
        EXPECT_EQ(DVAAppSessionTimedOut(), c.timedOut);
    }
    defaults->synchronize();  // no save left pending for the process exit
}

// Takes the path through the recording function instead of writing the key by hand. Engagement at
// 1000 s with a timeout of 60 s is still valid at 1060 and has timed out at 1061.
TEST(DVAAppSession, RecordedEngagementStartsTheTimeout) {
    ManualClockScope clock;
    auto defaults = platform::UserDefaults::standard();
    defaults->setObjectForKey(60, kDVAAppSessionTimeoutKey);
    clock.advance(500s);  // 1000 s since boot
    DVARecordUserEngagementBootTime();
    EXPECT_DOUBLE_EQ(defaults->doubleForKey(kDVALastUserEngagementBootTimeIntervalKey), 1000.0);
    clock.advance(60s);
    EXPECT_FALSE(DVAAppSessionTimedOut());
    clock.advance(1s);
    EXPECT_TRUE(DVAAppSessionTimedOut());
    DVARecordUserEngagementBootTime();
    EXPECT_TRUE(DVAAppSessionTimedOut());  // no time has passed since: counted as timed out
    // Any time above zero is enough to leave the special case of no time passed, and half a second
    // is well within the 60 s.
    clock.advance(0.5s);
    EXPECT_FALSE(DVAAppSessionTimedOut());
    defaults->synchronize();  // no save left pending for the process exit
}

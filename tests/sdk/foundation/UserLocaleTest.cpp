// What the SDK writes and reads as text is the same for a user whose language
// writes "1,5" (German) or maps "I" to a dotless "ı" (Turkish): the C
// library's conversions follow the user's locale once the web engine starts.
#include "sdk/foundation/DVABoundedNumber.h"
#include "sdk/foundation/DVALocation.h"
#include "sdk/foundation/DVAScheduledNotification.h"
#include "sdk/foundation/DVAScheduler.h"
#include "sdk/foundation/DVAValueStrings.h"

#include "platform/testing/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

class UserLocaleText : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        KESTRANE_REQUIRE_LOCALE(userLocale_);
    }

private:
    platform::testing::ThreadLocaleScope userLocale_{GetParam()};
};

TEST_P(UserLocaleText, NumbersAreWrittenWithAPoint) {
    EXPECT_EQ(DVAStringFromFloat(1.5f), "1.5");
    EXPECT_EQ(DVALocation::createWithLatitude(52.5f, 13.25f, 65.0f)->locationDescription(), "52.500000,13.250000");

    auto scheduled = DVAScheduledNotification::sharedInstance();
    auto name = scheduled->notificationNameForInterval(1.5);
    EXPECT_EQ(name, "DVAScheduledNotificationForInterval1.50");
    scheduled->stopObservingNotificationWithName(name);
}

TEST_P(UserLocaleText, DescriptionsWriteNumbersWithAPoint) {
    auto scheduler = DVAScheduler::create(platform::Seconds(2.5));
    EXPECT_NE(scheduler->description().find(": 0 blocks, 2.500000 interval"), std::string::npos) << scheduler->description();
}

TEST_P(UserLocaleText, ServerNumbersAreReadWithAPoint) {
    const struct {
        const char* text;
        std::optional<double> used;
    } rows[] = {{"2.5", 2.5}, {".5", 0.5}, {"1.5e999", std::nullopt}, {"0,5", std::nullopt}};
    for (const auto& row : rows)
        EXPECT_EQ(DVABoundedNumberFromValue(platform::Value(row.text), {}), row.used) << row.text;
}

INSTANTIATE_TEST_SUITE_P(Locales, UserLocaleText, ::testing::Values("de_DE.UTF-8", "tr_TR.UTF-8"));

} // namespace

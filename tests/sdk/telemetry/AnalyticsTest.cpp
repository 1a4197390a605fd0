// The analytics bridge against stand-ins of the app-analytics framework
// registered by name: request keys, ping rewriting and event logging, and
// the bridge's absence when the framework lacks a call it needs.
#include "tests/sdk/telemetry/AnalyticsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// The process's stand-in framework (the bridge keeps the objects it found
// first for the process's life), registered with every class for each test.
class AnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        framework_ = analyticstest::analyticsFramework();
        analyticstest::setAnalyticsEnabled(true);
        auto defaults = platform::UserDefaults::standard();
        defaults->setObjectForKey(platform::Array{"/imp\\?", "[unclosed"}, kDVAAnalyticsImpressionPingSchemaKey);
        defaults->setObjectForKey(platform::Array{"CLK"}, kDVAAnalyticsClickPingSchemaKey);
    }
    void TearDown() override {
        analyticstest::setAnalyticsEnabled(false);
        analyticstest::removeFramework();
    }
    // Registers one class of the framework that answers only `calls`.
    void registerClass(const std::string& name, std::set<std::string> calls) {
        platform::ClassRegistry::shared().registerClass(
            {name, "NSObject", [framework = framework_] { return platform::ObjectPtr(framework); }, {}, std::move(calls)});
    }
    static std::set<std::string> texts(const std::vector<platform::URLPtr>& urls) {
        std::set<std::string> result;
        for (const auto& url : urls) result.insert(url->absoluteString());
        return result;
    }

    std::shared_ptr<analyticstest::FakeAnalyticsFramework> framework_;
};

TEST_F(AnalyticsTest, RequestsCarryTheFrameworksIdentifiers) {
    platform::Dictionary parameters{{"slotname", "unit"}};
    DVAAnalyticsRequestParameters(parameters);
    EXPECT_EQ(parameters.get("zmp_app_id").stringValue(), "app");
    EXPECT_EQ(parameters.get("zbs_aiid").stringValue(), "instance");
    EXPECT_EQ(parameters.get("zbs_aeid").stringValue(), "event");
    // Switched off: the bridge is absent and requests keep their keys.
    platform::UserDefaults::standard()->setBoolForKey(false, kDVAAnalyticsEnabledKey);
    EXPECT_FALSE(DVAAnalytics::sharedInstance());
    platform::Dictionary plain{{"slotname", "unit"}};
    DVAAnalyticsRequestParameters(plain);
    EXPECT_EQ(plain.size(), 1u);
}

TEST_F(AnalyticsTest, MatchingPingsCarryTheEventIdAndAreLogged) {
    auto url = [](const char* text) { return platform::URL::create(text); };
    std::vector<platform::URLPtr> impressions = {url("https://t.example/imp?a=1"), url("https://t.example/imp?a=1"),
                                                 url("https://t.example/other")};
    EXPECT_EQ(texts(DVAAnalyticsPingURL(impressions, "_ai")),
              (std::set<std::string>{"https://t.example/imp?a=1&zbs_aeid=event", "https://t.example/other"}));
    ASSERT_EQ(framework_->logged.size(), 2u);  // one per matching URL, the same URL twice included
    EXPECT_EQ(framework_->logged[0].first, "am/_ai");
    EXPECT_EQ(framework_->logged[0].second.get("_aeid").stringValue(), "event");
    EXPECT_FALSE(framework_->logged[0].second.contains("_r"));

    std::vector<std::string> clicks = DVAAnalyticsPingURLString({"https://t.example/clk", "not a url", "https://t.example/x"}, "_ac");
    EXPECT_EQ(std::set<std::string>(clicks.begin(), clicks.end()),
              (std::set<std::string>{"https://t.example/clk?zbs_aeid=event", "https://t.example/x"}));
    EXPECT_EQ(framework_->logged.back().second.get("_r").stringValue(), "1");
    // Other events have no pattern list.
    EXPECT_EQ(texts(DVAAnalyticsPingURL({url("https://t.example/imp?a=1")}, "_aq")),
              (std::set<std::string>{"https://t.example/imp?a=1"}));
}

TEST_F(AnalyticsTest, WithoutTheSwitchPingsComeBackUnchangedAsASet) {
    platform::UserDefaults::standard()->removeObjectForKey(kDVAAnalyticsEnabledKey);
    auto ping = platform::URL::create("https://t.example/imp?a=1");
    EXPECT_EQ(texts(DVAAnalyticsPingURL({ping, ping}, "_ai")), (std::set<std::string>{"https://t.example/imp?a=1"}));
    EXPECT_TRUE(framework_->logged.empty());
}

TEST_F(AnalyticsTest, ScreensAndExposuresReachTheFrameworkWhenItAnswersThem) {
    auto analytics = DVAAnalytics::sharedInstance();
    ASSERT_TRUE(analytics);
    analytics->beginAdUnitExposure(std::nullopt);
    analytics->beginAdUnitExposure("unit/1");
    analytics->endAdUnitExposure("unit/1");
    EXPECT_EQ(framework_->exposures, (std::vector<std::string>{"begin unit/1", "end unit/1"}));
    analytics->setScreenNameScreenClass("Main", "MainViewController");
    EXPECT_EQ(framework_->screenNames, std::vector<std::string>{"Main"});
    framework_->screenName = "Settings";
    std::optional<std::string> name, screenClass;
    analytics->getScreenNameScreenClass(&name, &screenClass);
    EXPECT_EQ(name, "Settings");
    analytics->logEventWithNameAdEventID("_ai", std::nullopt);  // no id, no event
    EXPECT_TRUE(framework_->logged.empty());
}

TEST_F(AnalyticsTest, TheBridgeNeedsEveryIdentifierAndTheEventLog) {
    registerClass("DVXAIdentifiers", {"sharedInstance", "dovadeAppID", "appInstanceID"});
    EXPECT_FALSE(DVAAnalytics::create());
    registerClass("DVXAIdentifiers", {"sharedInstance", "dovadeAppID", "appInstanceID", "adEventID"});
    platform::ClassRegistry::shared().removeClass("DVXAnalytics");
    EXPECT_FALSE(DVAAnalytics::create());
    // Optional reporters that lack a call are left out; the bridge stays.
    registerClass("DVXAnalytics", {"sharedInstance", "logInternalEventWithOrigin:name:parameters:"});
    registerClass("DVXAAdExposureReporter", {"sharedInstance", "beginAdUnitExposure:"});
    auto analytics = DVAAnalytics::create();
    ASSERT_TRUE(analytics);
    analytics->beginAdUnitExposure("unit/1");
    EXPECT_TRUE(framework_->exposures.empty());
}

} // namespace

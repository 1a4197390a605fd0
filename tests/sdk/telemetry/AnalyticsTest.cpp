// The analytics bridge against stand-ins of the app-analytics framework
// registered by name: request keys, ping rewriting and event logging, and
// the bridge's absence when the framework lacks a call it needs.
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/telemetry/DVAAnalytics.h"
#include "sdk/telemetry/DVAStubsForDVXAnalytics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// One stand-in object plays every framework class.
class FakeFramework : public DVAStubsForDVXAnalytics {
public:
    struct Event {
        std::string origin, name;
        platform::Dictionary parameters;
    };
    void logInternalEventWithOriginNameParameters(const std::string& origin, const std::string& name,
                                                  const platform::Dictionary& parameters) override {
        events.push_back({origin, name, parameters});
    }
    void beginAdUnitExposure(const std::string& adUnitID) override { exposures.push_back("begin " + adUnitID); }
    void endAdUnitExposure(const std::string& adUnitID) override { exposures.push_back("end " + adUnitID); }
    void setScreenNameScreenClass(const std::optional<std::string>& name, const std::optional<std::string>&) override {
        screen = name;
    }
    void getScreenNameScreenClass(std::optional<std::string>* name, std::optional<std::string>* screenClass) override {
        *name = screen;
        *screenClass = "ScreenClass";
    }
    std::optional<std::string> dovadeAppID() const override { return "app-1"; }
    std::optional<std::string> appInstanceID() const override { return "instance-2"; }
    std::optional<std::string> adEventID() const override {
        ++adEventIDCalls;
        return "event-7";
    }

    std::vector<Event> events;
    std::vector<std::string> exposures;
    std::optional<std::string> screen;
    mutable int adEventIDCalls = 0;
};

class AnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerClass("DVXAIdentifiers", {"sharedInstance", "dovadeAppID", "appInstanceID", "adEventID"});
        registerClass("DVXAnalytics", {"sharedInstance", "logInternalEventWithOrigin:name:parameters:"});
        registerClass("DVXAAdExposureReporter", {"sharedInstance", "beginAdUnitExposure:", "endAdUnitExposure:"});
        registerClass("DVXAScreenViewReporter", {"sharedInstance", "setScreenName:screenClass:", "getScreenName:screenClass:"});
        auto defaults = platform::UserDefaults::standard();
        defaults->setBoolForKey(true, kDVAAnalyticsEnabledKey);
        defaults->setObjectForKey(platform::Array{"/imp\\?", "[unclosed"}, kDVAAnalyticsImpressionPingSchemaKey);
        defaults->setObjectForKey(platform::Array{"CLK"}, kDVAAnalyticsClickPingSchemaKey);
    }
    void TearDown() override {
        for (const char* name : {"DVXAIdentifiers", "DVXAnalytics", "DVXAAdExposureReporter", "DVXAScreenViewReporter"})
            platform::ClassRegistry::shared().removeClass(name);
    }
    void registerClass(const std::string& name, std::set<std::string> calls) {
        platform::ClassRegistry::shared().registerClass(
            {name, "NSObject", [framework = framework_] { return platform::ObjectPtr(framework); }, {}, std::move(calls)});
    }
    static std::set<std::string> texts(const std::vector<platform::URLPtr>& urls) {
        std::set<std::string> result;
        for (const auto& url : urls) result.insert(url->absoluteString());
        return result;
    }

    std::shared_ptr<FakeFramework> framework_ = std::make_shared<FakeFramework>();
};

TEST_F(AnalyticsTest, RequestsCarryTheFrameworksIdentifiers) {
    platform::Dictionary parameters{{"slotname", "unit"}};
    DVAAnalyticsRequestParameters(parameters);
    EXPECT_EQ(parameters.get("zmp_app_id").stringValue(), "app-1");
    EXPECT_EQ(parameters.get("zbs_aiid").stringValue(), "instance-2");
    EXPECT_EQ(parameters.get("zbs_aeid").stringValue(), "event-7");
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
              (std::set<std::string>{"https://t.example/imp?a=1&zbs_aeid=event-7", "https://t.example/other"}));
    ASSERT_EQ(framework_->events.size(), 2u);  // one per matching URL, the same URL twice included
    EXPECT_EQ(framework_->events[0].origin, "am");
    EXPECT_EQ(framework_->events[0].name, "_ai");
    EXPECT_EQ(framework_->events[0].parameters.get("_aeid").stringValue(), "event-7");
    EXPECT_FALSE(framework_->events[0].parameters.contains("_r"));

    std::vector<std::string> clicks = DVAAnalyticsPingURLString({"https://t.example/clk", "not a url", "https://t.example/x"}, "_ac");
    EXPECT_EQ(std::set<std::string>(clicks.begin(), clicks.end()),
              (std::set<std::string>{"https://t.example/clk?zbs_aeid=event-7", "https://t.example/x"}));
    EXPECT_EQ(framework_->events.back().parameters.get("_r").stringValue(), "1");
    // Other events have no pattern list.
    EXPECT_EQ(texts(DVAAnalyticsPingURL({url("https://t.example/imp?a=1")}, "_aq")),
              (std::set<std::string>{"https://t.example/imp?a=1"}));
}

TEST_F(AnalyticsTest, WithoutTheSwitchPingsComeBackUnchangedAsASet) {
    platform::UserDefaults::standard()->removeObjectForKey(kDVAAnalyticsEnabledKey);
    auto ping = platform::URL::create("https://t.example/imp?a=1");
    EXPECT_EQ(texts(DVAAnalyticsPingURL({ping, ping}, "_ai")), (std::set<std::string>{"https://t.example/imp?a=1"}));
    EXPECT_TRUE(framework_->events.empty());
}

TEST_F(AnalyticsTest, ScreensAndExposuresReachTheFrameworkWhenItAnswersThem) {
    auto analytics = DVAAnalytics::sharedInstance();
    ASSERT_TRUE(analytics);
    analytics->beginAdUnitExposure(std::nullopt);
    analytics->beginAdUnitExposure("unit/1");
    analytics->endAdUnitExposure("unit/1");
    EXPECT_EQ(framework_->exposures, (std::vector<std::string>{"begin unit/1", "end unit/1"}));
    analytics->setScreenNameScreenClass("Main", "MainViewController");
    std::optional<std::string> name, screenClass;
    analytics->getScreenNameScreenClass(&name, &screenClass);
    EXPECT_EQ(name, "Main");
    analytics->logEventWithNameAdEventID("_ai", std::nullopt);  // no id, no event
    EXPECT_TRUE(framework_->events.empty());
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

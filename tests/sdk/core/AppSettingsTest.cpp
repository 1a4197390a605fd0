// The app settings: restoring the archived configuration, archiving the
// latest state last, the page's fetch call and the staleness rule.
#include "BridgeBSupport.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/NotificationCenter.h"
#include "sdk/foundation/DVAApplication.h"

using namespace std::chrono_literals;

namespace {

using namespace bridgebtest;
using platform::Dictionary;
using platform::Value;

TEST(AppSettings, TheArchivedConfigurationIsRestoredAsNotRefreshedAndAnnounced) {
    auto saved = DVAConfiguration::create();
    saved->setObjectForKeyPriority(Value("app-7"), "app_id", kDVAConfigurationPublisherPriority);
    saved->setObjectForKeyPriority(Value(true), "app_config_refreshed_since_app_start", kDVAConfigurationServerPriority);
    saved->setObjectForKeyPriority(Value("on"), "feature", kDVAConfigurationServerPriority);
    platform::UserDefaults::standard()->setObjectForKey(*platform::KeyedArchiver::archivedDataWithRootObject(Value(saved)),
                                                        kDVAApplicationConfigurationDefaultsKey);
    ChangeCounter changes;

    auto configuration = DVAApplication::sharedInstance()->configuration();
    EXPECT_EQ(configuration, DVAApplication::sharedInstance()->configuration());
    EXPECT_GE(changes.count(), 1) << "announced at once";
    EXPECT_EQ(configuration->objectForKeyedSubscript("app_id"), Value("app-7"));
    EXPECT_EQ(configuration->objectForKeyedSubscript("feature"), Value("on"));
    EXPECT_EQ(configuration->objectForKeyedSubscript("app_config_refreshed_since_app_start"), Value(false));

    // The mark is saved and announced once more; a later change once again.
    ASSERT_TRUE(changes.waitFor(2));
    auto archived = archivedConfiguration();
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->objectForKeyedSubscript("app_config_refreshed_since_app_start"), Value(false));
    configuration->setObjectForKeyPriority(Value("later"), "next", kDVAConfigurationServerPriority);
    ASSERT_TRUE(changes.waitFor(3));
    archived = archivedConfiguration();
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->objectForKeyedSubscript("next"), Value("later"));
    EXPECT_EQ(changes.count(), 3);
}

TEST(AppSettings, AnUnreadableArchiveGivesAnEmptyConfiguration) {
    platform::UserDefaults::standard()->setObjectForKey(Value(platform::Data{1, 2, 3}),
                                                        kDVAApplicationConfigurationDefaultsKey);
    auto configuration = DVAApplication::sharedInstance()->configuration();
    EXPECT_TRUE(configuration->objectForKeyedSubscript("app_config_refreshed_since_app_start").isNull());
}

TEST(AppSettings, TheLatestStateIsArchivedLast) {
    ChangeCounter changes;
    auto configuration = DVAApplication::sharedInstance()->configuration();
    constexpr int kWrites = 300;
    for (int i = 1; i <= kWrites; ++i) {
        configuration->addEntriesFromDictionaryPriority(Dictionary{{"n", i}, {"s", "v" + std::to_string(i)}},
                                                        kDVAConfigurationServerPriority);
    }
    auto archivedIsLatest = [] {
        auto archived = archivedConfiguration();
        return archived && archived->objectForKeyedSubscript("n") == Value(kWrites);
    };
    ASSERT_TRUE(platform::testing::runMainUntil(archivedIsLatest));
    // Every archive still queued lands before a later one: the latest stays.
    const Value mark(freshName("x"));
    configuration->setObjectForKeyPriority(mark, "flush", kDVAConfigurationServerPriority);
    ASSERT_TRUE(platform::testing::runMainUntil(
        [&] {
            auto archived = archivedConfiguration();
            return archived && archived->objectForKeyedSubscript("flush") == mark;
        }));
    EXPECT_TRUE(archivedIsLatest());
    EXPECT_TRUE(changes.waitFor(kWrites + 1));
}

// The page is never reached in these tests (its server is closed), so the
// pending refresh stays for the test to consume. The process-wide
// configuration starts without the identifiers a fetch names and without a
// pending refresh, whatever earlier tests of the process left, and is left
// so: an app ID left behind would have the SDK's start-up, when a later
// test of the process runs it, fetch the settings through that test's page.
class AppSettingsRequest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, closedBaseURL());
        application_ = DVAApplication::sharedInstance();
        forgetTheSettingsRequest();
    }
    // Whether a check of the settings' age asks the SDK core page for new ones.
    bool refreshes() {
        application_->loadServerSideConfigurationIfNeeded();
        return application_->javaScriptForRequestingServerSideConfiguration().has_value();
    }
    void TearDown() override {
        if (application_) forgetTheSettingsRequest();
        // A refresh had the shared page load (from the closed address): that
        // load ends within this test, not alongside the next test's pages.
        if (application_) {
            auto page = DVASDKCoreController::sharedInstance()->activeSDKCoreWebView();
            EXPECT_TRUE(platform::testing::runMainUntil([&] {
                const int state = page->state();
                return state != DVASDKCoreWebViewStateLoadRequested && state != DVASDKCoreWebViewStatePageNavigationStarted;
            }));
        }
        BridgeTest::TearDown();
    }
    void forgetTheSettingsRequest() {
        auto configuration = application_->configuration();
        for (const char* key : {"app_id", "last_requested_ad_unit_id"})
            configuration->setObjectForKeyPriority(Value(), key, kDVAConfigurationPublisherPriority);
        configuration->setObjectForKeyPriority(Value(), "app_config_last_refresh_timestamp", kDVAConfigurationServerPriority);
        application_->javaScriptForRequestingServerSideConfiguration();
        platform::UserDefaults::standard()->removeObjectForKey(kDVAAppSettingsStaleTimeKey);
    }
    // The JSON argument of "setTimeout(function(){ZORO_fetchAppSettings(<json>);}, 1);".
    static Value fetchArgument(const std::optional<std::string>& script) {
        const std::string prefix = "setTimeout(function(){ZORO_fetchAppSettings(";
        const std::string suffix = ");}, 1);";
        if (!script || script->rfind(prefix, 0) != 0 || !script->ends_with(suffix)) {
            ADD_FAILURE() << script.value_or("<none>");
            return {};
        }
        return json(script->substr(prefix.size(), script->size() - prefix.size() - suffix.size()));
    }
    std::shared_ptr<DVAApplication> application_;
};

TEST_F(AppSettingsRequest, TheFetchCallNamesTheAppOrTheAdUnitOnceperBatch) {
    EXPECT_EQ(application_->javaScriptForRequestingServerSideConfiguration(), std::nullopt);
    // Neither identifier: no call, and the request is used up.
    application_->refreshServerSideConfiguration();
    EXPECT_EQ(application_->javaScriptForRequestingServerSideConfiguration(), std::nullopt);

    auto configuration = application_->configuration();
    configuration->setObjectForKeyPriority(Value("unit/1"), "last_requested_ad_unit_id", kDVAConfigurationPublisherPriority);
    application_->refreshServerSideConfiguration();
    application_->refreshServerSideConfiguration();
    Dictionary expected{{"ad_unit_id", "unit/1"}};
    if (auto bundle = application_->mainBundleIdentifier()) expected.set("pn", *bundle);
    EXPECT_EQ(fetchArgument(application_->javaScriptForRequestingServerSideConfiguration()), Value(expected));
    EXPECT_EQ(application_->javaScriptForRequestingServerSideConfiguration(), std::nullopt);

    application_->loadServerSideConfigurationForPublisherApplicationID("app-9");
    Dictionary initial{{"app_id", "app-9"}};
    if (auto bundle = application_->mainBundleIdentifier()) initial.set("pn", *bundle);
    initial.set("is_init", true);
    EXPECT_EQ(fetchArgument(application_->javaScriptForRequestingServerSideConfiguration()), Value(initial));
    EXPECT_EQ(configuration->objectForKeyedSubscript("app_id"), Value("app-9"));
}

TEST_F(AppSettingsRequest, SettingsAreStaleAfterTwoHoursOrTheConfiguredTime) {
    platform::testing::ManualClockScope clock;
    auto configuration = application_->configuration();
    configuration->setObjectForKeyPriority(Value("app-1"), "app_id", kDVAConfigurationPublisherPriority);
    EXPECT_TRUE(refreshes());  // never fetched
    configuration->setObjectForKeyPriority(Value(platform::Date{clock.clock().wall()}), "app_config_last_refresh_timestamp",
                                           kDVAConfigurationServerPriority);
    clock.advance(7199.5s);
    EXPECT_FALSE(refreshes());
    clock.advance(0.5s);
    EXPECT_TRUE(refreshes());
    platform::UserDefaults::standard()->setObjectForKey(Value("60"), kDVAAppSettingsStaleTimeKey);
    configuration->setObjectForKeyPriority(Value(platform::Date{clock.clock().wall()}), "app_config_last_refresh_timestamp",
                                           kDVAConfigurationServerPriority);
    clock.advance(59s);
    EXPECT_FALSE(refreshes());
    clock.advance(1s);
    EXPECT_TRUE(refreshes());
}

TEST_F(AppSettingsRequest, ARefreshTimeAheadOfTheClockIsStale) {
    platform::testing::ManualClockScope clock;
    auto configuration = application_->configuration();
    configuration->setObjectForKeyPriority(Value("app-1"), "app_id", kDVAConfigurationPublisherPriority);
    const double fetchedAt = clock.clock().wall();
    configuration->setObjectForKeyPriority(Value(platform::Date{fetchedAt}), "app_config_last_refresh_timestamp",
                                           kDVAConfigurationServerPriority);
    EXPECT_FALSE(refreshes()) << "fetched this very second";
    // The user sets the device's time back a day: the settings fetched "tomorrow" are fetched again.
    clock.clock().setWall(fetchedAt - 86400);
    EXPECT_TRUE(refreshes());
    clock.clock().setWall(fetchedAt - 1);
    EXPECT_TRUE(refreshes());
}

} // namespace

// From launch to the first ad URL against the reference servers, then a
// relaunch that finds the page's saved state and the app settings again.
#include "BridgeBSupport.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/startup/DVAMobileAds.h"
#include "sdk/startup/DVAStartup.h"

#include <cstdio>
#include <cstdlib>

namespace {

using namespace bridgebtest;
using platform::Dictionary;
using platform::Value;

// Takes one test through two processes. The first launches the application, asks the shared
// controller for an ad URL and waits until the constants, app settings and page state have been
// stored; the second starts over from what is on disk and checks that it is used again. Data goes
// from this scenario through the reference server to the page, and from the page back into user
// defaults and the archived configuration. An environment variable tells the test body which
// process it runs in, and the second process reports back through its exit code.
constexpr const char* kScenario = R"({
    "constants": {"foreground_ping_delay": "5", "zads:sai:click_ping_schema": "a,b", "sb_greedy": "1"},
    "app_settings": {"status": 1, "feature": "on"},
    "messages": [{"when": "constants", "name": "saveState", "params": {"key": "session", "state": "s1"}}]})";

// The search goes on one character after the last hit, so overlapping hits count as well: "aa" is
// found twice in "aaa". A name that begins a longer one is counted inside that longer one too.
int count(const std::string& text, const std::string& name) {
    int found = 0;
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) ++found;
    return found;
}

class EndToEndTest : public BridgeTest {
protected:
    std::string calls() const { return pageState(controller()->activeSDKCoreWebView(), "calls"); }
    static std::shared_ptr<DVASDKCoreController> controller() { return DVASDKCoreController::sharedInstance(); }
};

// The relaunched process: what the first run left behind is found again.
bool relaunched(EndToEndTest& test, const std::function<std::string(const std::string&)>& pageState) {
    bool ok = true;
    // A failure is written to stderr and remembered, but does not stop the run, so one relaunch
    // shows every check that fails. The verdict leaves the process as its exit code, made from ok.
    auto check = [&](bool condition, const char* what) {
        if (!condition) std::fprintf(stderr, "relaunch: %s\n", what);
        ok = ok && condition;
    };
    // The configuration is looked at before launch(): the refresh at start-up sets
    // app_config_refreshed_since_app_start to true, and the restored state could no longer be told
    // apart.
    auto application = DVAApplication::sharedInstance();
    auto configuration = application->configuration();
    check(configuration->objectForKeyedSubscript("feature") == Value("on"), "app settings restored");
    check(configuration->objectForKeyedSubscript("app_config_refreshed_since_app_start") == Value(false),
          "restored settings are not refreshed yet");

    platform::Application::sharedApplication()->launch();
    auto delegate = std::make_shared<RecordingRequestDelegate>();
    DVASDKCoreController::sharedInstance()->buildAdURL(delegate);
    check(platform::testing::runMainUntil([&] { return delegate->adURLs.size() == 1; }), "ad URL");
    // The text is compared exactly, key order included. The first run stored only version and
    // session; is_refresh is added when the state is handed over.
    check(platform::testing::runMainUntil(
              [&] { return pageState("savedState") == R"({"version":1,"session":"s1","is_refresh":0})"; }),
          "saved state handed over with is_refresh 0");
    // The start-up refresh (the configuration holds the app ID) fetched the settings again.
    check(platform::testing::runMainUntil(
              [&] { return configuration->objectForKeyedSubscript("app_config_refreshed_since_app_start") == Value(true); }),
          "start-up refresh");
    check(count(pageState("calls"), "ZORO_fetchAppSettings") == 1, "one fetch at start-up");

    // Not stale until 7200 s after the last fetch.
    const double now = platform::Clock::current()->wall();
    // Backdating stands in for waiting. An age of 7190 s leaves 10 s to the limit, far more than
    // the 0.3 s spin below needs.
    configuration->setObjectForKeyPriority(Value(platform::Date{now - 7190}), "app_config_last_refresh_timestamp",
                                           kDVAConfigurationServerPriority);
    application->loadServerSideConfigurationIfNeeded();
    // A fetch that must not happen cannot be waited for, so the main queue gets a fixed time in
    // which a wrong one would show.
    platform::testing::spinMain(0.3);
    check(count(pageState("calls"), "ZORO_fetchAppSettings") == 1, "fresh settings are not fetched");
    // 7201 s is one second past the limit, so the same call now has to fetch; the count of calls
    // goes from 1 to 2.
    configuration->setObjectForKeyPriority(Value(platform::Date{now - 7201}), "app_config_last_refresh_timestamp",
                                           kDVAConfigurationServerPriority);
    application->loadServerSideConfigurationIfNeeded();
    check(platform::testing::runMainUntil([&] { return count(pageState("calls"), "ZORO_fetchAppSettings") == 2; }),
          "stale settings are fetched");

    // A reload of the page in the same process hands the state over as a refresh.
    DVASDKCoreController::sharedInstance()->refreshActiveWebViewSDKCore();
    // The text seen earlier ended in is_refresh 0, so the state from before the reload cannot
    // satisfy this wait.
    check(platform::testing::runMainUntil(
              [&] { return pageState("savedState") == R"({"version":1,"session":"s1","is_refresh":1})"; }),
          "saved state handed over again with is_refresh 1");
    (void)test;
    return ok;
}

TEST_F(EndToEndTest, LaunchToTheFirstAdURLAndARelaunch) {
    // Set ahead of the branch because the relaunched process runs this body from the top with a
    // server of its own.
    server_->setScenario(json(kScenario));
    // relaunched() is a free function and cannot reach the protected controller(), so it is given
    // this callable. The active web view is looked up at each call.
    auto pageStateOf = [this](const std::string& list) { return pageState(controller()->activeSDKCoreWebView(), list); };

    if (!std::getenv(kRelaunchedVariable)) {
        int constantsPosted = 0;
        // Only notifications whose object is the shared controller are counted.
        auto observer = platform::NotificationCenter::defaultCenter()->addObserverForName(
            kDVASDKCoreDidUpdateConstantsNotification, nullptr, nullptr,
            [&](const platform::Notification& note) { constantsPosted += note.object == controller(); });
        std::vector<std::string> activities;
        // Installed before launch(), since the start-up activities are reported while it runs. The
        // observer writes to a local vector and is therefore taken out again below.
        DVAStartup::setEarlyActivityObserverForTesting([&](std::string_view name) { activities.emplace_back(name); });

        // The app starts; the SDK starts itself.
        platform::Application::sharedApplication()->launch();
        EXPECT_NE(std::find(activities.begin(), activities.end(), "server-side configuration"), activities.end());
        DVAStartup::setEarlyActivityObserverForTesting(nullptr);
        // The relaunch sets no application ID itself; it depends on this one reaching the archive,
        // which is waited for further down.
        DVAMobileAds::configureWithApplicationID("app-e2e");

        // A request delegate asks for an ad URL: the page loads, hands out its constants, fetches the settings.
        auto delegate = std::make_shared<RecordingRequestDelegate>();
        controller()->buildAdURL(delegate);
        ASSERT_TRUE(waitFor([&] { return delegate->adURLs.size() == 1; }));
        EXPECT_EQ(delegate->adURLs[0].get("request_id"), Value(delegate->requestID));
        ASSERT_TRUE(waitFor([&] { return constantsPosted == 1; }));
        auto defaults = platform::UserDefaults::standard();
        EXPECT_EQ(defaults->objectForKey("/dovade/ads/foreground_ping_delay"), Value("5"));
        // The schema was sent as the text "a,b" and is stored as an array of two strings, while
        // the ping delay stays the string "5".
        EXPECT_EQ(defaults->objectForKey("/dovade/ads/zads:sai:click_ping_schema"), Value(platform::Array{"a", "b"}));
        // The relaunch reads its settings from this archive, so the test may not go on until both
        // the fetched setting and the application ID are in it.
        ASSERT_TRUE(waitFor([&] {
            auto archived = archivedConfiguration();
            return archived && archived->objectForKeyedSubscript("feature") == Value("on") &&
                   archived->objectForKeyedSubscript("app_id") == Value("app-e2e");
        }));
        ASSERT_TRUE(waitFor([&] { return defaults->dictionaryForKey(kDVASDKCoreStateDefaultsKey).has_value(); }));
        EXPECT_EQ(defaults->objectForKey(kDVASDKCoreStateDefaultsKey), Value(Dictionary{{"version", 1}, {"session", "s1"}}));
        const std::string firstCalls = pageStateOf("calls");
        EXPECT_EQ(count(firstCalls, "ZORO_getSdkConstants"), 1) << firstCalls;
        EXPECT_EQ(count(firstCalls, "ZORO_fetchAppSettings"), 1) << firstCalls;
        EXPECT_EQ(count(firstCalls, "ZORO_reloadSavedState"), 0) << firstCalls;  // nothing saved before
        EXPECT_EQ(count(firstCalls, "ZORO_getAd"), 1) << firstCalls;
        // The block counts into a local variable of this scope, so it has to be gone before the
        // scope ends.
        platform::NotificationCenter::defaultCenter()->removeObserver(observer.get());

        // The next process reads the defaults from storage, not from this process's memory.
        ASSERT_TRUE(defaults->synchronize());
        setenv(kRelaunchedVariable, "1", 1);
    }
    // In this style the test binary is started again and runs this test from its beginning, with
    // the variable set above inherited. A plain fork would carry the singletons along in memory,
    // and nothing would have to be restored.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The relaunched process ends without destructors: its server is stopped
    // first, so that its certificate file goes with it.
    EXPECT_EXIT(
        {
            const bool ok = relaunched(*this, pageStateOf);
            server_.reset();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Only the parent gets here, as the child leaves through _Exit. Later tests in this process
    // must not take themselves for a relaunch.
    unsetenv(kRelaunchedVariable);
}

} // namespace

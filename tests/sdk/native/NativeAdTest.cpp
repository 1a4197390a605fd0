// The native ad base: which class a processed response names, the asset
// bookkeeping that decides when an ad is complete or failed (a table over a
// small ad type of the test's own), the clicks and the impression that reach
// the support page as JSON, the gated debug ping, the slot's events passed to
// the publisher's delegate, and a click that opens a landing page while the
// support page lives in the placeholder window.
#include "NativeTestSupport.h"
#include "tests/sdk/foundation/ApplicationTestSupport.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Window.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/native/DVANativeAd.h"
#include "sdk/render/DVABrowserViewController.h"

#include <algorithm>
#include <thread>

namespace {

using nativetest::NativeTest;

// An ad type that requests the assets a case names and completes them as told.
class TestAd : public DVANativeAd {
public:
    // The required set is stored before the initializer runs, so requiredAssets() already answers
    // with the case's names if the base asks for them during initialization.
    static std::shared_ptr<TestAd> create(std::set<std::string> required) {
        auto ad = std::make_shared<TestAd>();
        ad->required_ = std::move(required);
        ad->initWithDictionaryOptions(platform::Dictionary{{"type", "native"}}, {});
        return ad;
    }
    std::string className() const override { return "TestAd"; }
    // A failure of a name in this set fails the ad; a requested name outside it is optional, and
    // its failure only counts as one more asset that is done.
    std::set<std::string> requiredAssets() const override { return required_; }
    void adLoaderDidReceiveAd(const std::shared_ptr<DVAAdLoader>&) override {}
    // The base takes the handler first. Names are then added only while shouldLoadAssets() still
    // holds, so a call made after loading has started registers its handler and leaves the
    // requested assets alone. Two calls before that point both add the same names, which count
    // once.
    void loadAssetsWithCompletionHandler(DVAAssetCompletionHandler handler) override {
        DVANativeAd::loadAssetsWithCompletionHandler(std::move(handler));
        if (!shouldLoadAssets()) return;
        for (const auto& name : toRequest) addAssetWithNameToRequestedAssets(name);
    }
    // Read at each load call and not when the ad is created, so a test can change it between two
    // calls.
    std::vector<std::string> toRequest;

private:
    std::set<std::string> required_;
};

// Runs the main queue until everything queued before this call (and what that queued in turn, one level) has run.
void drainMain() {
    // The marker of the first round runs behind everything queued before it. Blocks that those
    // queue in turn land behind that marker, and the second round's marker waits for them.
    for (int round = 0; round < 2; ++round) {
        bool reached = false;
        platform::DispatchQueue::main()->async([&reached] { reached = true; });
        // A fatal assertion returns from this helper only. The calling test records the failure
        // but goes on with its next statement.
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return reached; }, 60));
    }
}

// Each case registers its handlers, lets loading start on a drained main queue, then reports the
// steps one at a time and drains again after each. What the handlers heard is judged at the end,
// so a second, contradicting outcome would show as extra entries.
TEST(NativeAdBookkeepingTest, AnAdCompletesWhenEveryRequestedAssetIsDoneAndFailsAtItsFirstRequiredFailure) {
    struct Step {
        const char* name;
        bool failed;
    };
    struct Case {
        const char* name;
        std::set<std::string> required;
        // May name more assets than the required set. For success each of them has to be reported
        // as done, loaded or failed, not just the required ones.
        std::vector<std::string> requested;
        std::vector<Step> steps;
        int handlers;
        const char* outcome;  // "success", "failure" or "pending"
    };
    // In the optional failure row, "image" fails but is not required, so the ad still waits for
    // "icon" and succeeds when that loads. In the required failure row, "icon" settles the outcome
    // while "image" is still out, and the later report for "image" must not call the handler
    // again.
    const Case cases[] = {
        {"nothing requested", {}, {}, {}, 1, "success"},
        {"all loaded", {"icon"}, {"icon", "image"}, {{"image", false}, {"icon", false}}, 1, "success"},
        {"an optional failure, then the last required", {"icon"}, {"icon", "image"}, {{"image", true}, {"icon", false}},
         1, "success"},
        {"a required failure", {"icon"}, {"icon", "image"}, {{"icon", true}, {"image", false}}, 1, "failure"},
        {"a required failure after success changes nothing", {"icon"}, {"icon"}, {{"icon", false}, {"icon", true}}, 1,
         "success"},
        {"still waiting", {"icon"}, {"icon", "image"}, {{"image", false}}, 1, "pending"},
        {"two handlers", {"attribution"}, {"attribution"}, {{"attribution", false}}, 2, "success"},
        {"two handlers, one failure", {"attribution"}, {"attribution"}, {{"attribution", true}}, 2, "failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ad = TestAd::create(c.required);
        // Has to be set before the load calls below, which copy the names into the ad's requested
        // assets.
        ad->toRequest = c.requested;
        std::vector<std::pair<int, std::optional<platform::Error>>> heard;
        for (int index = 0; index < c.handlers; ++index)
            ad->loadAssetsWithCompletionHandler([&heard, index](const std::optional<platform::Error>& error) {
                heard.emplace_back(index, error);
            });
        // All handlers of a case are registered before the first turn of the queue, so both
        // handlers of a two-handler case join the same loading.
        EXPECT_TRUE(ad->shouldLoadAssets()) << "loading starts on a later main-queue turn";
        drainMain();
        // Loading has started by now, even with nothing requested. That case has no steps, so its
        // one handler must have been called during the drain just above.
        EXPECT_FALSE(ad->shouldLoadAssets());
        for (const Step& step : c.steps) {
            // The count is compared across the call itself, before the queue is drained. This is
            // what tells a handler run later on the main queue from one run inside the reporting
            // call.
            const std::size_t before = heard.size();
            if (step.failed) ad->failedToLoadAssetWithName(step.name);
            else ad->finishedLoadingAssetWithName(std::string(step.name));
            EXPECT_EQ(heard.size(), before) << "handlers never run inside the call that completes the loading";
            drainMain();
        }
        // A pending ad has told nobody anything, so the checks on heard entries below do not apply
        // to it.
        if (std::string(c.outcome) == "pending") {
            EXPECT_TRUE(heard.empty());
            continue;
        }
        // An exact count: a handler called twice fails here as surely as one left out. It also
        // guards the indexing in the loop below.
        ASSERT_EQ(heard.size(), static_cast<std::size_t>(c.handlers));
        for (int index = 0; index < c.handlers; ++index) {
            EXPECT_EQ(heard[index].first, index) << "in the order they were registered";
            if (std::string(c.outcome) == "success") {
                EXPECT_FALSE(heard[index].second);
            } else {
                // Fatal, because the lines after it dereference the optional.
                ASSERT_TRUE(heard[index].second);
                EXPECT_EQ(heard[index].second->domain, "com.dovade.ads.private");
                EXPECT_EQ(heard[index].second->code, 11);
                EXPECT_EQ(heard[index].second->localizedDescription(), "Failed to load a required asset.");
            }
        }
    }
}

TEST(NativeAdBookkeepingTest, ALaterLoadCallAfterLoadingStartedOnlyAddsItsHandler) {
    auto ad = TestAd::create({"icon"});
    ad->toRequest = {"icon"};
    int first = 0, second = 0;
    ad->loadAssetsWithCompletionHandler([&](const std::optional<platform::Error>&) { ++first; });
    drainMain();
    // Differs from the first request on purpose. If the second call restarted loading, this name
    // would join the requested set and the ad would wait for an asset that is not reported.
    ad->toRequest = {"never loaded"};
    ad->loadAssetsWithCompletionHandler([&](const std::optional<platform::Error>&) { ++second; });
    drainMain();
    EXPECT_EQ(ad->requestedAssets(), (std::set<std::string>{"icon"}));
    ad->finishedLoadingAssetWithName(std::string("icon"));
    // The sum alone could also be reached by one handler running twice, so each counter is checked
    // on its own afterwards.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return first + second == 2; }));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

// Only the first entry of "ads" decides, and its template may be a number or a string of digits. A
// wrong type, a missing or unlisted template, an entry that is no dictionary or an "ads" that is
// no array gives no class.
TEST(NativeAdClassTest, TheFirstAdsTypeAndTemplatePickTheClass) {
    struct Case {
        const char* configuration;
        const char* expected;  // class name, or nullptr
    };
    // The third row has template 1 before template 2 and expects the content class, which shows
    // that later entries are not consulted.
    const Case cases[] = {
        {R"({"ads": [{"type": "native", "template_id": 2}]})", "DVANativeAppInstallAd"},
        {R"({"ads": [{"type": "native", "template_id": "2"}]})", "DVANativeAppInstallAd"},
        {R"({"ads": [{"type": "native", "template_id": 1}, {"type": "native", "template_id": 2}]})",
         "DVANativeContentAd"},
        {R"({"ads": [{"type": "native", "template_id": 3}]})", "DVANativeCustomTemplateAd"},
        {R"({"ads": [{"type": "native", "template_id": 4}]})", nullptr},
        {R"({"ads": [{"type": "banner", "template_id": 2}]})", nullptr},
        {R"({"ads": [{"type": "native"}]})", nullptr},
        {R"({"ads": [{"type": "native", "template_id": {"id": 2}}]})", nullptr},
        {R"({"ads": ["native"]})", nullptr},
        {R"({"ads": {"type": "native", "template_id": 2}})", nullptr},
        {R"({})", nullptr},
    };
    for (const Case& c : cases) {
        // Kept in a local while the dictionary reached through its pointer is in use. The pointer
        // is not checked, so the text of each case has to be a JSON object at the top level.
        const platform::Value configuration = bridgetest::json(c.configuration);
        DVALoadableClassPtr adClass = DVANativeAd::classFromAdConfigurationDictionary(*configuration.asDictionary());
        // A class that is missing where one was expected is compared as "(none)", so the case
        // fails with a readable mismatch and no null pointer is followed.
        if (!c.expected) EXPECT_EQ(adClass, nullptr) << c.configuration;
        else EXPECT_EQ(adClass ? adClass->name() : "(none)", c.expected) << c.configuration;
    }
    // The lookup by type code takes strings. "1" and "2" lead to the same two classes as the
    // templates 1 and 2 above, and an unknown code gives null.
    EXPECT_EQ(DVANativeAdClassForAdTypeCode("1"), DVANativeContentAd::adClass());
    EXPECT_EQ(DVANativeAdClassForAdTypeCode("2"), DVANativeAppInstallAd::adClass());
    EXPECT_EQ(DVANativeAdClassForAdTypeCode("7"), nullptr);
    // Compared with the numbers 1 and 0, the form in which these flags are expected in
    // dictionaries.
    EXPECT_EQ(DVANumberFromBOOL(true), platform::Value(1));
    EXPECT_EQ(DVANumberFromBOOL(false), platform::Value(0));
    EXPECT_TRUE(DVANativeAdAssetNameIsMedia("2011") && DVANativeAdAssetNameIsMedia("1009"));
    EXPECT_TRUE(DVANativeAdAssetNameIsAdChoices("2012") && DVANativeAdAssetNameIsAdChoices("1010"));
    // The two predicates must not overlap: the AdChoices name 2012 is not media, and the media
    // name 2011 is not AdChoices.
    EXPECT_FALSE(DVANativeAdAssetNameIsMedia("2012") || DVANativeAdAssetNameIsAdChoices("2011"));
}

class NativeAdReportingTest : public NativeTest {
protected:
    // Serves an app install ad from the reference server and waits for it. Returns null when the
    // load fails or delivers no ad, so callers assert the result before use. With several loads in
    // one test the newest ad is returned.
    std::shared_ptr<DVANativeAppInstallAd> loadAppInstallAd() {
        server_->setScenario(bridgetest::json(R"({"native": {"template_id": 2}})"));
        auto loader = makeLoader({"2"});
        loaders_.push_back(loader);
        // The emptiness test comes before back() is reached, which would be undefined on an empty
        // vector.
        if (!loadAndWait(loader) || delegate_->appInstallAds.empty()) return nullptr;
        return delegate_->appInstallAds.back();
    }
    // Keeps the loaders until the fixture goes. Without it a loader would lose the reference held
    // here as soon as loadAppInstallAd() returns, while its ad is still being used.
    std::vector<std::shared_ptr<DVAAdLoader>> loaders_;
};

TEST_F(NativeAdReportingTest, ClicksAndTheImpressionReachTheSupportPageAsJSON) {
    auto ad = loadAppInstallAd();
    ASSERT_TRUE(ad);
    // The caller's environment already has "ad" and "click" keys. The report must put the SDK's
    // own values in their place and pass "view" through untouched.
    const platform::Dictionary environment{{"view", "kestrane"}, {"ad", "replaced"}, {"click", "replaced"}};
    ad->performClickOnViewAssetNameEnvironment(nullptr, std::string("headline"), environment);
    // A click without an asset name is not reported. The later check that the second record is the
    // "icon" click would fail if this one had left an entry.
    ad->performClickOnViewAssetNameEnvironment(nullptr, std::nullopt, environment);
    ASSERT_TRUE(waitFor([&] { return pageRecord(ad, "clicks").asArray()->size() == 1; }));
    const platform::Value click = pageRecord(ad, "clicks")[0];
    EXPECT_EQ(click["view"], platform::Value("kestrane"));
    EXPECT_EQ(click["ad"], platform::Value(*ad->adConfiguration()));
    // The template code and the asset name arrive as strings beside the SDK version.
    EXPECT_EQ(click["click"], bridgetest::json(R"({"template": "2", "asset": "headline", "sdk_version": "7.17.0"})"));
    // The page fires the ad's click tracking URL.
    ASSERT_TRUE(waitFor([&] { return server_->hitCount("/clk") == 1; }));
    EXPECT_NE(server_->hits("/clk")[0].query.find("native=1"), std::string::npos);

    // A click from another thread reaches the page too.
    std::thread([ad, environment] {
        // The thread owns copies of the ad pointer and the environment, and it is joined before
        // the wait starts, so the call has returned when the page's record is polled.
        ad->performClickOnViewAssetNameEnvironment(nullptr, std::string("icon"), environment);
    }).join();
    ASSERT_TRUE(waitFor([&] { return pageRecord(ad, "clicks").asArray()->size() == 2; }));
    EXPECT_EQ(pageRecord(ad, "clicks")[1]["click"]["asset"], platform::Value("icon"));

    EXPECT_FALSE(ad->hasRecordedImpression());
    ad->recordImpressionWithEnvironment({{"view", "kestrane"}});
    // Carries a different "view" so that, if it got through, the record would show which of the
    // two calls won.
    ad->recordImpressionWithEnvironment({{"view", "again"}});
    // The flag is already set when the calls return, before the page has been heard from.
    EXPECT_TRUE(ad->hasRecordedImpression());
    ASSERT_TRUE(waitFor([&] { return server_->hitCount("/imp") == 1; }));
    const platform::Value impressions = pageRecord(ad, "impressions");
    ASSERT_EQ(impressions.asArray()->size(), 1u) << "only the first impression counts";
    // The impression holds the environment and the ad's configuration and nothing else; there is
    // no "click" entry as there is for a click.
    EXPECT_EQ(impressions[0], platform::Value(platform::Dictionary{{"view", "kestrane"}, {"ad", *ad->adConfiguration()}}));
}

TEST_F(NativeAdReportingTest, ASupportPageThatWentWithItsWebProcessIsLoadedAgainForTheNextReports) {
    auto ad = loadAppInstallAd();
    ASSERT_TRUE(ad);
    const DVASlotPtr slot = ad->slot();
    ASSERT_EQ(slot->state(), DVASlotState::ValidAd);
    // A baseline, since the page has been loaded before. The checks below count loads relative to
    // it.
    const std::size_t pageLoads = server_->hitCount(adserver::kNativeSupportPagePath);

    // An empty result would mean that no web process was there to end, and the rest of the test
    // would prove nothing.
    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    // The slot must have heard of the page's end before the reports are made; otherwise they would
    // exercise a slot that still believes its page is there.
    ASSERT_TRUE(waitFor([&] { return slot->state() != DVASlotState::ValidAd; })) << "the page's end is heard";

    // Reports made while the page is gone wait for it to be back, and reach it once.
    ad->recordImpressionWithEnvironment({{"view", "kestrane"}});
    ad->performClickOnViewAssetNameEnvironment(nullptr, std::string("headline"), {{"view", "kestrane"}});
    ASSERT_TRUE(waitFor([&] { return server_->hitCount("/imp") == 1 && server_->hitCount("/clk") == 1; }));
    // Two reports were waiting, yet one reload serves both.
    EXPECT_EQ(server_->hitCount(adserver::kNativeSupportPagePath), pageLoads + 1) << "the page is loaded again, once";
    // The ad keeps its slot across the reload, and the slot returns to the state it had before the
    // page went.
    EXPECT_EQ(ad->slot(), slot);
    EXPECT_EQ(slot->state(), DVASlotState::ValidAd);
    EXPECT_EQ(pageRecord(ad, "impressions").asArray()->size(), 1u);
    EXPECT_EQ(pageRecord(ad, "clicks").asArray()->size(), 1u);

    // With the page back, a report goes straight to it.
    ad->performClickOnViewAssetNameEnvironment(nullptr, std::string("icon"), {});
    ASSERT_TRUE(waitFor([&] { return server_->hitCount("/clk") == 2; }));
    EXPECT_EQ(server_->hitCount(adserver::kNativeSupportPagePath), pageLoads + 1);
}

// The support page goes with its web process while the application is in
// the background, where slots load nothing: a report made there waits for the
// application to be back, when the page is loaded again and takes it.
TEST_F(NativeAdReportingTest, AReportMadeInTheBackgroundAfterThePageWentReachesItOnceTheApplicationIsBack) {
    auto ad = loadAppInstallAd();
    ASSERT_TRUE(ad);
    const DVASlotPtr slot = ad->slot();
    const std::size_t pageLoads = server_->hitCount(adserver::kNativeSupportPagePath);

    auto application = platform::Application::sharedApplication();
    // The guard holds the background state for the test; the assertion after it confirms that
    // slots have stopped loading before the page is ended.
    applicationtest::ApplicationInBackground inBackground;
    ASSERT_FALSE(DVAApplication::sharedInstance()->slotsLoadNow());
    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    ASSERT_TRUE(waitFor([&] { return slot->state() != DVASlotState::ValidAd; })) << "the page's end is heard";
    ad->recordImpressionWithEnvironment({{"view", "kestrane"}});
    // There is no event to wait for when nothing should happen, so the main loop runs for a while
    // to give a wrongly started load time to reach the server.
    platform::testing::spinMain(0.3);
    EXPECT_EQ(server_->hitCount(adserver::kNativeSupportPagePath), pageLoads) << "no page loads in the background";

    application->enterForeground();
    ASSERT_TRUE(waitFor([&] { return server_->hitCount("/imp") == 1; })) << "the impression never reached the page";
    // The reload happens once, and only after the return to the foreground.
    EXPECT_EQ(server_->hitCount(adserver::kNativeSupportPagePath), pageLoads + 1);
    EXPECT_EQ(slot->state(), DVASlotState::ValidAd);
    EXPECT_EQ(pageRecord(ad, "impressions").asArray()->size(), 1u);
}

// The ping needs both the debug mode and a data URL. The table takes away one condition at a time
// and then grants both.
TEST_F(NativeAdReportingTest, TheDebugPingGoesOutOnlyInDebugModeWithADataURL) {
    auto defaults = platform::UserDefaults::standard();
    struct Case {
        bool dataURL;
        bool debugMode;
        std::size_t pings;
    };
    const Case cases[] = {{false, true, 0}, {true, false, 0}, {true, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dataURL) + " " + std::to_string(c.debugMode));
        // Hits are counted per case, so those of the previous case must go before the next ad is
        // loaded.
        server_->clearHits();
        auto ad = loadAppInstallAd();
        ASSERT_TRUE(ad);
        if (c.dataURL) defaults->setObjectForKey(server_->baseURL() + "/sink/debug", kDVADebugSignalDataURLKey);
        else defaults->removeObjectForKey(kDVADebugSignalDataURLKey);
        defaults->setObjectForKey(std::string("linked-device"), kDVADebugDeviceIdentifierKey);
        // The mode is switched after the ad has loaded. In the last case it goes from off to on at
        // this point and the ping is still expected, so the setting must not be fixed at load
        // time.
        DVAApplication::sharedInstance()->setDebugModeEnabled(c.debugMode);
        ad->recordImpressionWithEnvironment({});
        // The impression's own ping comes from the page; the debug ping from the SDK.
        ASSERT_TRUE(waitFor([&] { return server_->hitCount("/imp") == 1; }));
        if (c.pings) {
            ASSERT_TRUE(waitFor([&] { return server_->hitCount("/sink/debug") == 1; }));
            const std::string query = server_->hits("/sink/debug")[0].query;
            EXPECT_NE(query.find("debugData=native-debug-signals"), std::string::npos) << query;
            EXPECT_NE(query.find("linkedDeviceId=linked-device"), std::string::npos) << query;
            // The slash of the slot path is percent-encoded in the query, hence %2F.
            EXPECT_NE(query.find("adSlotPath=unit%2Fnative"), std::string::npos) << query;
        } else {
            // The ad does have debug signals to send, so the missing ping is down to the gate and
            // not to a lack of data.
            EXPECT_FALSE(ad->debugSignalInformation()->empty());
            EXPECT_EQ(server_->hitCount("/sink/debug"), 0u);
        }
    }
    // The application object is shared by the whole process, so the mode is turned off for the
    // tests that follow.
    DVAApplication::sharedInstance()->setDebugModeEnabled(false);
}

// Writes each callback down as a short phrase in order of arrival, so that tests can compare whole
// sequences or count one event.
class RecordingAdDelegate : public DVANativeAdDelegate {
public:
    bool nativeAdWillPresentScreen(const std::shared_ptr<DVANativeAd>&) override { return note("will present"); }
    bool nativeAdWillDismissScreen(const std::shared_ptr<DVANativeAd>&) override { return note("will dismiss"); }
    bool nativeAdDidDismissScreen(const std::shared_ptr<DVANativeAd>&) override { return note("did dismiss"); }
    bool nativeAdWillLeaveApplication(const std::shared_ptr<DVANativeAd>&) override { return note("will leave"); }
    bool nativeAdDidRecordImpression(const std::shared_ptr<DVANativeAd>&) override { return note("impression"); }
    bool nativeAdDidRecordClick(const std::shared_ptr<DVANativeAd>&) override { return note("click"); }
    bool note(const char* event) {
        events.emplace_back(event);
        // Once a callback has come in off the main thread this stays false, whatever thread the
        // later ones use.
        onMainThread = onMainThread && platform::RunLoop::isMainThread();
        return true;
    }
    long count(const std::string& event) const { return std::count(events.begin(), events.end(), event); }
    std::vector<std::string> events;
    bool onMainThread = true;
};

TEST(NativeAdEventsTest, TheSlotsEventsReachTheDelegateOnTheMainThread) {
    auto ad = TestAd::create({});
    auto delegate = std::make_shared<RecordingAdDelegate>();
    ad->setDelegate(delegate);
    ad->slotWillPresentScreen(nullptr);
    ad->slotWillDismissScreen(nullptr);
    ad->slotDidDismissScreen(nullptr);
    // These three events start on another thread and must still reach the delegate on the main
    // one. The join fixes their place after the first three, so the order of all six can be
    // compared exactly.
    std::thread([ad] {
        ad->slotWillLeaveApplication(nullptr);
        ad->slotDidRecordImpression(nullptr);
        ad->slotDidRecordClick(nullptr);
    }).join();
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return delegate->events.size() == 6; }));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"will present", "will dismiss", "did dismiss", "will leave",
                                                          "impression", "click"}));
    EXPECT_TRUE(delegate->onMainThread);
    ad->setDelegate(nullptr);
    // Passes if it simply returns: with the delegate cleared, an event has to be dropped quietly.
    ad->slotDidRecordClick(nullptr);  // nobody to tell
}

// With the setting that keeps every ad view outside an app window in the
// placeholder window, the support page lives there for good; the ad's clicks
// still open what the page asks for over the app, and count once.
class NativeAdInPlaceholderWindowTest : public NativeAdReportingTest {
protected:
    static constexpr const char* kPlaceholderWindowKey = "/dovade/ads/ad_view_placeholder_window";
    void SetUp() override {
        // Written before the base SetUp, so that everything the base fixture creates already runs
        // under the setting.
        platform::UserDefaults::standard()->setBoolForKey(true, kPlaceholderWindowKey);
        NativeAdReportingTest::SetUp();
        // The landing page is expected on this controller, so it has to sit in a visible window
        // before the ad is clicked.
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
    }
    void TearDown() override {
        // User defaults outlive the test; a key left behind would put the ad views of later tests
        // in the placeholder window too.
        platform::UserDefaults::standard()->removeObjectForKey(kPlaceholderWindowKey);
        NativeAdReportingTest::TearDown();
    }
    std::shared_ptr<platform::Window> window_ = platform::Window::create();
};

TEST_F(NativeAdInPlaceholderWindowTest, AClickOpensItsLandingPageAndCountsOnce) {
    const std::string landing = server_->baseURL() + adserver::kLandingPath;
    server_->setScenario(platform::Dictionary{{"native", platform::Dictionary{{"template_id", 2}}},
                                              {"native_page", platform::Dictionary{{"click_opens", landing}}}});
    auto loader = makeLoader({"2"});
    ASSERT_TRUE(loadAndWait(loader));
    ASSERT_EQ(delegate_->appInstallAds.size(), 1u);
    auto ad = delegate_->appInstallAds[0];
    // Checks the premise: without the ad view in the placeholder window the test would pass
    // without covering the case it is meant for.
    ASSERT_EQ(ad->slot()->adView()->window(), DVAApplication::sharedInstance()->placeholderWindow());
    auto events = std::make_shared<RecordingAdDelegate>();
    ad->setDelegate(events);

    ad->performClickOnViewAssetNameEnvironment(nullptr, std::string("headline"), {});
    std::shared_ptr<DVABrowserViewController> browser;
    ASSERT_TRUE(waitFor([&] {
        // The cast gives null both when nothing is presented and when something else is, so the
        // wait ends only on a browser controller and keeps it for the steps below.
        browser = std::dynamic_pointer_cast<DVABrowserViewController>(root_->presentedViewController());
        return browser != nullptr;
    })) << "no landing page";
    // The presentation runs on the test clock. The browser is used only once its view accepts
    // touches.
    ASSERT_TRUE(clock_.settle([&] { return browser->view()->isUserInteractionEnabled(); }));
    ASSERT_TRUE(waitFor([&] {
        // The ad view and its URL may both still be absent while the page is loading, so each is
        // checked before the address is compared.
        return browser->adView() && browser->adView()->URL() && browser->adView()->URL()->absoluteString() == landing;
    }));
    EXPECT_EQ(events->count("will present"), 1);
    // Reads the statistic anew at each call, so the same helper can show that closing the browser
    // adds no second click.
    auto clicks = [&] { return ad->slot()->ad()->statistics()->objectForKeyedSubscript("pcc").integerValue(); };
    EXPECT_EQ(clicks(), 1);

    // Closes the browser as a user would; the delegate's dismissal event marks the end of that on
    // the test clock.
    browser->doneButton()->performAction();
    ASSERT_TRUE(clock_.settle([&] { return events->count("did dismiss") == 1; }));
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_EQ(clicks(), 1);
    ad->setDelegate(nullptr);
}

} // namespace

// The reward-based video ad against the reference ad servers and real web
// views: a load that goes through the SDK core page, a presentation whose
// page drives open, start, reward and close; an ad handed in through the
// request's extras; responses of types it never shows; a second load while
// one runs; rewards without a usable amount; clips that fail or stall. The
// failure answers and the response's reward are checked without web views.
#include "tests/sdk/formats/InterstitialTestSupport.h"
#include "tests/sdk/formats/RewardTestSupport.h"

#include "platform/web/WebEngine.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/formats/DVARewardBasedVideoAd.h"
#include "sdk/render/DVABannerAdViewDelegate.h"
#include "sdk/values/DVAAdReward.h"
#include "sdk/values/DVAExtras.h"
#include "sdk/values/DVARequestError.h"

#include <string>
#include <vector>

namespace {

using interstitialtest::contains;
using interstitialtest::InterstitialTest;

// Every publisher call, by short name, in order, clicks included.
class RecordingRewardDelegate : public rewardtest::RewardRecorder, public DVARewardBasedVideoAdClickDelegate {
public:
    bool rewardBasedVideoAdDidReceiveAdClick(const std::shared_ptr<DVARewardBasedVideoAd>&) override {
        return add("click");
    }
};

class RewardBasedVideoAdTest : public InterstitialTest {
protected:
    void SetUp() override {
        InterstitialTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        server_->setScenario(bridgetest::json(R"({"ad": {"type": "reward",
            "reward": {"type": "coins", "amount": "10", "watch_ms": 200}}})"));
        ad_->setDelegate(rewardDelegate_);
    }

    // Loads and waits until the load has ended either way.
    ::testing::AssertionResult loadAndWait(const DVARequestPtr& request = nullptr, const std::string& adUnit = "unit/reward") {
        ad_->loadRequestWithAdUnitID(request, adUnit);
        if (waitFor([&] { return rewardDelegate_->count("received") + rewardDelegate_->count("failed") > 0; }))
            return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << "the load neither ended nor failed";
        auto interstitial = ad_->interstitial();
        auto slot = interstitial ? interstitial->slot() : nullptr;
        if (slot) failure << "; slot state " << static_cast<int>(slot->state());
        if (auto delegate = slot ? std::dynamic_pointer_cast<DVABannerAdViewDelegate>(slot->adViewDelegate()) : nullptr)
            failure << "; " << delegate->className() << " load finished " << delegate->isLoadFinished() << ", delayed "
                    << delegate->isLoadDelayed();
        failure << "; web processes " << platform::WebEngine::webProcessIdentifiers().size();
        if (auto view = adView())
            failure << "; ad view loading " << view->isLoading() << ", URL "
                    << (view->URL() ? view->URL()->absoluteString() : std::string("none")) << ", web view "
                    << (view->webView() ? "yes" : "no");
        return failure;
    }
    std::shared_ptr<DVAAdView> adView() const {
        auto interstitial = ad_->interstitial();
        return interstitial && interstitial->slot() ? interstitial->slot()->adView() : nullptr;
    }
    bool presentAndSettleReward() {
        ad_->presentFromRootViewController(root_);
        auto interstitial = ad_->interstitial();
        const auto controller = interstitial ? interstitial->viewController() : nullptr;
        return controller && settle([&] {
                   return root_->presentedViewController() == controller && controller->isRetainingItself() &&
                          controller->view()->isUserInteractionEnabled();
               });
    }
    // Sends a script message ("name?query") from the ad's page through its outbox, one navigation at a time.
    void sendFromPage(const std::string& message) { page(adView(), "window.KestraneReward.message('" + message + "')"); }

    // An ad object of the test's own (made as the shared one is), so that no
    // load's request ID or reward carries over from another test of the process.
    std::shared_ptr<DVARewardBasedVideoAd> ad_ = DVARewardBasedVideoAd::create();
    std::shared_ptr<RecordingRewardDelegate> rewardDelegate_ = std::make_shared<RecordingRewardDelegate>();
};

TEST_F(RewardBasedVideoAdTest, ThePageDrivesOpenStartRewardAndCloseOfOnePresentation) {
    EXPECT_FALSE(ad_->isReady());
    ASSERT_TRUE(loadAndWait());
    ASSERT_TRUE(rewardDelegate_->failures.empty()) << rewardDelegate_->failures[0].localizedDescription();
    EXPECT_TRUE(ad_->isReady());
    EXPECT_FALSE(ad_->requestInProgress());
    ASSERT_TRUE(ad_->ad());
    EXPECT_EQ(ad_->ad()->responseType(), DVAAdResponseType::HTML);
    // The SDK core page was asked for a reward ad of this unit.
    auto requests = pageState(DVASDKCoreController::sharedInstance()->activeSDKCoreWebView(), "adRequests");
    for (const char* part : {R"("format":"reward_mb")", R"("rbv":"1")", R"("slotname":"unit/reward")"})
        EXPECT_TRUE(contains(requests, part)) << part << " in " << requests;
    EXPECT_TRUE(ad_->requestID().has_value());
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 1u);

    ASSERT_TRUE(presentAndSettleReward());
    EXPECT_FALSE(ad_->isReady()) << "a presented ad is spent";
    ASSERT_TRUE(settle([&] { return rewardDelegate_->countStarting("reward") == 1; })) << "the page never granted";
    EXPECT_EQ(page(adView(), "window.KestraneReward.state()"), "rewarded");
    EXPECT_GE(server_->hitCount(adserver::kVideoFolder), 1u) << "the page downloads its clip";
    screenshot("RewardBasedVideoAd-1-rewarded");

    // A second presentation of the same load does nothing.
    ad_->presentFromRootViewController(root_);
    page(adView(), "window.KestraneReward.close()");
    ASSERT_TRUE(settle([&] { return rewardDelegate_->count("close") == 1; }));
    EXPECT_EQ(rewardDelegate_->events, (std::vector<std::string>{"received", "open", "start",
                                                                 "reward coins 10", "close"}));
    EXPECT_TRUE(rewardDelegate_->onMainThread);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_FALSE(ad_->isReady());
}

// A presentation refused on its way (the presenting controller not in a
// window, or already presenting) gives the ad view its slot's delegate back
// at once: no page lives on without one.
TEST_F(RewardBasedVideoAdTest, ARefusedPresentationGivesTheSlotItsAdViewDelegateBack) {
    auto other = platform::ViewController::create();
    for (const bool inWindow : {false, true}) {
        SCOPED_TRACE(inWindow ? "already presenting" : "not in a window");
        ad_ = DVARewardBasedVideoAd::create();
        ad_->setDelegate(rewardDelegate_);
        rewardDelegate_->events.clear();
        ASSERT_TRUE(loadAndWait());
        ASSERT_TRUE(rewardDelegate_->failures.empty()) << rewardDelegate_->failures[0].localizedDescription();
        const auto slot = ad_->interstitial()->slot();
        const auto view = adView();
        ASSERT_TRUE(view);
        ASSERT_EQ(view->delegate(), slot->adViewDelegate());
        if (inWindow) root_->presentViewControllerAnimatedCompletion(other, false);
        ad_->presentFromRootViewController(inWindow ? root_ : platform::ViewController::create());
        EXPECT_EQ(view->delegate(), slot->adViewDelegate());
        ASSERT_TRUE(settle([&] { return rewardDelegate_->count("close") == 1; }));
        if (root_->presentedViewController()) root_->dismissViewControllerAnimatedCompletion(false);
        ASSERT_TRUE(settle([&] { return !root_->presentedViewController(); }));
    }
}

// The publisher may load the next ad while one is on screen: the ad on screen
// still earns its reward and reports its close.
TEST_F(RewardBasedVideoAdTest, TheAdOnScreenKeepsItsRewardAndCloseWhileTheNextOneLoads) {
    server_->setScenario(bridgetest::json(R"({"ad": {"type": "reward", "reward": {"watch_ms": 60000}}})"));
    ASSERT_TRUE(loadAndWait());
    ASSERT_TRUE(presentAndSettleReward());
    const auto shown = adView();
    ASSERT_TRUE(settle([&] { return rewardDelegate_->count("start") == 1; }));
    rewardDelegate_->events.clear();
    ASSERT_TRUE(loadAndWait());
    ASSERT_EQ(rewardDelegate_->events, std::vector<std::string>{"received"});
    EXPECT_NE(adView(), shown);
    EXPECT_TRUE(ad_->isReady());
    page(shown, "window.KestraneReward.message('reward?action=grant&type=coins&amount=3')");
    ASSERT_TRUE(settle([&] { return rewardDelegate_->count("reward coins 3") == 1; }));
    page(shown, "window.KestraneReward.close()");
    ASSERT_TRUE(settle([&] { return rewardDelegate_->count("close") == 1; }));
    EXPECT_TRUE(ad_->isReady()) << "the next ad still waits";
}

TEST_F(RewardBasedVideoAdTest, AnAdInTheRequestsExtrasSkipsTheSDKCoreAndItsOwnRewardWins) {
    auto extras = DVAExtras::create();
    const std::string html = R"(<!DOCTYPE html><html><body style="background:#123">reward<script>
        const outbox = []; let busy = false;
        const pump = () => { if (busy || !outbox.length) return; busy = true; location.href = outbox.shift();
                             setTimeout(() => { busy = false; pump(); }, 10); };
        window.KestraneReward = { message: (text) => { outbox.push('zmsg://ad/' + text); pump(); } };
        </script></body></html>)";
    extras->setAdditionalParameters(platform::Dictionary{
        {"_ad", platform::Dictionary{{"ad_html", html},
                                     {"ad_base_url", server_->baseURL() + "/mads/zma"},
                                     {"rewards", platform::Array{platform::Dictionary{{"rb_type", "gems"},
                                                                                     {"rb_amount", 5}}}}}},
    });
    auto request = DVARequest::request();
    request->registerAdNetworkExtras(extras);
    // As in an app, the SDK core page has loaded before the first ad asks for
    // nothing of it: a page that is still loading could not yet have been asked.
    auto controller = DVASDKCoreController::sharedInstance();
    controller->attemptToRefreshActiveWebViewSDKCore();
    ASSERT_TRUE(waitFor([&] { return controller->activeSDKCoreWebView()->state() == DVASDKCoreWebViewStateLoaded; }));
    ASSERT_TRUE(loadAndWait(request));
    ASSERT_TRUE(rewardDelegate_->failures.empty()) << rewardDelegate_->failures[0].localizedDescription();
    // Neither the SDK core page nor the ad server was asked for an ad.
    if (auto core = DVASDKCoreController::sharedInstance()->activeSDKCoreWebView()) {
        const std::string requests = pageState(core, "adRequests");
        EXPECT_TRUE(requests.empty() || requests == "[]") << requests;
    }
    EXPECT_FALSE(ad_->requestID().has_value());
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 0u);
    ASSERT_TRUE(presentAndSettleReward());
    // The page's own grant names other values: the response's reward goes to the publisher.
    sendFromPage("reward?action=video_start");
    sendFromPage("reward?action=grant&type=stars&amount=1");
    ASSERT_TRUE(settle([&] { return rewardDelegate_->countStarting("reward") == 1; }))
        << "events: " << ::testing::PrintToString(rewardDelegate_->events) << "; page: "
        << page(adView(), "String(document.readyState) + ' ' + location.href");
    EXPECT_EQ(rewardDelegate_->events,
              (std::vector<std::string>{"received", "open", "start", "reward gems 5"}));
    // Closed as a user would: an ad left on screen outlives the test, and its
    // full screen holds every later banner's refresh.
    sendFromPage("close");
    ASSERT_TRUE(settle([&] { return rewardDelegate_->count("close") == 1; }));
    EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(RewardBasedVideoAdTest, ResponsesOfATypeItNeverShowsFailWithCodeEleven) {
    struct Case {
        const char* name;
        const char* scenario;
    } cases[] = {
        {"native", R"({"ad": {"type": "html", "body": "{}", "headers": {"x-zoro-ad-format": "native"}}})"},
        {"custom rendering",
         R"({"ad": {"type": "html", "body": "<p>x</p>", "headers": {"x-zoro-custom-rendering-allowed": "1"}}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rewardDelegate_->events.clear();
        rewardDelegate_->failures.clear();
        server_->setScenario(bridgetest::json(c.scenario));
        ASSERT_TRUE(loadAndWait());
        ASSERT_EQ(rewardDelegate_->failures.size(), 1u);
        EXPECT_EQ(rewardDelegate_->failures[0].domain, "com.dovade.ads.private");
        EXPECT_EQ(rewardDelegate_->failures[0].code, 11);
        EXPECT_EQ(rewardDelegate_->failures[0].localizedDescription(), "Invalid ad response.");
        EXPECT_FALSE(ad_->isReady());
        EXPECT_FALSE(ad_->requestInProgress());
    }
}

TEST_F(RewardBasedVideoAdTest, ASecondLoadWhileOneRunsIsOnlyLogged) {
    captureLog();
    ad_->loadRequestWithAdUnitID(nullptr, "unit/reward");
    ad_->loadRequestWithAdUnitID(nullptr, "unit/other");
    EXPECT_TRUE(contains(loggedText(), "<Dovade> Ignoring request. Another request is already in progress."));
    ASSERT_TRUE(waitFor([&] { return rewardDelegate_->count("received") == 1; }));
    platform::testing::spinMain(0.2);
    EXPECT_EQ(rewardDelegate_->events, std::vector<std::string>{"received"});
    EXPECT_EQ(ad_->adUnitID(), "unit/reward");
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 1u);
}

// A grant without a usable amount reaches the SDK but never the publisher;
// the presentation goes on and closes as usual.
TEST_F(RewardBasedVideoAdTest, RewardsWithoutAUsableAmountAreLoggedAndNotGranted) {
    server_->setScenario(bridgetest::json(R"({"ad": {"type": "reward", "reward": {"watch_ms": 60000}}})"));
    ASSERT_TRUE(loadAndWait());
    ASSERT_TRUE(presentAndSettleReward());
    struct Case {
        const char* query;
        const char* granted;  // nullptr: logged and not granted
    } cases[] = {
        {"type=coins&amount=-5", nullptr},
        {"type=coins", nullptr},
        {"type=coins&amount=ten", nullptr},
        {"type=coins&amount=2.50", "reward coins 2.5"},
        {"type=coins&amount=0", "reward coins 0"},
    };
    int sentinel = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        captureLog();
        sendFromPage(std::string("reward?action=grant&") + c.query);
        // Messages are handled in order: once the marker arrives, the case has been.
        const std::string marker = "sentinel" + std::to_string(++sentinel);
        sendFromPage("reward?action=grant&amount=1&type=" + marker);
        ASSERT_TRUE(settle([&] { return rewardDelegate_->count("reward " + marker + " 1") == 1; }));
        const std::string logged = loggedText();
        if (c.granted) {
            EXPECT_EQ(rewardDelegate_->count(c.granted), 1);
            EXPECT_FALSE(contains(logged, kDVARewardBasedVideoAdInvalidRewardMessage)) << logged;
        } else {
            EXPECT_TRUE(contains(logged, kDVARewardBasedVideoAdInvalidRewardMessage)) << logged;
        }
    }
    EXPECT_EQ(rewardDelegate_->countStarting("reward coins"), 2);
    page(adView(), "window.KestraneReward.close()");
    ASSERT_TRUE(settle([&] { return rewardDelegate_->count("close") == 1; }));
}

// A clip that never comes ends in the page's error line: no start, no reward,
// and the close control still gives the screen back.
TEST_F(RewardBasedVideoAdTest, AClipThatFailsOrStallsGrantsNothingAndTheAdStillCloses) {
    // The page's stall window: short where the clip never comes (its end is
    // certain), far beyond any machine's delay where an error must win it.
    struct Case {
        const char* name;
        const char* video;
        const char* stallWindowMs;
        const char* status;
    } cases[] = {
        {"not found", R"({"status": 404})", "60000", "The video could not be loaded."},
        {"dropped", R"({"bytes": 100000, "drop_after": 20000})", "60000", "The video could not be loaded."},
        {"stalled", R"({"bytes": 100000, "hold_after": 20000, "hold": true})", "500", "The video stalled."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rewardDelegate_->events.clear();
        server_->setScenario(bridgetest::json(std::string(R"({"ad": {"type": "reward",
            "reward": {"watch_ms": 50, "video_timeout_ms": )") + c.stallWindowMs + R"(}}, "video": )" + c.video + "}"));
        ASSERT_TRUE(loadAndWait());
        ASSERT_EQ(rewardDelegate_->events, std::vector<std::string>{"received"})
            << (rewardDelegate_->failures.empty() ? "" : rewardDelegate_->failures.back().description());
        ASSERT_TRUE(presentAndSettleReward());
        ASSERT_TRUE(waitFor([&] { return page(adView(), "window.KestraneReward.state()") == "failed"; }));
        EXPECT_EQ(page(adView(), "document.getElementById('status').textContent"), c.status);
        page(adView(), "window.KestraneReward.close()");
        ASSERT_TRUE(settle([&] { return rewardDelegate_->count("close") == 1; }));
        EXPECT_EQ(rewardDelegate_->events, (std::vector<std::string>{"received", "open", "close"}));
        EXPECT_EQ(root_->presentedViewController(), nullptr);
        EXPECT_FALSE(ad_->isReady());
    }
}

TEST_F(RewardBasedVideoAdTest, APageThatClosesBeforeItIsShownCanStillBePresentedAndClosed) {
    ASSERT_TRUE(loadAndWait());
    ASSERT_TRUE(waitFor([&] { return page(adView(), "String(window.KestraneReward && 1)") == "1"; }));
    // The page's messages are handled in order, and the SDK answers this one
    // into the page: once the answer is there, the close has been handled.
    page(adView(), "window.KestraneReward.close(), window.KestraneReward.message('canOpenURLs?urls=tel:1')");
    ASSERT_TRUE(waitFor([&] {
        return page(adView(), "String(window.KestraneReward.received.includes('openableURLs'))") == "true";
    }));
    pass(0.5);
    EXPECT_EQ(rewardDelegate_->events, std::vector<std::string>{"received"});
    EXPECT_TRUE(ad_->isReady());
    ASSERT_TRUE(presentAndSettleReward());
    page(adView(), "window.KestraneReward.close()");
    ASSERT_TRUE(settle([&] { return rewardDelegate_->count("close") == 1; })) << "the early close left it stuck";
    EXPECT_EQ(rewardDelegate_->events.front(), "received");
    EXPECT_EQ(rewardDelegate_->count("open"), 1);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
}

// ---- Without web views

struct RewardDictionaryCase {
    const char* name;
    platform::Dictionary dictionary;
    const char* reward;  // "<type> <amount>", nullptr for none
};

TEST(DVAAdRewardTest, AResponsesRewardNeedsAStringTypeAndANumberAmount) {
    const RewardDictionaryCase cases[] = {
        {"integer", {{"rb_type", "coins"}, {"rb_amount", 10}}, "coins 10"},
        {"real", {{"rb_type", "coins"}, {"rb_amount", 0.1}}, "coins 0.1"},
        {"amount as text", {{"rb_type", "coins"}, {"rb_amount", "10"}}, nullptr},
        {"no amount", {{"rb_type", "coins"}}, nullptr},
        {"type a number", {{"rb_type", 3}, {"rb_amount", 10}}, nullptr},
        {"no type", {{"rb_amount", 10}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reward = DVAAdReward::createWithRewardDictionary(c.dictionary);
        if (!c.reward) {
            EXPECT_EQ(reward, nullptr);
            continue;
        }
        ASSERT_TRUE(reward);
        EXPECT_EQ(reward->type().value_or("") + " " + reward->amount().stringValue(), c.reward);
    }
    // An ad takes its reward from the first entry of "rewards".
    auto ad = DVAAd::createWithDictionary(platform::Dictionary{
        {"rewards", platform::Array{platform::Dictionary{{"rb_type", "gems"}, {"rb_amount", 3}},
                                    platform::Dictionary{{"rb_type", "coins"}, {"rb_amount", 9}}}}});
    ASSERT_TRUE(ad->reward());
    EXPECT_EQ(ad->reward()->type(), "gems");
    EXPECT_EQ(DVAAd::createWithDictionary(platform::Dictionary{{"rewards", platform::Array{"gems"}}})->reward(), nullptr);
}

TEST(DVARewardBasedVideoAdFailureTest, EachFailedLoadReachesTheDelegateWithItsErrorAndEndsTheLoad) {
    auto ad = DVARewardBasedVideoAd::sharedInstance();
    EXPECT_EQ(ad, DVARewardBasedVideoAd::sharedInstance());
    auto delegate = std::make_shared<RecordingRewardDelegate>();
    ad->setDelegate(delegate);
    auto typed = [](DVAAdResponseType type, bool html) {
        auto fetched = DVAAd::create();
        fetched->setResponseType(type);
        if (html) fetched->setAdHTML("<p>ad</p>");
        return fetched;
    };
    struct Case {
        const char* name;
        std::function<void()> cause;
        const char* domain;
        std::int64_t code;
        const char* description;
    } cases[] = {
        {"invalid request", [&] { ad->invalidJavaScriptRequest(); }, "com.dovade.ads", 0,
         "Request object configured wrong."},
        {"script failed", [&] { ad->failedJavaScriptFile(); }, "com.dovade.ads", 2, "No network connection."},
        {"invalid type", [&] { ad->loadAd(typed(DVAAdResponseType::Invalid, true)); }, "com.dovade.ads.private", 11, "Invalid ad response."},
        // Mediation runs its own load; a body without the mediation headers is no mediation response.
        {"mediation without its headers", [&] { ad->loadAd(typed(DVAAdResponseType::Mediation, true)); }, "com.dovade.ads", 13,
         "Invalid server response."},
        {"native", [&] { ad->loadAd(typed(DVAAdResponseType::Native, true)); }, "com.dovade.ads.private", 11, "Invalid ad response."},
        {"custom rendering", [&] { ad->loadAd(typed(DVAAdResponseType::CustomRendering, true)); }, "com.dovade.ads.private", 11, "Invalid ad response."},
        {"no base URL", [&] { ad->loadAd(typed(DVAAdResponseType::HTML, true)); }, "com.dovade.ads.private", 11,
         "Invalid ad response received."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->failures.clear();
        c.cause();
        ASSERT_EQ(delegate->failures.size(), 1u);
        EXPECT_EQ(delegate->failures[0].domain, c.domain);
        EXPECT_EQ(delegate->failures[0].code, c.code);
        EXPECT_EQ(delegate->failures[0].localizedDescription(), c.description);
        EXPECT_FALSE(ad->isReady());
        EXPECT_FALSE(ad->requestInProgress());
    }
    // Nothing ready: presenting does nothing.
    ad->presentFromRootViewController(platform::ViewController::create());
    EXPECT_EQ(delegate->count("open"), 0);
}

} // namespace

// Mediated ads: a network's answer that goes through the ad's owner (the ad
// loader) before it is shown. The manager's road (handlers, the owner's
// answer, answers that come too late), the native connector, the native
// wrapper's routing of clicks, impressions, renders and the six network
// notifications, the native ads made from another network's ad, and the ad
// loader delivering app install, content, custom template and ad manager
// banner ads through a waterfall of registered test adapters.
#include "tests/sdk/mediation/MediatedNativeAdSupport.h"
#include "tests/sdk/mediation/MediationTestSupport.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Image.h"
#include "sdk/formats/DVAMediatedBannerAd.h"
#include "sdk/formats/ZAZBannerView.h"
#include "sdk/formats/ZAZBannerViewOptions.h"
#include "sdk/mediation/DVAMediatedNativeAdNotificationSource.h"
#include "sdk/native/DVAAdLoader.h"
#include "sdk/native/DVAAdLoaderDelegate.h"
#include "sdk/native/DVAMAdNetworkConnectorNativeAd.h"
#include "sdk/native/DVAMediatedNativeAd.h"
#include "sdk/native/DVANativeAppInstallAd.h"
#include "sdk/native/DVANativeContentAd.h"
#include "sdk/native/DVANativeCustomTemplateAd.h"
#include "sdk/values/DVANativeAdImageAdLoaderOptions.h"
#include "sdk/values/DVARequestError.h"

#include <regex>

using namespace mediationtest;

namespace {

// ---- The wrapper ----

TEST(MediatedNativeAdTest, ClicksAndImpressionsFollowWhoHandlesThem) {
    // Each row is run through the same four reports: an SDK impression, a network impression, an
    // SDK click and a network click. Whoever does the counting, just one report of each pair may
    // run the handlers, so both run counts are 1 in every row. A 0 would mean an event was lost, a
    // 2 that it was counted twice.
    struct Case {
        bool adapterHandlesClicks, adapterHandlesImpressions;
        int clickHandlerRuns, impressionHandlerRuns;
        // What the wrapper passes on to the network's delegate, in order. It forwards an SDK event
        // only when the adapter does not count that kind itself, so with {true, false} the click
        // stays out and the list is just "impression".
        std::vector<std::string> adapterCalls;
    };
    const Case cases[] = {
        // The SDK's clicks and impressions count; the network's own reports do not.
        {false, false, 1, 1, {"impression", "click title"}},
        // The adapter counts both: only the network's reports run the handlers.
        {true, true, 1, 1, {}},
        {true, false, 1, 1, {"impression"}},
        {false, true, 1, 1, {"click title"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.adapterHandlesClicks) + "/" + std::to_string(c.adapterHandlesImpressions));
        auto network = std::make_shared<NetworkAppInstallAd>();
        auto mediated = wrap(network, c.adapterHandlesClicks, c.adapterHandlesImpressions);
        int clicks = 0, impressions = 0;
        mediated->addClickHandler([&] { ++clicks; });
        mediated->addImpressionHandler([&] { ++impressions; });
        // The impression is reported before the click, and the expected lists depend on it,
        // because they are compared as ordered vectors.
        mediated->reportImpression();
        mediated->reportAdNetworkImpression();
        mediated->reportClickOnAssetWithWithNameViewViewController("title", namedView("v"), nullptr);
        mediated->reportAdNetworkClick();
        // In the {true, false} row the SDK's click is ignored and the network's click counts,
        // while for impressions it is the other way round. Both counters still end at 1.
        EXPECT_EQ(clicks, c.clickHandlerRuns);
        EXPECT_EQ(impressions, c.impressionHandlerRuns);
        EXPECT_EQ(network->delegate->calls, c.adapterCalls);
    }
}

TEST(MediatedNativeAdTest, HandlersRunInTheOrderTheyWereAdded) {
    auto mediated = wrap(std::make_shared<NetworkContentAd>());
    std::vector<int> order;
    // The handler copies i but refers to order. With i taken by reference, the handlers could not
    // each keep their own number.
    for (int i = 0; i < 3; ++i) mediated->addClickHandler([&order, i] { order.push_back(i); });
    // The view and the view controller may both be null here; the handlers run all the same.
    mediated->reportClickOnAssetWithWithNameViewViewController("a", nullptr, nullptr);
    // The wrapper sets no limit on clicks: the second one runs all three handlers again, which
    // gives 0, 1, 2 twice. The limit of one click ping per ad belongs to the manager's handlers,
    // not to the wrapper.
    mediated->reportClickOnAssetWithWithNameViewViewController("a", nullptr, nullptr);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0, 1, 2}));
}

// The wrapper remembers the one view its ad is rendered in, and each call is judged against that
// view. Seven calls leave four entries: rendering in the same view again, or untracking a view the
// ad is not in, sends nothing to the network.
TEST(MediatedNativeAdTest, EachViewIsRenderedAndUntrackedOnce) {
    auto network = std::make_shared<NetworkAppInstallAd>();
    auto mediated = wrap(network);
    auto first = namedView("first"), second = namedView("second");
    mediated->reportMediatedAdRenderedInViewViewController(first, nullptr);
    mediated->reportMediatedAdRenderedInViewViewController(first, nullptr);
    mediated->reportMediatedAdShouldUntrackView(second);  // not the view it is in
    // This one call makes two entries, "untrack first" and then "render second". Moving to a new
    // view lets go of the old one first, so the network never has the ad in two views.
    mediated->reportMediatedAdRenderedInViewViewController(second, nullptr);
    mediated->reportMediatedAdShouldUntrackView(first);  // already untracked
    mediated->reportMediatedAdShouldUntrackView(second);
    mediated->reportMediatedAdShouldUntrackView(second);
    EXPECT_EQ(network->delegate->calls,
              (std::vector<std::string>{"render first", "untrack first", "render second", "untrack second"}));
    // After the last untracking the wrapper must forget the view, or a later render in the same
    // view would be taken for a repeat and dropped.
    EXPECT_FALSE(mediated->renderedView());
}

// The class is worked out from the kinds the network's object implements. App install wins when an
// object is both kinds, and an ad of no kind, or a wrapper without an ad, gives a null class
// instead of failing.
TEST(MediatedNativeAdTest, TheNetworkAdsKindDecidesThePublicClass) {
    struct Case {
        const char* name;
        std::shared_ptr<DVAMediatedNativeAdProtocol> ad;
        DVALoadableClassPtr expected;
    };
    const Case cases[] = {
        {"app install", std::make_shared<NetworkAppInstallAd>(), DVANativeAppInstallAd::adClass()},
        {"content", std::make_shared<NetworkContentAd>(), DVANativeContentAd::adClass()},
        {"both kinds", std::make_shared<NetworkBothAd>(), DVANativeAppInstallAd::adClass()},
        {"custom template", std::make_shared<NetworkCustomTemplateAd>(), DVANativeCustomTemplateAd::adClass()},
        {"no kind", std::make_shared<NetworkPlainAd>(), nullptr},
        {"no ad", nullptr, nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap(c.ad)->nativeAdClass(), c.expected) << c.name;
}

// ---- Native ads made from another network's ad ----

TEST(MediatedNativeAdTest, NativeAdsTakeTheNetworksAssetsAndRefuseIncompleteOnes) {
    // Kept in a variable because it is used twice: its image is compared with the finished ad's
    // icon, and it serves again below as a complete ad of the wrong kind.
    auto appInstall = std::make_shared<NetworkAppInstallAd>();
    auto ad = DVANativeAppInstallAd::createWithMediatedNativeAdOptions(wrap(appInstall), {});
    ASSERT_TRUE(ad);
    EXPECT_EQ(ad->headline(), "Headline");
    EXPECT_EQ(ad->store(), "Store");
    // The native ad hands on the network's own image object; the comparison is with that object
    // and not with its contents.
    EXPECT_EQ(ad->icon(), appInstall->image);
    EXPECT_EQ(ad->images().size(), 1u);
    EXPECT_EQ(ad->adNetworkClassName(), kTestAdapter);
    EXPECT_EQ(ad->extraAssets().get("extra").stringValue(), "x");
    EXPECT_FALSE(ad->overlayView()) << "a mediated ad has no overlay";

    auto content = std::make_shared<NetworkContentAd>();
    auto contentAd = DVANativeContentAd::createWithMediatedNativeAdOptions(wrap(content), {});
    ASSERT_TRUE(contentAd);
    EXPECT_EQ(contentAd->advertiser(), "Advertiser");
    EXPECT_EQ(contentAd->logo(), content->image);

    // Each of the three ads lacks a single asset and is otherwise as the support class makes it,
    // so a refusal can only come from that asset. Creation answers an incomplete ad with null.
    auto noIcon = std::make_shared<NetworkAppInstallAd>();
    noIcon->image = nullptr;
    auto noHeadline = std::make_shared<NetworkAppInstallAd>();
    noHeadline->headlineText.reset();
    auto noBody = std::make_shared<NetworkContentAd>();
    noBody->bodyText.reset();
    EXPECT_FALSE(DVANativeAppInstallAd::createWithMediatedNativeAdOptions(wrap(noIcon), {}));
    EXPECT_FALSE(DVANativeAppInstallAd::createWithMediatedNativeAdOptions(wrap(noHeadline), {}));
    EXPECT_FALSE(DVANativeContentAd::createWithMediatedNativeAdOptions(wrap(noBody), {}));
    // These two network ads were accepted above by the class of their own kind, so here only the
    // kind can be the reason for the refusal.
    EXPECT_FALSE(DVANativeContentAd::createWithMediatedNativeAdOptions(wrap(appInstall), {})) << "wrong kind";
    EXPECT_FALSE(DVANativeAppInstallAd::createWithMediatedNativeAdOptions(wrap(content), {})) << "wrong kind";
}

// Only an ad from a response gets the SDK's own extras: the overlay, the
// attribution, the media content and the video controller the video page's
// controller is handed to. An ad made from another network's ad has none.
TEST(MediatedNativeAdTest, OnlyAnAdFromAResponseHasAnOverlayAttributionMediaAndVideoController) {
    // The ads are checked straight after creation, with no wait for the main loop, so the test
    // does not depend on the icon being fetched.
    const platform::Dictionary appInstallResponse =
        dictionary(R"({"headline": "H", "call_to_action": "Go", "app_icon": {"url": "http://127.0.0.1:9/icon.png"}})");
    const platform::Dictionary contentResponse = dictionary(R"({"headline": "H", "body": "B"})");
    struct Case {
        const char* name;
        std::shared_ptr<DVANativeFixedLayoutAd> ad;
        bool fromResponse;
    } cases[] = {
        {"app install from a response", DVANativeAppInstallAd::createWithDictionaryOptions(appInstallResponse, {}), true},
        {"content from a response", DVANativeContentAd::createWithDictionaryOptions(contentResponse, {}), true},
        {"app install from a network ad",
         DVANativeAppInstallAd::createWithMediatedNativeAdOptions(wrap(std::make_shared<NetworkAppInstallAd>()), {}),
         false},
        {"content from a network ad",
         DVANativeContentAd::createWithMediatedNativeAdOptions(wrap(std::make_shared<NetworkContentAd>()), {}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The checks below dereference the ad, so a failed creation has to end the test here.
        ASSERT_TRUE(c.ad);
        // Comparing "is not null" with fromResponse covers both directions in one line: the part
        // must exist for an ad from a response and must be absent for an ad made from a network's
        // ad. The next three lines work the same way.
        EXPECT_EQ(c.ad->videoController() != nullptr, c.fromResponse);
        EXPECT_EQ(c.ad->overlayView() != nullptr, c.fromResponse);
        EXPECT_EQ(c.ad->attribution() != nullptr, c.fromResponse);
        EXPECT_EQ(c.ad->mediaContent() != nullptr, c.fromResponse);
    }
}

// Logs the four screen events as words in the order they arrive. The ad that sent them is not
// logged, so a test has to tell from the number of entries whether another ad's events got
// through.
class ScreenEvents : public DVANativeAdDelegate {
public:
    bool nativeAdWillPresentScreen(const std::shared_ptr<DVANativeAd>&) override { return add("will present"); }
    bool nativeAdWillDismissScreen(const std::shared_ptr<DVANativeAd>&) override { return add("will dismiss"); }
    bool nativeAdDidDismissScreen(const std::shared_ptr<DVANativeAd>&) override { return add("did dismiss"); }
    bool nativeAdWillLeaveApplication(const std::shared_ptr<DVANativeAd>&) override { return add("will leave"); }
    bool add(const char* event) {
        events.emplace_back(event);
        return true;
    }
    std::vector<std::string> events;
};

TEST(MediatedNativeAdTest, TheSixNetworkNotificationsReachTheAdOfThatNetworkAdOnly) {
    auto network = std::make_shared<NetworkAppInstallAd>();
    // This ad is never wrapped, so no native ad belongs to it and its notifications should reach
    // nobody.
    auto other = std::make_shared<NetworkAppInstallAd>();
    // The adapter counts clicks and impressions itself: its reports run the handlers.
    auto mediated = wrap(network, true, true);
    int clicks = 0, impressions = 0;
    mediated->addClickHandler([&] { ++clicks; });
    mediated->addImpressionHandler([&] { ++impressions; });
    auto ad = DVANativeAppInstallAd::createWithMediatedNativeAdOptions(mediated, {});
    ASSERT_TRUE(ad);
    auto screen = std::make_shared<ScreenEvents>();
    ad->setDelegate(screen);

    using Source = DVAMediatedNativeAdNotificationSource;
    // The unrelated ad goes first and then the wrapped one, each with all six notifications. If
    // notifications were not matched to their source, both counters would be 2 and the screen log
    // would hold eight entries instead of four.
    for (const auto& source : {std::shared_ptr<DVAMediatedNativeAdProtocol>(other),
                               std::shared_ptr<DVAMediatedNativeAdProtocol>(network)}) {
        Source::mediatedNativeAdDidRecordImpression(source);
        Source::mediatedNativeAdDidRecordClick(source);
        Source::mediatedNativeAdWillPresentScreen(source);
        Source::mediatedNativeAdWillDismissScreen(source);
        Source::mediatedNativeAdDidDismissScreen(source);
        Source::mediatedNativeAdWillLeaveApplication(source);
    }
    // Of the six notifications two end in the wrapper's handlers, the click and the impression,
    // and the other four end in the native ad's delegate.
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(impressions, 1);
    EXPECT_EQ(screen->events, (std::vector<std::string>{"will present", "will dismiss", "did dismiss", "will leave"}));

    // Once the ad is gone its network's notifications reach nobody.
    std::weak_ptr<DVANativeAppInstallAd> weak = ad;
    // This was the only strong reference the test held. If the ad expires now, neither the wrapper
    // nor the notification source was keeping it alive.
    ad.reset();
    EXPECT_TRUE(weak.expired());
    // The network's ad, the wrapper and its click handler all still exist at this point. The count
    // stays at 1 because the native ad was the link between the notification and the wrapper.
    Source::mediatedNativeAdDidRecordClick(network);
    EXPECT_EQ(clicks, 1);
}

// Here the events start at the native ad and go down to the wrapper. The ad itself drops a second
// impression but passes on each click, so two of each give 1 and 2 handler runs. When the adapter
// counts for itself, these SDK reports run no handler at all.
TEST(MediatedNativeAdTest, TheNativeAdReportsItsImpressionOnceAndItsClicksThroughTheMediatedAd) {
    struct Case {
        bool adapterHandles;
        int impressionRuns, clickRuns;
    };
    for (const Case c : {Case{false, 1, 2}, Case{true, 0, 0}}) {
        SCOPED_TRACE(c.adapterHandles);
        auto network = std::make_shared<NetworkContentAd>();
        auto mediated = wrap(network, c.adapterHandles, c.adapterHandles);
        int clicks = 0, impressions = 0;
        mediated->addClickHandler([&] { ++clicks; });
        mediated->addImpressionHandler([&] { ++impressions; });
        auto ad = DVANativeContentAd::createWithMediatedNativeAdOptions(mediated, {});
        ASSERT_TRUE(ad);
        ad->recordImpressionWithEnvironment({});
        ad->recordImpressionWithEnvironment({});
        // This holds in both cases: the ad marks its impression as recorded even when the adapter
        // does the counting and no handler runs.
        EXPECT_TRUE(ad->hasRecordedImpression());
        ad->performClickOnViewAssetNameEnvironment(namedView("v"), std::string("headline"), {});
        ad->performClickOnViewAssetNameEnvironment(namedView("v"), std::string("body"), {});
        EXPECT_EQ(impressions, c.impressionRuns);
        EXPECT_EQ(clicks, c.clickRuns);
    }
}

// ---- The manager's road ----

// An owner whose networks answer with mediated ads; it keeps each one with its
// completion handler for the test to answer.
class ProcessingOwner : public RecordingOwner {
public:
    // Set to false, the owner says it does not take mediated ads. A test has to change it before
    // it starts mediation, since networks may answer during that call.
    bool processes = true;
    // Set to false, connectors come from the base class, which the banner test needs to get a view
    // wrapped instead of a native ad.
    bool nativeConnectors = true;
    // The handler is called with nullopt to take the ad or with an error to refuse it, and it
    // returns whether the owner may show the ad. Until a test calls it, the network stays the
    // requesting one and nothing is shown.
    std::vector<std::pair<std::shared_ptr<DVAMediatedAd>, DVAMediatedAdCompletionHandler>> pending;

    std::shared_ptr<DVAMAdNetworkConnector> mediationConnectorForConfigurationNetworkConfiguration(
        const std::shared_ptr<DVAMConfig>& config, const std::shared_ptr<DVAMAdNetworkConfig>& network) override {
        if (nativeConnectors) return DVAMAdNetworkConnectorNativeAd::create(config, network);
        return RecordingOwner::mediationConnectorForConfigurationNetworkConfiguration(config, network);
    }
    bool respondsToProcessMediatedAd() const override { return processes; }
    void adProcessMediatedAdWithCompletionHandler(const std::shared_ptr<DVAAd>&, const std::shared_ptr<DVAMediatedAd>& ad,
                                                  DVAMediatedAdCompletionHandler handler) override {
        // Only stores the pair and never answers by itself, which gives each test control over
        // when the answer comes and from which thread.
        pending.emplace_back(ad, std::move(handler));
    }
};

class MediatedAdManagerTest : public MediationSlotTest {
protected:
    MediatedAdManagerTest() : MediationSlotTest("unit/mediated") {}

public:
    void SetUp() override {
        MediationSlotTest::SetUp();
        // A skip or a fatal failure in the base set-up only returns from that function, so it has
        // to be checked here before slot_ is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // One object takes all four delegate roles of the slot, so the order and number of its
        // events can be read in one place. processing_ keeps the full type, which owner_ does not
        // give.
        owner_ = processing_;
        slot_->setSlotDelegate(owner_);
        slot_->setAdLoadDelegate(owner_);
        slot_->setAdEventDelegate(owner_);
        slot_->setAdResponseDelegate(owner_);
        // Adapters named in this list count as able to fetch native ads. The test about adapters
        // without native ads shortens it.
        TestAdapter::nativeAdapters() = {kTestAdapter, kSecondTestAdapter};
        for (const char* name : {kTestAdapter, kSecondTestAdapter})
            TestAdapter::scripts()[name] = [](TestAdapter& adapter) {
                // By default both adapters answer their request with a complete app install ad, so
                // a test finds the first ad in pending as soon as mediate() returns. Tests replace
                // a script when they need another answer or none.
                adapter.deliverNativeAd(std::make_shared<NetworkAppInstallAd>());
            };
    }

    std::shared_ptr<ProcessingOwner> processing_ = std::make_shared<ProcessingOwner>();
    platform::testing::ManualClockScope clock_;
};

TEST_F(MediatedAdManagerTest, ATakenMediatedAdMakesItsNetworkTheShownOneAndItsHandlersSendItsPings) {
    // Only clicks are handed to the adapter, not impressions, so this one test covers both ways of
    // counting.
    TestAdapter::handlesClicks()[kTestAdapter] = true;
    auto manager = mediate(response({fillingNetwork("a", kTestAdapter)}, R"({"allow_pub_rendered_attribution": 1})"));
    ASSERT_EQ(processing_->pending.size(), 1u);
    // Taken before the owner answers, to show later that this same connector moves from the
    // requesting place to the received one.
    auto connector = manager->requestingConnector();
    ASSERT_TRUE(connector);
    // rfind with position 0 finds the text only at the very start, so this checks that the
    // adapter's first call begins with "native".
    EXPECT_EQ(TestAdapter::made(kTestAdapter).front()->calls.front().rfind("native", 0), 0u);
    auto mediated = std::dynamic_pointer_cast<DVAMediatedNativeAd>(processing_->pending[0].first);
    ASSERT_TRUE(mediated);
    EXPECT_EQ(mediated->adNetworkClassName(), kTestAdapter);
    EXPECT_TRUE(mediated->adapterHandlesUserClicks());
    EXPECT_FALSE(mediated->adapterHandlesUserImpressions());
    EXPECT_TRUE(mediated->allowPublisherRenderedAttribution());
    EXPECT_EQ(processing_->count("finished"), 0) << "nothing is shown before the owner answers";

    // Taking the ad is handled inside this call: the handler returns true, and "finished" has
    // already been sent when it does.
    EXPECT_TRUE(processing_->pending[0].second(std::nullopt));
    EXPECT_EQ(processing_->count("finished"), 1);
    EXPECT_EQ(manager->receivedConnector(), connector);
    EXPECT_FALSE(manager->requestingConnector());
    ASSERT_TRUE(waitForHits("/sink/fill", 1));
    // The status list has one entry for each network that was tried, made of its allocation id, a
    // dot and its fill status. Here "a" filled, which is written as 0.
    EXPECT_EQ(statuses(parameter("/sink/fill", "st")), "alloc-a.0");

    // The handlers send the network's pings, once per ad for the click.
    mediated->reportAdNetworkClick();
    mediated->reportAdNetworkClick();
    // The SDK's own report is the one that counts here, because the adapter took over clicks only.
    // The click ping above had to come from the network's report instead.
    mediated->reportImpression();
    ASSERT_TRUE(waitForHits("/clk", 1));
    ASSERT_TRUE(waitForHits("/imp", 1));
    // Gives a second click ping time to arrive. Without the pause the count of 1 could be read
    // before a surplus ping reached the server.
    platform::testing::spinMain(0.2);
    EXPECT_EQ(server_->hitCount("/clk"), 1u);
    EXPECT_EQ(parameter("/imp", "ad_network_id"), "a");
}

TEST_F(MediatedAdManagerTest, AnAdTheOwnerRefusesTriesTheNextNetworkWithFillStatusSix) {
    auto manager = mediate(response({fillingNetwork("a", kTestAdapter), fillingNetwork("b", kSecondTestAdapter)}));
    ASSERT_EQ(processing_->pending.size(), 1u);
    // The handler returns false, so the owner must not show the ad, and it asks the next network
    // before it returns. That is why pending already has two entries on the next line.
    EXPECT_FALSE(processing_->pending[0].second(platform::Error("com.dovade.ads", 3)));
    ASSERT_EQ(processing_->pending.size(), 2u) << "the second network was asked";
    EXPECT_EQ(processing_->count("finished"), 0);
    EXPECT_TRUE(processing_->pending[1].second(std::nullopt));
    EXPECT_EQ(processing_->count("finished"), 1);
    ASSERT_TRUE(waitForHits("/sink/fill", 1));
    EXPECT_EQ(parameter("/sink/fill", "net"), "b");
    // The refused network stays in the list with status 6 and the one that was taken follows with
    // 0, joined by an underscore. The fill ping itself names only "b".
    EXPECT_EQ(statuses(parameter("/sink/fill", "st")), "alloc-a.6_alloc-b.0");
}

// Each case lets a network deliver an ad, changes the situation through meanwhile, and only then
// answers. Whether the answer takes or refuses the ad, it must return false and leave the manager
// as meanwhile left it.
TEST_F(MediatedAdManagerTest, AnAnswerThatComesTooLateIsDropped) {
    struct Case {
        const char* name;
        std::function<void(MediatedAdManagerTest&, const std::shared_ptr<DVAMAdManager>&)> meanwhile;
        std::optional<platform::Error> answer;
    };
    const Case cases[] = {
        {"cancelled", [](auto&, const auto& manager) { manager->cancel(); }, std::nullopt},
        {"cancelled, then refused", [](auto&, const auto& manager) { manager->cancel(); },
         platform::Error("com.dovade.ads", 3)},
        // A new response starts a new waterfall whose first network does not answer.
        {"new waterfall", [](MediatedAdManagerTest& test, const auto&) {
             TestAdapter::scripts()[kSecondTestAdapter] = nullptr;
             test.mediate(response({network("c", kSecondTestAdapter)}));
         }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty records, and the second adapter gets its answering script
        // back, since the "new waterfall" case takes it away. The cases therefore do not depend on
        // their order.
        processing_->pending.clear();
        processing_->events.clear();
        TestAdapter::live().clear();
        TestAdapter::scripts()[kSecondTestAdapter] = TestAdapter::scripts()[kTestAdapter];
        auto manager = mediate(response({network("a", kTestAdapter), network("b", kSecondTestAdapter)}));
        ASSERT_EQ(processing_->pending.size(), 1u);
        // Copied out of the list, so that the call further down does not depend on what happens to
        // pending in the meantime.
        auto handler = processing_->pending[0].second;
        const auto requestingBefore = TestAdapter::live().size();
        c.meanwhile(*this, manager);
        // Read after the change and before the late answer. In the "new waterfall" case a late
        // answer must not disturb a request that is still running.
        const auto requesting = manager->requestingConnector();
        EXPECT_FALSE(handler(c.answer)) << "the owner is told not to show the ad";
        EXPECT_EQ(processing_->count("finished"), 0);
        EXPECT_FALSE(manager->receivedConnector());
        EXPECT_EQ(manager->requestingConnector(), requesting);
        // The new waterfall asks a network of its own after the count was taken, so the number of
        // adapters may grow there. In the cancelled cases it must not: a late refusal may not move
        // on to "b".
        if (std::string(c.name) != "new waterfall") {
            EXPECT_EQ(TestAdapter::live().size(), requestingBefore) << "no further network is asked";
        }
    }
}

TEST_F(MediatedAdManagerTest, ASecondAnswerForTheSameAdIsDropped) {
    auto manager = mediate(response({fillingNetwork("a", kTestAdapter)}));
    ASSERT_EQ(processing_->pending.size(), 1u);
    auto handler = processing_->pending[0].second;
    EXPECT_TRUE(handler(std::nullopt));
    // Once an answer has been taken, the same handler returns false for every later call. The
    // refusal on the next line must not undo the ad that is already shown or start the waterfall
    // again.
    EXPECT_FALSE(handler(std::nullopt));
    EXPECT_FALSE(handler(platform::Error("com.dovade.ads", 3)));
    EXPECT_EQ(processing_->count("finished"), 1);
    ASSERT_TRUE(waitForHits("/sink/fill", 1));
    // Time for a second fill ping to show up before the hits are counted.
    platform::testing::spinMain(0.2);
    EXPECT_EQ(server_->hitCount("/sink/fill"), 1u);
}

TEST_F(MediatedAdManagerTest, ANetworkThatDeliversTwiceIsShownOnce) {
    TestAdapter::scripts()[kTestAdapter] = [](TestAdapter& adapter) {
        adapter.deliverNativeAd(std::make_shared<NetworkAppInstallAd>());
        adapter.deliverNativeAd(std::make_shared<NetworkContentAd>());
    };
    auto manager = mediate(response({fillingNetwork("a", kTestAdapter)}));
    // Both ads are offered because neither had been answered when they arrived. Being offered does
    // not yet decide anything: the first ad taken wins, and the other handler then returns false
    // even for an acceptance.
    ASSERT_EQ(processing_->pending.size(), 2u);
    EXPECT_TRUE(processing_->pending[0].second(std::nullopt));
    EXPECT_FALSE(processing_->pending[1].second(std::nullopt));
    EXPECT_EQ(processing_->count("finished"), 1);
    // A further ad once one is shown is not even offered to the owner.
    TestAdapter::made(kTestAdapter).front()->deliverNativeAd(std::make_shared<NetworkAppInstallAd>());
    // Still the two from before, which shows that the connector or manager stopped the third ad
    // before it reached the owner.
    EXPECT_EQ(processing_->pending.size(), 2u);
}

TEST_F(MediatedAdManagerTest, AnAnswerFromAnotherThreadIsTakenOnTheMainThread) {
    auto manager = mediate(response({fillingNetwork("a", kTestAdapter)}));
    ASSERT_EQ(processing_->pending.size(), 1u);
    auto handler = processing_->pending[0].second;
    bool answered = false;
    // The main thread waits in join() while the handler runs, so the handler has to return without
    // waiting for the main thread; otherwise the test would hang here.
    std::thread([&] { answered = handler(std::nullopt); }).join();
    // The true comes back before the main thread has acted on the answer, since it was blocked
    // until now. "finished" follows only when the main loop runs below.
    EXPECT_TRUE(answered);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return processing_->count("finished") == 1; }));
    EXPECT_TRUE(manager->receivedConnector());
}

TEST_F(MediatedAdManagerTest, AnOwnerThatDoesNotProcessMediatedAdsMovesOnWithoutRecording) {
    processing_->processes = false;
    auto manager = mediate(response({network("a", kTestAdapter), network("b", kSecondTestAdapter)}));
    EXPECT_TRUE(processing_->pending.empty());
    // The second adapter was created, so the manager went past the first network's ad without any
    // answer from the owner.
    EXPECT_EQ(TestAdapter::made(kSecondTestAdapter).size(), 1u);
    // The last network's ad ends the waterfall with no fill.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return processing_->count("failed") == 1; }));
    EXPECT_EQ(processing_->failures[0].code, kDVAErrorMediationNoFill);
    ASSERT_TRUE(waitForHits("/nofill", 1));
    EXPECT_EQ(parameter("/nofill", "aec"), "") << "no exit code is recorded for either network";
}

TEST_F(MediatedAdManagerTest, BannerConnectorsWrapTheirViewOnlyForAnOwnerThatProcessesMediatedAds) {
    processing_->nativeConnectors = false;
    auto view = platform::View::create({0, 0, 320, 50});
    // The script holds its own reference to the view, so the view delivered and the one compared
    // below are the same object.
    TestAdapter::scripts()[kTestAdapter] = [view](TestAdapter& adapter) { adapter.deliverView(view); };
    mediate(response({network("a", kTestAdapter)}));
    ASSERT_EQ(processing_->pending.size(), 1u);
    auto banner = std::dynamic_pointer_cast<DVAMediatedBannerAd>(processing_->pending[0].first);
    ASSERT_TRUE(banner);
    // The wrapper carries the network's view itself, and it waits in pending for an answer just as
    // a native ad does.
    EXPECT_EQ(banner->view(), view);
    EXPECT_TRUE(processing_->views.empty()) << "the slot did not take the view itself";
}

TEST_F(MediatedAdManagerTest, ANativeConnectorFailsANetworkWhoseAdapterFetchesNoNativeAds) {
    // Takes the first adapter off the list, so its class still gives an adapter, but one that
    // fetches no native ads.
    TestAdapter::nativeAdapters() = {kSecondTestAdapter};
    mediate(response({network("video", kRewardVideoOnlyNetwork), network("a", kTestAdapter),
                      network("b", kSecondTestAdapter)}));
    // The first two networks failed at once (code 11, an error, not a no fill:
    // one class gave no adapter at all, the other's adapter fetches no native
    // ads); the third was asked.
    ASSERT_EQ(processing_->pending.size(), 1u);
    EXPECT_EQ(processing_->pending[0].first->adNetworkClassName(), kSecondTestAdapter);
    EXPECT_TRUE(processing_->pending[0].second(std::nullopt));
    ASSERT_TRUE(waitForHits("/imp", 0));
    processing_->pending[0].first->reportImpression();
    ASSERT_TRUE(waitForHits("/imp", 1));
    // Three networks were tried but there are only two codes, one for each of the failures. The
    // network that delivered adds no entry, not even an empty one.
    EXPECT_EQ(parameter("/imp", "aec"), "2,2") << "only the failed networks have exit codes";
}

// ---- The ad loader ----

class LoaderDelegate : public DVANativeContentAdLoaderDelegate,
                       public DVANativeAppInstallAdLoaderDelegate,
                       public DVANativeCustomTemplateAdLoaderDelegate,
                       public ZAZBannerAdLoaderDelegate {
public:
    // Each outcome goes into one of three lists, so answers() gives the total, and a test can
    // check both what came and that nothing else did.
    bool adLoaderDidFailToReceiveAdWithError(const std::shared_ptr<DVAAdLoader>&, const platform::Error& error) override {
        failures.push_back(error);
        return true;
    }
    bool adLoaderDidReceiveNativeContentAd(const std::shared_ptr<DVAAdLoader>&,
                                           const std::shared_ptr<DVANativeContentAd>& ad) override {
        ads.push_back(ad);
        return true;
    }
    bool adLoaderDidReceiveNativeAppInstallAd(const std::shared_ptr<DVAAdLoader>&,
                                              const std::shared_ptr<DVANativeAppInstallAd>& ad) override {
        ads.push_back(ad);
        return true;
    }
    // The same id is written into the ad of the custom template test; the two have to agree if
    // either is changed.
    std::optional<platform::Array> nativeCustomTemplateIDsForAdLoader(const std::shared_ptr<DVAAdLoader>&) override {
        return platform::Array{"t1"};
    }
    bool adLoaderDidReceiveNativeCustomTemplateAd(const std::shared_ptr<DVAAdLoader>&,
                                                  const std::shared_ptr<DVANativeCustomTemplateAd>& ad) override {
        ads.push_back(ad);
        return true;
    }
    // Offers one size, the standard banner. The banner test reads it back from the loader and
    // finds its width of 320 on the loader's slot.
    std::optional<platform::Array> validBannerSizesForAdLoader(const std::shared_ptr<DVAAdLoader>&) override {
        return platform::Array{DVAValueFromAdSize(kDVAAdSizeBanner)};
    }
    bool adLoaderDidReceiveZAZBannerView(const std::shared_ptr<DVAAdLoader>&,
                                         const std::shared_ptr<ZAZBannerView>& banner) override {
        banners.push_back(banner);
        return true;
    }
    // Counts failures too, so a wait for an answer ends on a failure as well, and the test can
    // then print the error instead of running into its time limit.
    std::size_t answers() const { return failures.size() + ads.size() + banners.size(); }

    std::vector<platform::Error> failures;
    std::vector<std::shared_ptr<DVANativeAd>> ads;
    std::vector<std::shared_ptr<ZAZBannerView>> banners;
};

// Implements the content protocol only and has no method for app install ads. It is used to show
// that such an ad counts as undeliverable even though it is complete.
class ContentOnlyDelegate : public DVANativeContentAdLoaderDelegate {
public:
    bool adLoaderDidFailToReceiveAdWithError(const std::shared_ptr<DVAAdLoader>&, const platform::Error& error) override {
        failures.push_back(error);
        return true;
    }
    std::vector<platform::Error> failures;
};

class AppEvents : public DVAAppEventDelegate, public DVAAdSizeDelegate {
public:
    bool adViewDidReceiveAppEventWithInfo(const std::shared_ptr<DVABannerView>& banner, const std::string& name,
                                          const std::optional<std::string>& info) override {
        // Missing info is logged as "(none)" and empty info as nothing after the equals sign, so
        // the log tells the two apart.
        events.push_back(name + "=" + info.value_or("(none)"));
        banners.push_back(banner);
        return true;
    }
    bool adViewWillChangeAdSizeTo(const std::shared_ptr<DVABannerView>&, DVAAdSize size) override {
        sizes.push_back(size);
        return true;
    }
    std::vector<std::string> events;
    std::vector<std::shared_ptr<DVABannerView>> banners;
    std::vector<DVAAdSize> sizes;
};

class MediatedLoaderTest : public MediationSlotTest {
protected:
    MediatedLoaderTest() : MediationSlotTest("unit/loader") {}
    void SetUp() override {
        MediationSlotTest::SetUp();
        TestAdapter::nativeAdapters() = {kTestAdapter, kSecondTestAdapter};
    }
    // The delegate is read when the loader is made. A test that wants a fresh delegate_ has to
    // replace it before calling this, or the answers go to the old one.
    std::shared_ptr<DVAAdLoader> loader(const std::vector<std::string>& types,
                                        const std::vector<platform::ObjectPtr>& options = {}) {
        auto made = DVAAdLoader::createWithAdUnitIDRootViewControllerAdTypesOptions(std::string("unit/loader"), nullptr,
                                                                                   types, options);
        made->setDelegate(delegate_);
        return made;
    }
    // What the slot does with a mediation response it fetched.
    void serve(const std::shared_ptr<DVAAdLoader>& loader, const std::string& mediation) {
        auto ad = DVAAd::create();
        // The waterfall's JSON travels in the ad's HTML field. Both the type and the text have to
        // be set before the slot is given the ad to process.
        ad->setResponseType(DVAAdResponseType::Mediation);
        ad->setAdHTML(mediation);
        loader->slot()->processMediationAdResponse(ad);
    }
    bool waitForAnswer(std::size_t count = 1) {
        return platform::testing::runMainUntil([&] { return delegate_->answers() >= count; });
    }
    // The two placeholders in the fill URL are replaced with the network's id and the status list,
    // which tests read back as "net" and "st". The extra text must be JSON members without a
    // leading comma: "response_type": "banner" is appended after the fill URLs with the comma
    // added here.
    std::string fillingNetwork(const std::string& id, const std::string& adapter, const std::string& extra = "") {
        return network(id, adapter,
                       R"("fill_urls": [")" + server_->baseURL() + R"(/sink/fill?net=@zw_adnetid@&st=@zw_adnetstatus@"])" +
                           (extra.empty() ? "" : ", " + extra));
    }

    std::shared_ptr<LoaderDelegate> delegate_ = std::make_shared<LoaderDelegate>();
};

TEST_F(MediatedLoaderTest, TheLoaderDeliversAppInstallAndContentAdsOfANetwork) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<NetworkAdBase>()> make;
        std::string expectedClass;
    };
    const Case cases[] = {
        {"app install", [] { return std::make_shared<NetworkAppInstallAd>(); }, "DVANativeAppInstallAd"},
        {"content", [] { return std::make_shared<NetworkContentAd>(); }, "DVANativeContentAd"},
        {"both kinds", [] { return std::make_shared<NetworkBothAd>(); }, "DVANativeAppInstallAd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new delegate for each case. With the old one, the answer from the case before would
        // end the wait at once and spoil the counts.
        delegate_ = std::make_shared<LoaderDelegate>();
        std::shared_ptr<NetworkAdBase> network;
        TestAdapter::scripts()[kTestAdapter] = [&](TestAdapter& adapter) {
            // The network's ad is created inside the script and kept outside it, so the test can
            // later compare it with the wrapped ad and read its delegate's log.
            network = c.make();
            adapter.deliverNativeAd(std::dynamic_pointer_cast<DVAMediatedNativeAdProtocol>(network));
        };
        // Both kinds are requested each time, so the network's ad alone decides the class. For the
        // ad of both kinds that is app install, the same choice the wrapper makes.
        auto adLoader = loader({kDVAAdLoaderTypeContent, kDVAAdLoaderTypeAppInstall});
        serve(adLoader, response({fillingNetwork("a", kTestAdapter)}, R"({"allow_pub_rendered_attribution": true})"));
        ASSERT_TRUE(waitForAnswer());
        ASSERT_EQ(delegate_->ads.size(), 1u);
        EXPECT_TRUE(delegate_->failures.empty());
        auto ad = delegate_->ads[0];
        EXPECT_EQ(ad->className(), c.expectedClass);
        EXPECT_EQ(ad->adNetworkClassName(), kTestAdapter);
        EXPECT_EQ(ad->adUnitID(), "unit/loader");
        EXPECT_TRUE(ad->publisherRenderAdChoicesAllowed());
        ASSERT_TRUE(ad->mediatedNativeAd());
        EXPECT_EQ(ad->mediatedNativeAd()->ad(), std::dynamic_pointer_cast<DVAMediatedNativeAdProtocol>(network));
        // The loader's slot ends up with the connector of the adapter created last, which is the
        // one that delivered this ad.
        EXPECT_EQ(adLoader->slot()->mediationConnector(), TestAdapter::live().back()->connector());

        // The publisher's view shows the ad: the network hears of the render once.
        auto view = namedView("publisher");
        // The view policy's calls reach the wrapper's record of the rendered view, so beginning to
        // track the same view twice gives one render. The policy object itself may be null here.
        ad->nativeAdViewPolicyDidBeginTrackingView(nullptr, view);
        ad->nativeAdViewPolicyDidBeginTrackingView(nullptr, view);
        ad->nativeAdViewPolicyDidUnloadNativeAdFromView(nullptr, ad, view);
        EXPECT_EQ(network->delegate->calls, (std::vector<std::string>{"render publisher", "untrack publisher"}));
    }
}

// In each case the ad arrives but no public ad comes of it: an asset is missing, the kind is
// unknown, or the delegate cannot take the kind. With only one network in the waterfall, the
// loader must then report a single no fill.
TEST_F(MediatedLoaderTest, ANetworkAdTheLoaderCannotDeliverEndsInOneFailure) {
    struct Case {
        const char* name;
        std::vector<std::string> types;
        bool contentOnlyDelegate;
        std::function<std::shared_ptr<DVAMediatedNativeAdProtocol>()> make;
    };
    const Case cases[] = {
        {"missing icon", {kDVAAdLoaderTypeAppInstall}, false, [] {
             auto ad = std::make_shared<NetworkAppInstallAd>();
             ad->image = nullptr;
             return std::shared_ptr<DVAMediatedNativeAdProtocol>(ad);
         }},
        {"no kind", {kDVAAdLoaderTypeAppInstall}, false,
         [] { return std::shared_ptr<DVAMediatedNativeAdProtocol>(std::make_shared<NetworkPlainAd>()); }},
        {"delegate takes no app install ads", {kDVAAdLoaderTypeContent}, true,
         [] { return std::shared_ptr<DVAMediatedNativeAdProtocol>(std::make_shared<NetworkAppInstallAd>()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_ = std::make_shared<LoaderDelegate>();
        auto contentOnly = std::make_shared<ContentOnlyDelegate>();
        TestAdapter::scripts()[kTestAdapter] = [&](TestAdapter& adapter) { adapter.deliverNativeAd(c.make()); };
        auto adLoader = loader(c.types);
        // Replaces the delegate that loader() has just set. It has to happen before serve(), which
        // starts the waterfall.
        if (c.contentOnlyDelegate) adLoader->setDelegate(contentOnly);
        serve(adLoader, response({network("a", kTestAdapter)}));
        // Points to the list of whichever delegate the loader really uses, so the wait and the
        // checks below work for all cases.
        auto& failures = c.contentOnlyDelegate ? contentOnly->failures : delegate_->failures;
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return !failures.empty(); }));
        // The wait ends with the first failure; this pause leaves room for a second one, which the
        // exact count would then catch.
        platform::testing::spinMain(0.2);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].code, kDVAErrorMediationNoFill);
        EXPECT_TRUE(delegate_->ads.empty());
    }
}

TEST_F(MediatedLoaderTest, TheSDKsOwnCustomTemplateAdComesThroughUnchanged) {
    std::shared_ptr<DVANativeCustomTemplateAd> own;
    TestAdapter::scripts()[kTestAdapter] = [&](TestAdapter& adapter) {
        own = DVANativeCustomTemplateAd::createWithDictionaryOptions(
            dictionary(R"({"custom_template_id": "t1", "custom_assets": [
                {"name": "Title", "type": "string", "string_value": "Hello"}]})"),
            {});
        // Inside the script this leaves only the lambda, not the test. No ad would be delivered
        // then, and the checks after the wait would fail in their turn.
        ASSERT_TRUE(own);
        adapter.deliverNativeAd(own);
    };
    auto adLoader = loader({kDVAAdLoaderTypeCustomTemplate});
    serve(adLoader, response({network("a", kTestAdapter)}));
    ASSERT_TRUE(waitForAnswer());
    ASSERT_EQ(delegate_->ads.size(), 1u) << (delegate_->failures.empty() ? "" : delegate_->failures[0].description());
    // The same object comes out at the other end. An ad from another network would have been
    // turned into a new public ad, but this one already is of the public class.
    EXPECT_EQ(delegate_->ads[0], own);
    ASSERT_TRUE(own->mediatedNativeAd());
    // The ad refers to its wrapper, so a wrapper that still held the ad would make the two keep
    // each other alive.
    EXPECT_FALSE(own->mediatedNativeAd()->ad()) << "the wrapper lets go of the ad it handed on";
    EXPECT_EQ(own->adNetworkClassName(), kTestAdapter);
    EXPECT_EQ(own->adUnitID(), "unit/loader");
}

TEST_F(MediatedLoaderTest, AnAdManagerBannerComesThroughTheLoaderWithItsAppEventsReplayedOnceInOrder) {
    auto events = std::make_shared<AppEvents>();
    auto options = ZAZBannerViewOptions::create();
    // One object is both the app event and the size delegate, passed through the options, because
    // the banner does not exist yet and has no delegates of its own to set.
    options->setAppEventDelegate(events);
    options->setAdSizeDelegate(events);
    // Deliberately a different size from the 320 wide banner the loader's delegate offers, so the
    // checks below can tell which of the two the delivered banner took.
    auto view = platform::View::create({0, 0, 300, 250});
    std::shared_ptr<TestAdapter> network;
    TestAdapter::scripts()[kTestAdapter] = [&](TestAdapter& adapter) {
        // Keeps the adapter beyond the script, because the test sends more events through it after
        // the banner has been delivered.
        network = std::static_pointer_cast<TestAdapter>(adapter.shared_from_this());
        // Both events come before the view, when there is no banner to receive them. The connector
        // has to queue them until the banner exists.
        adapter.deliverAppEvent("first", std::string("1"));
        adapter.deliverAppEvent("second", std::nullopt);
        adapter.deliverView(view);
    };
    auto adLoader = loader({kDVAAdLoaderTypeBanner}, {options});
    // The banner type asks for the delegate's sizes, which also size the loader's slot.
    const auto sizes = adLoader->validAdSizes().value_or(platform::Array());
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_TRUE(DVAAdSizeEqualToAdSize(DVAAdSizeFromValue(sizes[0]), kDVAAdSizeBanner));
    EXPECT_EQ(adLoader->bounds()->size.width, 320);
    // The response type asks for a banner connector although this adapter is also on the list of
    // native ones. The cast to the banner connector below relies on it.
    serve(adLoader, response({fillingNetwork("a", kTestAdapter, R"("response_type": "banner")")}));
    ASSERT_TRUE(waitForAnswer());
    ASSERT_EQ(delegate_->banners.size(), 1u) << (delegate_->failures.empty() ? "" : delegate_->failures[0].description());
    auto banner = delegate_->banners[0];
    // The first event is replayed with its info. The second was sent without any and arrives with
    // an empty string, or the log would show "(none)" as it does for the fourth event, which is
    // not queued.
    EXPECT_EQ(events->events, (std::vector<std::string>{"first=1", "second="}));
    ASSERT_EQ(events->banners.size(), 2u);
    // The events name the banner the loader delivered, not a view that belongs to the loader.
    EXPECT_EQ(events->banners[0], banner);
    // No slot sizes and no default: the network view's frame.
    EXPECT_EQ(banner->adSize().size.width, 300);
    EXPECT_EQ(banner->adSize().size.height, 250);
    ASSERT_EQ(events->sizes.size(), 1u);
    EXPECT_EQ(banner->adUnitID(), "unit/loader");
    // The connector has moved to the slot of the delivered banner, which counts as holding a valid
    // ad without having loaded one itself.
    EXPECT_EQ(banner->slot()->mediationConnector(), network->connector());
    EXPECT_EQ(banner->slot()->state(), DVASlotState::ValidAd);

    // Later events reach the banner's delegate directly, and are not replayed again.
    network->deliverAppEvent("third", std::string("3"));
    EXPECT_EQ(events->events, (std::vector<std::string>{"first=1", "second=", "third=3"}));
    auto connector = std::dynamic_pointer_cast<DVAMAdNetworkConnectorBanner>(network->connector());
    ASSERT_TRUE(connector);
    // The replay emptied the queue and the third event never entered it. Anything left here could
    // be delivered a second time later.
    EXPECT_TRUE(connector->queuedAppEvents().empty());
    ASSERT_TRUE(waitForHits("/sink/fill", 1));
    EXPECT_EQ(parameter("/sink/fill", "net"), "a");
    EXPECT_EQ(statuses(parameter("/sink/fill", "st")), "alloc-a.0") << "the network's ad became the shown one";

    // The loader's next load cancels its waterfall; the banner it handed out keeps its network.
    adLoader->slot()->mediationManager()->cancel();
    // The adapter was not stopped, since its connector no longer belongs to the manager that has
    // just been cancelled.
    EXPECT_EQ(network->count("stop"), 0);
    // The connector now answers to the manager of the banner's own slot. This handover is what
    // separates the banner from whatever the loader does next.
    EXPECT_EQ(connector->adManager(), DVAMAdManager::ofSlot(*banner->slot()));
    network->deliverAppEvent("fourth", std::nullopt);
    // The event still arrives after the cancel, and its missing info stays missing because it goes
    // straight to the delegate.
    EXPECT_EQ(events->events.back(), "fourth=(none)");
}

} // namespace

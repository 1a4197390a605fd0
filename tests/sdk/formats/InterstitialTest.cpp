// The interstitial against the reference ad servers and real web views: a
// full-screen ad that loads, goes on screen, closes through its own control
// and is spent; presentations that cannot happen (not ready, used, refused,
// from a controller outside any window); the fit and orientation rules; a
// delayed page close on the manual clock; a creative that never comes; and
// the slot's release on the main thread when another thread lets go last.
#include "tests/sdk/formats/InterstitialTestSupport.h"
#include "tests/sdk/formats/RewardTestSupport.h"
#include "tests/sdk/foundation/ApplicationTestSupport.h"
#include "tests/sdk/telemetry/AnalyticsTestSupport.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/services/AudioSession.h"
#include "platform/ui/Application.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/core/DVAActiveViewMonitor.h"
#include "sdk/formats/DVAInterstitialOwner.h"
#include "sdk/formats/DVARewardBasedVideoAd.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/mediation/DVAMAdManager.h"
#include "sdk/mediation/DVAMAdNetworkConfig.h"
#include "sdk/mediation/DVAMAdNetworkConnector.h"
#include "sdk/render/DVAAdViewDelegate.h"
#include "sdk/render/DVABrowserViewController.h"
#include "sdk/render/DVAInterstitialViewController.h"
#include "sdk/render/DVAViewMonitor.h"
#include "sdk/telemetry/DVAAnalytics.h"
#include "sdk/telemetry/DVAStubsForDVXAnalytics.h"
#include "sdk/values/DVARequestError.h"

#include <atomic>
#include <set>
#include <thread>

namespace {

using interstitialtest::contains;
using interstitialtest::InterstitialTest;
using interstitialtest::RecordingInterstitialDelegate;

// Checked in two forms by the first test: behind the "<Dovade> " prefix in the log when a spent ad
// is presented again, and without the prefix as the description of the error a second load gets.
// It is written out here as a literal, so a change of the SDK's wording shows up as a failed test.
constexpr const char* kUsedText = "Request Error: Will not send request because interstitial object has been used.";

// Follows one ad through load, presentation, the page's own close and reuse. The event list is
// compared whole at each stage, so an extra or reordered callback fails the test just as a missing
// one does.
TEST_F(InterstitialTest, ALoadedAdGoesFullScreenClosesThroughItsOwnControlAndIsThenSpent) {
    auto interstitial = loadedInterstitial();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"did receive"});
    EXPECT_TRUE(interstitial->isReady());
    EXPECT_FALSE(interstitial->hasBeenUsed());
    // A copy of the shared pointer: it keeps the slot alive past the dismissal, so that its final
    // state can still be read below.
    const auto slot = interstitial->slot();
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->requestedAdType(), DVARequestedAdType::Interstitial) << "the slot knows its owner is an interstitial";
    EXPECT_EQ(slot->placement(), interstitial);
    EXPECT_FALSE(slot->reloadable());
    auto requests = pageState(DVASDKCoreController::sharedInstance()->activeSDKCoreWebView(), "adRequests");
    EXPECT_TRUE(contains(requests, R"("format":"interstitial_mb")")) << requests;

    interstitial->presentFromRootViewController(root_);
    EXPECT_TRUE(interstitial->hasBeenUsed());
    const auto controller = interstitial->viewController();
    ASSERT_TRUE(controller);
    // Three conditions together mark the end of the presentation: the root shows this controller,
    // the controller keeps itself alive, and its view takes touches. Looking at the first alone
    // would let the test go on while the ad is still coming in.
    ASSERT_TRUE(settle([&] { return root_->presentedViewController() == controller && controller->isRetainingItself() &&
                                    controller->view()->isUserInteractionEnabled(); }));
    EXPECT_EQ(delegate_->count("will present"), 1);
    // The creative draws its own close control, so the SDK's button goes.
    ASSERT_TRUE(settle([&] { return controller->closeButton() && !controller->closeButton()->superview(); }))
        << "the page never asked for its own close";
    const auto adView = slot->adView();
    ASSERT_TRUE(adView);
    EXPECT_EQ(adView->superview(), controller->view());
    // The ad view must cover its controller's view to within a millionth of a point, so that no
    // strip of the background can show beside the creative.
    EXPECT_TRUE(platform::nearlyEqual(adView->frame(), controller->view()->bounds(), 1e-6));
    EXPECT_TRUE(waitFor([&] { return server_->hitCount("/imp") >= 1; })) << "the impression is counted as it shows";
    EXPECT_EQ(page(adView, "window.KestraneInterstitial.hasCloseControl()"), "true");
    screenshot("Interstitial-1-presented");
    auto picture = controller->view()->snapshotImage(1.0);
    ASSERT_TRUE(picture);
    const platform::Size size = controller->view()->bounds().size;
    // Samples one point just above the middle of the bottom edge and one just inside the left
    // edge. For a view of 320 by 480 these are (160, 476) and (4, 240). An ad that was laid out
    // too small or off its place would leave one of them uncovered; on the creative, blue
    // outweighs red at both.
    for (const auto& [x, y] : {std::pair{size.width / 2, size.height - 4}, {4.0, size.height / 2}}) {
        auto color = picture->pixelColor(static_cast<int>(x), static_cast<int>(y));
        EXPECT_GT(color->blue(), color->red()) << "the creative's colours fill the screen at " << x << "," << y;
    }

    // The page's close control gives the screen back; the slot ends with it.
    page(adView, "window.KestraneInterstitial.close()");
    ASSERT_TRUE(settle([&] { return delegate_->count("did dismiss") == 1; }));
    EXPECT_EQ(delegate_->events,
              (std::vector<std::string>{"did receive", "will present", "will dismiss", "did dismiss"}));
    EXPECT_TRUE(delegate_->onMainThread);
    EXPECT_EQ(slot->state(), DVASlotState::Invalidated);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    // The owner must let go of the ad as well. A reference left here would count the ad as still
    // on screen and keep it alive.
    EXPECT_EQ(interstitial->interstitialOwner()->presentedInterstitial(), nullptr);

    // Spent: a second presentation only logs, a second load fails with code 6.
    captureLog();
    // No new event is expected from this call, so the log is the one place where it can be seen.
    interstitial->presentFromRootViewController(root_);
    EXPECT_TRUE(contains(loggedText(), std::string("<Dovade> ") + kUsedText));
    interstitial->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return !delegate_->failures.empty(); }));
    EXPECT_EQ(delegate_->failures[0].code, kDVAErrorInterstitialAlreadyUsed);
    EXPECT_EQ(delegate_->failures[0].domain, "com.dovade.ads");
    EXPECT_EQ(delegate_->failures[0].localizedDescription(), kUsedText);
    platform::testing::spinMain(0.1);
    // Five events are the four of the presentation (received, will present, will dismiss, did
    // dismiss) and the failure of the second load. The short spin before gives a stray late
    // callback the time to arrive and be counted.
    EXPECT_EQ(delegate_->events.size(), 5u) << "the second presentation told the delegate nothing";
    // Still the one request of the first load: the second was refused before anything went to the
    // server.
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 1u);
}

// Slots load nothing while the application is in the background, and drop
// such a load quietly. An interstitial's load (and the reward-based video
// ad's, which loads its ad through an interstitial) waits for the
// application instead: the publisher hears of it once the application is back.
TEST_F(InterstitialTest, ALoadAskedForInTheBackgroundGoesOutOnceTheApplicationIsBack) {
    // The reward ad unit gets its own answer from the server, so that both kinds of ad can load
    // side by side in one test.
    server_->setAdUnitScenario("unit/reward", bridgetest::json(R"({"ad": {"type": "reward"}})"));
    auto application = platform::Application::sharedApplication();
    applicationtest::ApplicationInBackground inBackground;
    // A precondition: if the application still counted as active, both loads would go out at once
    // and the waiting would go untested.
    ASSERT_FALSE(DVAApplication::sharedInstance()->active());

    auto interstitial = DVAInterstitial::createWithAdUnitID("unit/interstitial");
    interstitial->setDelegate(delegate_);
    interstitial->loadRequest(nullptr);
    auto reward = DVARewardBasedVideoAd::create();
    auto rewardDelegate = std::make_shared<rewardtest::RewardRecorder>();
    reward->setDelegate(rewardDelegate);
    reward->loadRequestWithAdUnitID(nullptr, "unit/reward");
    // That nothing happens can only be shown by letting time go by. Half a second on the main loop
    // gives a load that was wrongly sent, or wrongly failed, the chance to answer.
    platform::testing::spinMain(0.5);
    EXPECT_TRUE(delegate_->events.empty());
    EXPECT_EQ(rewardDelegate->answers(), 0);
    // The load is held, not dropped: the reward ad still counts its request as running although
    // nobody has heard an answer.
    EXPECT_TRUE(reward->requestInProgress());

    application->enterForeground();
    // Waits for both answers in one predicate, because the two loads are independent and may
    // finish in either order.
    ASSERT_TRUE(waitFor([&] { return delegate_->events.size() == 1 && rewardDelegate->answers() == 1; }))
        << delegate_->events.size() << " interstitial answers, " << rewardDelegate->answers() << " reward answers";
    EXPECT_EQ(delegate_->count("did receive"), 1);
    EXPECT_TRUE(interstitial->isReady());
    EXPECT_EQ(rewardDelegate->count("received"), 1);
    EXPECT_TRUE(reward->isReady());
}

TEST_F(InterstitialTest, PresentingBeforeTheAdIsReadyOnlyLogs) {
    auto interstitial = DVAInterstitial::createWithAdUnitID("unit/interstitial");
    interstitial->setDelegate(delegate_);
    EXPECT_FALSE(interstitial->isReady()) << "no slot yet";
    // Creating an interstitial makes no slot; that comes with a load or with createSlot(). A
    // presentation therefore has to cope with a null slot, which is the case tried here.
    EXPECT_EQ(interstitial->slot(), nullptr);
    captureLog();
    interstitial->presentFromRootViewController(root_);
    EXPECT_TRUE(contains(loggedText(), "<Dovade> Cannot present interstitial. It is not ready."));
    EXPECT_FALSE(interstitial->hasBeenUsed());
    // Delegates are told of a refusal after the call has returned, so checking for silence
    // straight away would prove nothing. The main loop runs for a moment first.
    platform::testing::spinMain(0.05);
    EXPECT_TRUE(delegate_->events.empty());
    EXPECT_EQ(root_->presentedViewController(), nullptr);
}

// With the orientation flag on, an ad whose orientations the app cannot show is
// refused; the delegate hears of it in the one way it can.
TEST_F(InterstitialTest, ARefusedPresentationReachesEveryKindOfDelegateAndLeavesTheAdUnused) {
    // Records did-dismiss too, although it is expected to hear the failure alone. Were it told
    // both ways, the second event would show in its list.
    struct FailureOnly : DVAInterstitialDelegate {
        std::vector<std::string> events;
        bool interstitialDidFailToPresentScreen(const std::shared_ptr<DVAInterstitial>&) override {
            events.emplace_back("did fail to present");
            return true;
        }
        bool interstitialDidDismissScreen(const std::shared_ptr<DVAInterstitial>&) override {
            events.emplace_back("did dismiss");
            return true;
        }
    };
    struct DismissOnly : DVAInterstitialDelegate {
        std::vector<std::string> events;
        bool interstitialDidDismissScreen(const std::shared_ptr<DVAInterstitial>&) override {
            events.emplace_back("did dismiss");
            return true;
        }
    };
    auto failureOnly = std::make_shared<FailureOnly>();
    auto dismissOnly = std::make_shared<DismissOnly>();
    auto everything = std::make_shared<RecordingInterstitialDelegate>();
    struct Case {
        const char* name;
        std::shared_ptr<DVAInterstitialDelegate> delegate;
        // Points at the list inside the recorder, since the delegate is held here through its base
        // type, which gives no access to it. The recorders are owned by the local variables above
        // and so outlive the table.
        const std::vector<std::string>* heard;
        std::vector<std::string> expected;
    };
    // Each row gives a delegate with other methods overridden and the events it must hear for the
    // same refusal. One that takes the failure gets just that; one with did-dismiss alone gets
    // that instead; the general recorder sees a complete run of screen events, although no screen
    // was shown.
    const Case cases[] = {
        {"a delegate that hears the failure", failureOnly, &failureOnly->events, {"did fail to present"}},
        {"a delegate that implements only did-dismiss", dismissOnly, &dismissOnly->events, {"did dismiss"}},
        {"a delegate of every screen event", everything, &everything->events, {"will present", "will dismiss", "did dismiss"}},
    };
    platform::UserDefaults::standard()->setBoolForKey(true, kDVAViewControllerOnlySupportsApplicationOrientationKey);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A valid ad with no orientation the application supports.
        auto interstitial = DVAInterstitial::createWithAdUnitID("unit/interstitial");
        // The ad is put together by hand, without the server: create the slot, hand it a response,
        // then declare the ad valid. The order matters, as the slot must exist before it can take
        // the response, and isReady() below depends on the last step.
        interstitial->setDelegate(c.delegate);
        interstitial->createSlot();
        auto ad = DVAAd::create();
        // An orientation mask of 0 has no bit set, so it shares none with whatever the application
        // supports.
        ad->setSupportedOrientations(0);
        interstitial->slot()->finishedLoadingAdResponse(ad);
        interstitial->slot()->didReceiveValidAd();
        ASSERT_TRUE(interstitial->isReady());
        captureLog();
        interstitial->presentFromRootViewController(root_);
        EXPECT_TRUE(contains(loggedText(), "<Dovade> Ad cannot be presented. Application does not support the ad's orientation."));
        EXPECT_TRUE(c.heard->empty()) << "never inside the presentation call";
        // First waits for the expected number of events, then spins a little longer and compares
        // the whole list. Comparing at once would miss an event that came after the expected ones.
        ASSERT_TRUE(waitFor([&] { return c.heard->size() == c.expected.size(); }));
        platform::testing::spinMain(0.05);
        EXPECT_EQ(*c.heard, c.expected);
        EXPECT_FALSE(interstitial->hasBeenUsed()) << "a refused interstitial may be presented again";
        EXPECT_TRUE(interstitial->isReady());
        EXPECT_EQ(root_->presentedViewController(), nullptr);
    }
    // The same flag fails a load whose ad the application cannot show, with code 13.
    auto interstitial = DVAInterstitial::createWithAdUnitID("unit/interstitial");
    // Calls the slot's question to its owner directly, without a load, so the returned decision
    // and the error it fills in can be looked at on their own.
    interstitial->createSlot();
    auto ad = DVAAd::create();
    ad->setSupportedOrientations(0);
    platform::Error error;
    EXPECT_EQ(interstitial->slotShouldProcessAdResponseError(interstitial->slot(), ad, &error), false);
    EXPECT_EQ(error.code, kDVAErrorReceivedInvalidResponse);
    // The same ad with every orientation allowed now passes, which shows that the mask alone
    // caused the refusal above.
    ad->setSupportedOrientations(platform::InterfaceOrientationMaskAll);
    EXPECT_EQ(interstitial->slotShouldProcessAdResponseError(interstitial->slot(), ad, &error), true);
}

TEST_F(InterstitialTest, PresentingWithoutARootViewControllerIsARefusalThatLeavesTheAdUnused) {
    auto interstitial = DVAInterstitial::createWithAdUnitID("unit/interstitial");
    interstitial->setDelegate(delegate_);
    interstitial->createSlot();
    interstitial->slot()->finishedLoadingAdResponse(DVAAd::create());
    interstitial->slot()->didReceiveValidAd();
    captureLog();
    interstitial->presentFromRootViewController(nullptr);
    EXPECT_TRUE(contains(loggedText(), "<Dovade> No UIViewController supplied to the ad. Cannot continue."));
    ASSERT_TRUE(waitFor([&] { return delegate_->count("did dismiss") == 1; }));
    // The delegate hears a complete run of screen events, so an app that paused itself at "will
    // present" is also told to go on. hasBeenUsed() stays false all the same.
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"will present", "will dismiss", "did dismiss"}));
    EXPECT_FALSE(interstitial->hasBeenUsed());
    EXPECT_EQ(interstitial->interstitialOwner()->presentedInterstitial(), nullptr) << "nothing holds it as if on screen";
    std::weak_ptr<DVAInterstitial> weakInterstitial = interstitial;
    // With the test's reference gone the object must go at once, without waiting. If the owner had
    // kept the ad as presented, or a pending callback still held it, the weak pointer would not
    // have expired.
    interstitial.reset();
    EXPECT_TRUE(weakInterstitial.expired());
}

TEST_F(InterstitialTest, AnAdFitsTheWindowAsItIsOrTurnedOnlyStrictlyWithinItsThreshold) {
    struct Case {
        const char* name;
        platform::Size ad;
        platform::Size window;
        float threshold;
        bool fits;
    };
    // An ad fits when both sides differ from the window's by less than the threshold, as it stands
    // or with its sides swapped. 318 by 483 is off by 2 and 3, below 5, and fits; 478 by 322
    // swapped is off by 2 and 2. A width of 315 is off by exactly 5 and does not fit. With a
    // threshold of 0 even equal sizes fail, since 0 is not less than 0.
    const Case cases[] = {
        {"the same size", {320, 480}, {320, 480}, 1, true},
        {"within the threshold", {318, 483}, {320, 480}, 5, true},
        {"turned by 90 degrees", {480, 320}, {320, 480}, 1, true},
        {"turned and within the threshold", {478, 322}, {320, 480}, 5, true},
        {"exactly the threshold apart", {315, 480}, {320, 480}, 5, false},
        {"one side beyond", {320, 400}, {320, 480}, 5, false},
        {"a threshold of zero fits nothing", {320, 480}, {320, 480}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DVAInterstitial::canFitAdSizeInWindowSizeWithThreshold(c.ad, c.window, c.threshold), c.fits);
    }
}

TEST_F(InterstitialTest, CanPresentFullScreenFollowsSplitScreenTheOrientationFlagAndTheAdapter) {
    const platform::Size window = DVAApplication::sharedInstance()->mainWindow()->frame().standardized().size;
    // A window without width would make the half-size ad as wide as the window and turn the rows
    // about size into nonsense.
    ASSERT_GT(window.width, 0);
    struct Case {
        const char* name;
        bool splitScreen;
        bool orientationFlag;
        unsigned orientations;
        // Empty stands for a slot without a valid ad, which names no network. Any value other than
        // the SDK's own adapter makes the ad a mediated one in the loop below.
        std::optional<std::string> adapter;
        platform::Size ad;
        bool canPresent;
        const char* logged;  // nullptr: nothing
    };
    const std::string own = kDVAOwnNetworkAdapterClassName;
    // Half the window each way misses by far more than the threshold of 2, also when turned. In a
    // window of 320 by 480 the ad is 160 by 240: off by 160 and 240 as it is, by 80 and 320 when
    // turned.
    const platform::Size small{window.width / 2, window.height / 2};
    // Without split screen, only the orientation flag can refuse an ad. With split screen the flag
    // no longer counts and the size decides, but just for the network's own ad: another adapter's
    // ad, a slot with no valid ad and an ad of height 0 are let through without a size check. Each
    // refusal has its own log line.
    const Case cases[] = {
        {"full screen, any ad", false, false, 0, own, small, true, nullptr},
        {"orientation flag, supported", false, true, platform::InterfaceOrientationMaskAll, own, small, true, nullptr},
        {"orientation flag, none supported", false, true, 0, own, small, false,
         "Ad cannot be presented. Application does not support the ad's orientation."},
        {"split screen ignores the orientation flag", true, true, 0, std::nullopt, small, true, nullptr},
        {"split screen, another network's ad", true, false, 30, std::string("OtherAdapter"), small, true, nullptr},
        {"split screen, own ad that fits", true, false, 30, own, window, true, nullptr},
        {"split screen, own ad that fits turned", true, false, 30, own, {window.height, window.width}, true, nullptr},
        {"split screen, own ad of no height", true, false, 30, own, {window.width, 0}, true, nullptr},
        {"split screen, own ad that does not fit", true, false, 30, own, small, false,
         "The interstitial size differs from the current window size."},
    };
    auto defaults = platform::UserDefaults::standard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->setBoolForKey(c.splitScreen, kDVAApplicationSupportsSplitScreenKey);
        defaults->setBoolForKey(c.orientationFlag, kDVAViewControllerOnlySupportsApplicationOrientationKey);
        auto interstitial = DVAInterstitial::createWithAdUnitID("unit/interstitial");
        interstitial->createSlot();
        auto ad = DVAAd::create();
        ad->setSupportedOrientations(c.orientations);
        ad->setSize(c.ad);
        // Must be above zero, because a threshold of 0 fits nothing and the rows of an ad as large
        // as the window would fail. With 2, a difference of 0 fits.
        ad->setCroppedContentThreshold(2);
        // The slot names the network of a valid ad only: its own, or the mediated network's adapter.
        const auto& slot = interstitial->slot();
        // For a foreign adapter the response is marked as mediated and the slot's manager gets a
        // connector whose network carries the adapter's class name. That is where the slot finds
        // the name it reports.
        if (c.adapter && *c.adapter != own) {
            ad->setResponseType(DVAAdResponseType::Mediation);
            auto network = DVAMAdNetworkConfig::create({{"id", "other"}}, nullptr);
            network->setAdapterClass(c.adapter);
            DVAMAdManager::ofSlot(*slot)->setReceivedConnector(DVAMAdNetworkConnector::create(nullptr, network));
        }
        slot->finishedLoadingAdResponse(ad);
        // The row without an adapter stops short of the valid state on purpose: it has a response
        // with a size and orientations, but names no network.
        if (c.adapter) slot->setState(DVASlotState::ValidAd);
        // Checks the set-up before the result. If the slot reported another adapter than the row
        // asks for, the answer below would belong to a different case.
        ASSERT_EQ(interstitial->adNetworkClassName(), c.adapter);
        captureLog();
        EXPECT_EQ(interstitial->canPresentFullScreen(), c.canPresent);
        const std::string logged = loggedText();
        // A row that allows the ad must log nothing under the SDK's prefix, so a warning that goes
        // with a wrong reason is caught as well.
        if (c.logged) EXPECT_TRUE(contains(logged, c.logged)) << logged;
        else EXPECT_FALSE(contains(logged, "<Dovade>")) << logged;
    }
}

TEST_F(InterstitialTest, ADelayedPageCloseKeepsTheAdAliveInThePlaceholderWindowForTwoSeconds) {
    server_->setScenario(bridgetest::json(R"({"ad": {"type": "interstitial",
        "messages": [{"name": "delayPageClosed", "params": {"start": "1"}}]}})"));
    auto interstitial = loadedInterstitial();
    ASSERT_FALSE(HasFailure());
    const auto owner = interstitial->interstitialOwner();
    EXPECT_DOUBLE_EQ(owner->delayPageCloseTimeoutInterval(), 2.0);
    // The page's request for the delay has to arrive before the ad closes. If the close came
    // first, the slot would end with it and there would be nothing to keep.
    ASSERT_TRUE(waitFor([&] { return owner->isInterstitialCloseDelayed(); })) << "the page never asked";
    ASSERT_TRUE(presentAndSettle(interstitial));
    EXPECT_EQ(owner->pageCloseDelayedInterstitial(), interstitial);

    // The publisher lets go; the page's close ends the presentation.
    std::weak_ptr<DVAInterstitial> weakInterstitial = interstitial;
    // Weak references to the interstitial and its slot show when each one goes, without the test
    // prolonging its life. The ad view is held strongly instead, so that its superview can still
    // be asked for after the slot is gone.
    std::weak_ptr<DVASlot> weakSlot = interstitial->slot();
    const auto adView = interstitial->slot()->adView();
    interstitial.reset();
    EXPECT_FALSE(weakInterstitial.expired()) << "on screen, the owner holds it";
    page(adView, "window.KestraneInterstitial.close()");
    ASSERT_TRUE(settle([&] { return delegate_->count("did dismiss") == 1; }));

    // Parked: alive, in the placeholder window, its slot still running.
    const auto placeholder = DVAApplication::sharedInstance()->placeholderWindow();
    EXPECT_FALSE(weakInterstitial.expired());
    EXPECT_EQ(adView->superview(), placeholder);
    EXPECT_EQ(weakSlot.lock()->state(), DVASlotState::ValidAd);
    // Brackets the 2.0 s from both sides: after 1.9 s the ad must still be parked, and 0.2 s
    // later, at 2.1 s, it must be gone. Both steps are needed, since either one alone would accept
    // a far longer or a far shorter delay.
    pass(1.9);
    EXPECT_FALSE(weakInterstitial.expired()) << "released before its 2.0 s";
    EXPECT_EQ(adView->superview(), placeholder);
    pass(0.2);
    EXPECT_TRUE(weakInterstitial.expired()) << "kept beyond its 2.0 s";
    EXPECT_TRUE(weakSlot.expired());
    EXPECT_EQ(adView->superview(), nullptr) << "the page stopped with its slot";
}

TEST_F(InterstitialTest, AClosedDelayedPageEndsItsSlotAlsoWhileThePublisherKeepsTheInterstitial) {
    server_->setScenario(bridgetest::json(R"({"ad": {"type": "interstitial",
        "messages": [{"name": "delayPageClosed", "params": {"start": "1"}}]}})"));
    auto interstitial = loadedInterstitial();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(waitFor([&] { return interstitial->interstitialOwner()->isInterstitialCloseDelayed(); }));
    ASSERT_TRUE(presentAndSettle(interstitial));
    const auto adView = interstitial->slot()->adView();
    page(adView, "window.KestraneInterstitial.close()");
    ASSERT_TRUE(settle([&] { return delegate_->count("did dismiss") == 1; }));
    // Passes the 2.0 s limit by 0.1 s. The test still holds the interstitial, so the slot cannot
    // end through its release here: the end of the delay has to invalidate it.
    pass(2.1);
    EXPECT_EQ(interstitial->slot()->state(), DVASlotState::Invalidated);
    EXPECT_EQ(adView->superview(), nullptr);
}

TEST_F(InterstitialTest, ACreativeThatNeverComesFailsWithATimeOutAndCannotBePresented) {
    server_->setScenario(bridgetest::json(R"({"misbehave": {"ZORO_getAd": "never"}})"));
    // Shortens the wait for the ad URL, which the scenario makes sure never comes, so the time-out
    // is the one way this load can end.
    DVASDKCoreController::sharedInstance()->setAdURLCallTimeoutInterval(1);
    auto interstitial = DVAInterstitial::createWithAdUnitID("unit/interstitial");
    interstitial->setDelegate(delegate_);
    interstitial->loadRequest(nullptr);
    // Makes sure that the load has reached the stage the time-out belongs to. A failure at an
    // earlier stage would otherwise be taken for the one wanted here.
    ASSERT_TRUE(waitFor([&] { return interstitial->slot() && interstitial->slot()->state() == DVASlotState::AdURLRequested; }));
    ASSERT_TRUE(settle([&] { return !delegate_->failures.empty(); }));
    EXPECT_EQ(delegate_->failures[0].code, kDVAErrorTimeout);
    EXPECT_TRUE(delegate_->onMainThread);
    EXPECT_FALSE(interstitial->isReady());
    captureLog();
    interstitial->presentFromRootViewController(root_);
    EXPECT_TRUE(contains(loggedText(), kDVAInterstitialNotReadyMessage));
    EXPECT_FALSE(interstitial->hasBeenUsed());
}

TEST_F(InterstitialTest, PresentingFromAControllerOutsideAnyWindowGivesTheScreenBackAtOnce) {
    auto interstitial = loadedInterstitial();
    ASSERT_FALSE(HasFailure());
    auto stray = platform::ViewController::create();
    captureLog();
    // Unlike a null root controller, this one is accepted and the presentation starts, and fails
    // only when the controller turns out to have no window. That is why the ad counts as used and
    // its slot is invalidated, where the null case leaves both as they were.
    interstitial->presentFromRootViewController(stray);
    ASSERT_TRUE(settle([&] { return delegate_->count("did dismiss") == 1; }));
    EXPECT_TRUE(contains(loggedText(), "Cannot show the ad full screen: its view controller is not in a window."));
    EXPECT_EQ(delegate_->events,
              (std::vector<std::string>{"did receive", "will present", "will dismiss", "did dismiss"}));
    EXPECT_TRUE(interstitial->hasBeenUsed());
    EXPECT_EQ(interstitial->slot()->state(), DVASlotState::Invalidated);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
}

// A presentation refused on its way (no placement; the presenting controller
// not in a window, or already presenting) puts up no controller to take the
// page's messages: the ad view gets its slot's delegate back at once, rather
// than live on without one. Where nothing then ends the slot (no placement),
// the page's messages keep reaching the slot's delegate.
TEST_F(InterstitialTest, ARefusedPresentationGivesTheSlotItsAdViewDelegateBack) {
    struct Case {
        const char* name;
        // A function rather than a controller, because two of the cases must change something
        // first, and only once the interstitial of that round is loaded. It runs as the argument
        // of the presentation call, so right before it.
        std::function<platform::ViewControllerPtr(DVAInterstitial&)> presenter;
    };
    auto other = platform::ViewController::create();
    const Case cases[] = {
        {"not in a window", [](DVAInterstitial&) { return platform::ViewController::create(); }},
        {"already presenting",
         [&](DVAInterstitial&) {
             root_->presentViewControllerAnimatedCompletion(other, false);
             return root_;
         }},
        {"no placement",
         [&](DVAInterstitial& interstitial) {
             interstitial.slot()->setPlacement(nullptr);
             return root_;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto interstitial = loadedInterstitial();
        ASSERT_TRUE(interstitial->isReady());
        const auto slot = interstitial->slot();
        const auto adView = slot->adView();
        ASSERT_TRUE(adView->delegate());
        // The starting point: before the presentation the ad view answers to its slot's delegate.
        // Without this check the comparison after it could pass on two null values.
        ASSERT_EQ(adView->delegate(), slot->adViewDelegate());
        interstitial->presentFromRootViewController(c.presenter(*interstitial));
        // Looked at straight after the call, with no waiting, since the delegate must be back by
        // the time the presentation returns.
        EXPECT_EQ(adView->delegate(), slot->adViewDelegate());
        EXPECT_TRUE(interstitial->hasBeenUsed());
        if (slot->placement()) {
            // The other refusals give the screen back, which ends the slot.
            ASSERT_TRUE(settle([&] { return delegate_->count("did dismiss") > 0; }));
        } else {
            // With the placement gone nothing ends the slot, so the page is made to send a message
            // of its own. It must come out once, as a notification from this ad view, which shows
            // that the path through the slot's delegate works again.
            int heard = 0;
            auto token = platform::NotificationCenter::defaultCenter()->addObserverForName(
                "probe", adView.get(), nullptr, [&](const platform::Notification&) { ++heard; });
            page(adView, "location.href = 'zmsg://ad/probe?from=page'");
            EXPECT_TRUE(waitFor([&] { return heard == 1; }));
            platform::NotificationCenter::defaultCenter()->removeObserver(token.get());
        }
        // The "already presenting" round leaves its other controller on the root. It has to go
        // before the next round, which would otherwise be refused for that reason instead of its
        // own.
        if (root_->presentedViewController()) root_->dismissViewControllerAnimatedCompletion(false);
        ASSERT_TRUE(settle([&] { return !root_->presentedViewController(); }));
        // All rounds share one delegate. An old "did dismiss" left in the list would satisfy the
        // wait of a later round before its own dismissal had happened.
        delegate_->events.clear();
    }
}

TEST_F(InterstitialTest, WithoutACloseControlOfItsOwnTheAdKeepsTheSDKCloseButton) {
    server_->setScenario(bridgetest::json(R"({"ad": {"type": "interstitial", "close_control": false}})"));
    auto interstitial = loadedInterstitial();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(presentAndSettle(interstitial));
    const auto controller = interstitial->viewController();
    EXPECT_EQ(page(interstitial->slot()->adView(), "window.KestraneInterstitial.hasCloseControl()"), "false");
    // Gives the page time in which it could ask for its own close. A check right after the
    // presentation would find the SDK's button in place either way.
    pass(0.5);
    ASSERT_TRUE(controller->closeButton());
    EXPECT_EQ(controller->closeButton()->superview(), controller->view());
    screenshot("Interstitial-2-sdk-close-button");
    // Sends the touch event to the button rather than calling the controller, so the link between
    // the button and its action is tested as well.
    controller->closeButton()->sendActionsForControlEvents(platform::ControlEventTouchUpInside);
    ASSERT_TRUE(settle([&] { return delegate_->count("did dismiss") == 1; }));
    EXPECT_EQ(interstitial->slot()->state(), DVASlotState::Invalidated);
}

TEST_F(InterstitialTest, GivingTheScreenBackBeforeAnyPresentationChangesNothing) {
    auto interstitial = loadedInterstitial();
    ASSERT_FALSE(HasFailure());
    // Nothing has been presented, so there is nothing to give back. The half second after it would
    // bring out a dismissal started by mistake, and the real presentation that follows shows that
    // the controller was not left in a closed state.
    interstitial->viewController()->relinquishScreenWithCompletion(nullptr);
    pass(0.5);
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"did receive"});
    EXPECT_TRUE(interstitial->isReady());
    EXPECT_FALSE(interstitial->hasBeenUsed());
    interstitial->presentFromRootViewController(root_);
    ASSERT_TRUE(settle([&] { return root_->presentedViewController() == interstitial->viewController(); }));
    EXPECT_EQ(delegate_->count("will present"), 1);
    // The ad view stayed with its controller, so the page's own close still ends the presentation.
    EXPECT_EQ(interstitial->slot()->adView()->superview(), interstitial->viewController()->view());
    page(interstitial->slot()->adView(), "window.KestraneInterstitial.close()");
    ASSERT_TRUE(settle([&] { return delegate_->count("did dismiss") == 1; }));
    EXPECT_EQ(root_->presentedViewController(), nullptr);
}

// A close while the ad is still coming on screen waits for the presentation
// to end, then gives the screen back: the ad never stays up for good.
TEST_F(InterstitialTest, ACloseWhileTheAdIsStillComingOnScreenEndsThePresentationOnceItHasAppeared) {
    auto interstitial = loadedInterstitial();
    ASSERT_FALSE(HasFailure());
    interstitial->presentFromRootViewController(root_);
    const auto controller = interstitial->viewController();
    // The case under test exists only during this phase. If the presentation were already over,
    // the calls below would be ordinary closes.
    ASSERT_TRUE(controller->isBeingPresented()) << "the presentation runs on the clock";
    bool completed = false;
    controller->relinquishScreenWithCompletion([&] { completed = true; });
    // A second close during the same presentation, now without a completion. It must neither
    // replace the first one's completion, which is checked below, nor bring about a second pair of
    // dismiss events.
    controller->relinquishScreenWithCompletion(nullptr);
    ASSERT_TRUE(settle([&] { return delegate_->count("did dismiss") == 1; }));
    EXPECT_TRUE(completed);
    EXPECT_EQ(delegate_->events,
              (std::vector<std::string>{"did receive", "will present", "will dismiss", "did dismiss"}));
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_EQ(interstitial->slot()->state(), DVASlotState::Invalidated);
}

// The page of an ad on screen goes with its web process: the screen would
// stay black, without the close control the page drew, so it goes back to
// the app as if closed.
TEST_F(InterstitialTest, AnAdWhosePageGoesWithItsWebProcessGivesTheScreenBack) {
    auto interstitial = loadedInterstitial();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(presentAndSettle(interstitial));
    const auto controller = interstitial->viewController();
    // Waits until the SDK's button has made way for the page's own control. From here on the user
    // could not close the ad if its page went, which is the situation to be tried.
    ASSERT_TRUE(settle([&] { return controller->closeButton() && !controller->closeButton()->superview(); }))
        << "the page never asked for its own close";

    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    // Waits in two steps. First the loss of the process has to be noticed, seen either by the
    // finished dismissal or by the controller no longer keeping itself alive; then settle() lets
    // the dismissal run to its end.
    ASSERT_TRUE(waitFor([&] { return delegate_->count("did dismiss") == 1 || !controller->isRetainingItself(); }));
    ASSERT_TRUE(settle([&] { return delegate_->count("did dismiss") == 1; }));
    EXPECT_EQ(delegate_->events,
              (std::vector<std::string>{"did receive", "will present", "will dismiss", "did dismiss"}));
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_EQ(interstitial->slot()->state(), DVASlotState::Invalidated);
}

// Shown for 3 s of the clock, the ad is sampled at the active-view interval
// (0.4 s) and each unit says it is visible; the screen's will-disappear takes
// one more sample, then sampling stops.
TEST_F(InterstitialTest, OnScreenTheAdIsSampledForViewabilityAndOnceMoreAsItLeaves) {
    // Active, as the app is while the user sees the ad (an inactive app sees nothing).
    auto application = platform::Application::sharedApplication();
    // The application object is shared by the tests of this process and may have been launched by
    // an earlier one, so it is launched here only if that has not happened.
    if (!application->hasLaunched()) application->launch();
    server_->setAdUnitScenario("unit/interstitial",
                               bridgetest::json(R"({"ad": {"headers": {"x-zoro-activeview": "{\"vendor\": \"kestrane\"}"}}})"));
    auto interstitial = loadedInterstitial();
    ASSERT_FALSE(HasFailure());
    const auto slot = interstitial->slot();
    ASSERT_TRUE(presentAndSettle(interstitial));
    const auto monitor = slot->activeViewMonitor();
    ASSERT_TRUE(monitor) << "an ad with an active-view configuration is measured from its impression";
    EXPECT_TRUE(monitor->viewMonitor()->isMonitoring());
    EXPECT_DOUBLE_EQ(monitor->viewMonitor()->samplingInterval(), 0.4);
    // From here to the end of the test this name hides the fixture's page() helper. The reference
    // keeps the web view at hand after the ad has closed, when the units are counted once more.
    auto page = slot->SDKCoreWebView();
    ASSERT_TRUE(page);
    const std::int64_t id = slot->activeViewID();
    // The units the borrowed active-view page received for this measurement, oldest first.
    auto unitsOf = [](const std::shared_ptr<DVASDKCoreWebView>& page, std::int64_t id) {
        std::vector<platform::Dictionary> found;
        // A page that has not loaded yet counts as having no units, so the waits built on this
        // function go on looking instead of failing.
        if (!page || page->state() != DVASDKCoreWebViewStateLoaded) return found;
        const platform::Value list = bridgetest::json(pageState(page, "activeViewUnits"));
        // The page's list may hold units of other measurements too. Entries that are no dictionary
        // or carry another id are passed over, and the order of the rest is kept.
        if (const platform::Array* units = list.asArray())
            for (const platform::Value& unit : *units)
                if (const platform::Dictionary* fields = unit.asDictionary();
                    fields && fields->get("hashCode").integerValue() == id)
                    found.push_back(*fields);
        return found;
    };
    // The page gets every unit sent so far (units wait for its load).
    auto caughtUp = [&](std::size_t count) { return waitFor([&] { return unitsOf(page, id).size() >= count; }); };
    ASSERT_TRUE(caughtUp(1));
    // Lets units that are still on their way arrive before the baseline is taken. Otherwise they
    // would count as samples of the 3 s that follow.
    platform::testing::spinMain(0.3);
    const std::size_t atStart = unitsOf(page, id).size();

    pass(3.0);
    // At one sample every 0.4 s, 3.0 s give 7.5 intervals, so at least 7 new units must come. Only
    // a lower limit is set, because the place of the first sample within its interval is not
    // fixed.
    ASSERT_TRUE(caughtUp(atStart + 7)) << unitsOf(page, id).size() << " units after 3 s on screen";
    platform::testing::spinMain(0.3);
    const auto onScreen = unitsOf(page, id);
    for (std::size_t i = atStart; i < onScreen.size(); ++i) {
        EXPECT_EQ(onScreen[i].get("isVisible"), platform::Value("1")) << "unit " << i;
        EXPECT_EQ(onScreen[i].get("adFormat"), platform::Value("interstitial_mb"));
    }

    // Leaving: one more sample as the screen starts to go, none afterwards.
    interstitial->viewController()->closeButtonPressed();
    ASSERT_TRUE(caughtUp(onScreen.size() + 1)) << "no sample as the screen went";
    ASSERT_TRUE(settle([&] { return delegate_->count("did dismiss") == 1; }));
    EXPECT_FALSE(monitor->viewMonitor()->isMonitoring());
    platform::testing::spinMain(0.3);
    const std::size_t atEnd = unitsOf(page, id).size();
    // Two seconds are five sampling intervals, so a sampler that was still running would add
    // several units. The spins before and after let units on their way reach the page, first into
    // the count and then into the comparison.
    pass(2.0);
    platform::testing::spinMain(0.3);
    EXPECT_EQ(unitsOf(page, id).size(), atEnd) << "sampled after the screen had gone";
}

// The publisher's word decides whether a recording app's audio session turns
// to play-and-record while the ad is up; the app's category comes back when
// the ad leaves. Any other category is left alone.
TEST_F(InterstitialTest, ARecordingAppMayRecordOnWhileTheAdIsUp) {
    struct AudioDelegate : RecordingInterstitialDelegate {
        // Notes each category it is asked about and gives the answer set for the round. An empty
        // answer stands for a publisher who has no opinion, which is not the same as a refusal.
        std::optional<bool> adShouldChangeAudioSessionToCategory(const platform::ObjectPtr&, const std::string& category) override {
            asked.push_back(category);
            return answer;
        }
        std::optional<bool> answer;
        std::vector<std::string> asked;
    };
    // Only a recording app leads to the question. No answer counts as consent, and false leaves
    // the session at recording. In the last row the answer would be yes, but it is never asked
    // for, as the count of 0 shows.
    const struct {
        const char* name;
        const char* category;
        std::optional<bool> answer;
        const char* whileUp;
        std::size_t asked;
    } cases[] = {
        {"recording, the publisher does not say", platform::kAudioSessionCategoryRecord, std::nullopt,
         platform::kAudioSessionCategoryPlayAndRecord, 1},
        {"recording, the publisher refuses", platform::kAudioSessionCategoryRecord, false,
         platform::kAudioSessionCategoryRecord, 1},
        {"not recording", platform::kAudioSessionCategoryAmbient, true, platform::kAudioSessionCategoryAmbient, 0},
    };
    auto session = platform::AudioSession::sharedInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = std::make_shared<AudioDelegate>();
        audio->answer = c.answer;
        // Replaced before the ad is loaded, because the loading helper gives the interstitial
        // whatever delegate the fixture holds at that moment.
        delegate_ = audio;
        ASSERT_TRUE(session->setCategory(c.category));
        auto interstitial = loadedInterstitial();
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(presentAndSettle(interstitial));
        EXPECT_EQ(session->category(), c.whileUp);
        EXPECT_EQ(audio->asked.size(), c.asked);
        if (c.asked) {
            EXPECT_EQ(audio->asked[0], platform::kAudioSessionCategoryPlayAndRecord);
        }
        interstitial->viewController()->closeButtonPressed();
        ASSERT_TRUE(settle([&] { return audio->count("did dismiss") == 1; }));
        // The category is back once did-dismiss has been heard, also in the rows where it never
        // changed.
        EXPECT_EQ(session->category(), c.category);
    }
}

// While an interstitial is up the app's analytics screen is the app's own
// screen name with "/Interstitial", or "/Rewarded" for a reward-based video ad.
TEST_F(InterstitialTest, TheAppsScreenIsNamedAfterTheInterstitialOrTheRewardedAdWhileItIsUp) {
    auto framework = analyticstest::analyticsFramework();
    auto defaults = platform::UserDefaults::standard();
    defaults->setBoolForKey(true, kDVAAnalyticsEnabledKey);
    defaults->setBoolForKey(true, kDVAInterstitialScreenEnabledKey);
    ASSERT_TRUE(DVAAnalytics::sharedInstance());

    for (const bool rewarded : {false, true}) {
        SCOPED_TRACE(rewarded ? "rewarded" : "interstitial");
        framework->screenNames.clear();
        delegate_ = std::make_shared<RecordingInterstitialDelegate>();
        auto interstitial = loadedInterstitial();
        ASSERT_FALSE(HasFailure());
        // The reward-based ad's shared object as delegate is what makes the interstitial a
        // rewarded one for the screen name. It is set after the load, since the loading helper
        // waits on the fixture's own delegate.
        if (rewarded) interstitial->setDelegate(DVARewardBasedVideoAd::sharedInstance());
        ASSERT_TRUE(presentAndSettle(interstitial));
        EXPECT_EQ(framework->screenNames, std::vector<std::string>{rewarded ? "Mirror/Rewarded" : "Mirror/Interstitial"});
        interstitial->viewController()->closeButtonPressed();
        // Watches the root controller and not the delegate's events: in the rewarded round the
        // recording delegate has been replaced and would never hear of the dismissal.
        ASSERT_TRUE(settle([&] { return root_->presentedViewController() == nullptr; }));
    }
    // These settings live in the standard defaults and would outlast the test, so they are undone
    // here together with the analytics framework.
    defaults->setBoolForKey(false, kDVAAnalyticsEnabledKey);
    defaults->removeObjectForKey(kDVAInterstitialScreenEnabledKey);
    analyticstest::removeFramework();
}

TEST_F(InterstitialTest, AnotherThreadMayLoadAndLetGoLastAndTheSlotEndsOnTheMainThread) {
    auto interstitial = DVAInterstitial::createWithAdUnitID("unit/interstitial");
    interstitial->setDelegate(delegate_);
    // Joined at once, so the request was made on the other thread but nothing runs there
    // afterwards. The answer must still reach the delegate on the main thread.
    std::thread([&] { interstitial->loadRequest(nullptr); }).join();
    ASSERT_TRUE(waitFor([&] { return !delegate_->events.empty(); }));
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"did receive"});
    EXPECT_TRUE(delegate_->onMainThread);
    ASSERT_TRUE(interstitial->isReady());
    std::weak_ptr<DVASlot> weakSlot = interstitial->slot();
    std::weak_ptr<DVAAdView> weakAdView = interstitial->slot()->adView();
    std::atomic<int> endedOffMain{0};
    std::atomic<int> ended{0};
    // Counts the invalidations and, of these, the ones that happen away from the main thread. The
    // counters are atomic because the observer runs on whichever thread changes the state.
    DVASlot::setStateObserverForTesting([&](const DVASlot&, DVASlotState state) {
        if (state != DVASlotState::Invalidated) return;
        ++ended;
        if (!platform::RunLoop::isMainThread()) ++endedOffMain;
    });
    // The move empties the test's own pointer, so the thread holds the last reference and its
    // reset() ends the interstitial there. With a copy the main thread would still own the object,
    // and the case would not arise.
    std::thread([held = std::move(interstitial)]() mutable { held.reset(); }).join();
    ASSERT_TRUE(waitFor([&] { return weakSlot.expired() && weakAdView.expired(); }));
    // The observer refers to the two local counters, so it has to be taken out before they go out
    // of scope.
    DVASlot::setStateObserverForTesting({});
    // Guards the check after it: with no invalidation seen at all, zero of them off the main
    // thread would mean nothing.
    EXPECT_GE(ended.load(), 1) << "the slot was invalidated";
    EXPECT_EQ(endedOffMain.load(), 0);
}

} // namespace

namespace {

// A full-screen ad's page opens nothing while the ad is not on screen: not
// before it is shown, and not after its close while it is parked out of
// sight to finish its work (it may still ping). A landing page, a web app,
// an expansion, a store page or another app it asks for is refused, and the
// publisher hears nothing of it; on screen, the same page opens its landing
// page. The same holds with "/dovade/ads/ad_view_placeholder_window", which
// keeps every ad view outside an app window in the placeholder window (other
// ad views there open as usual): a parked interstitial's page opens nothing
// under the key either.
class InterstitialOutOfSightTest : public InterstitialTest, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr const char* kPlaceholderWindowKey = "/dovade/ads/ad_view_placeholder_window";
    void SetUp() override {
        // Written before the base set-up and removed after the base tear-down, so the setting
        // holds for the fixture's whole life and never changes under a running ad.
        if (GetParam()) platform::UserDefaults::standard()->setBoolForKey(true, kPlaceholderWindowKey);
        InterstitialTest::SetUp();
    }
    void TearDown() override {
        InterstitialTest::TearDown();
        platform::UserDefaults::standard()->removeObjectForKey(kPlaceholderWindowKey);
    }
};

// Makes two runs of each test, one with the setting and one without, and gives each a readable
// name instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Settings, InterstitialOutOfSightTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "UnderThePlaceholderWindowKey" : "WithoutTheKey");
                         });

// Takes one page through four stages: loaded but not shown, on screen, parked after its close, and
// ended. The same landing-page message is sent in each, so a refusal cannot come from a badly
// formed message: on screen it does open the page.
TEST_P(InterstitialOutOfSightTest, APageOpensNothingWhileItsAdIsNotOnScreen) {
    server_->setScenario(bridgetest::json(R"({"ad": {"type": "interstitial",
        "messages": [{"name": "delayPageClosed", "params": {"start": "1"}}]}})"));
    auto interstitial = loadedInterstitial();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(waitFor([&] { return interstitial->interstitialOwner()->isInterstitialCloseDelayed(); }));
    const auto adView = interstitial->slot()->adView();
    adView->setTouched(true);
    // The list of opened URLs belongs to the shared application and may already have entries, so
    // the test compares with this count and not with zero.
    const std::size_t openedBefore = platform::Application::sharedApplication()->openedURLs().size();
    const std::string landing = server_->baseURL() + adserver::kLandingPath;
    // The landing page open, sent in the same words whether refused or not.
    const std::string openLanding = "{a: 'browser', u: '" + landing + "'}";
    // The page sends its messages one after another and they are handled in
    // that order: once a mark sent after an open message has come through,
    // the open message has been handled too, and a late one cannot open over
    // the next step.
    auto marks = std::make_shared<int>(0);
    auto center = platform::NotificationCenter::defaultCenter();
    // The counter itself serves as the observer's identity, while the callback holds it only
    // weakly. A mark that comes in after the test has let go finds no counter and does nothing.
    center->addObserver(marks, [weakMarks = std::weak_ptr<int>(marks)](const platform::Notification&) {
        if (auto counted = weakMarks.lock()) ++*counted;
    }, "openHandledMark", adView.get());
    auto sendOpenAndWait = [&](const std::string& parameters) {
        const int expected = *marks + 1;
        // Both messages go out from a single script, the open first and the mark second, and the
        // closing 1 gives the script a plain result.
        page(adView, "(window.KestraneInterstitial.send('open', " + parameters +
                         "), window.KestraneInterstitial.send('openHandledMark', {}), 1)");
        return waitFor([&] { return *marks == expected; });
    };
    auto opensNothing = [&](const char* when) {
        SCOPED_TRACE(when);
        // Copied on each call, because the delegate has heard more by the second time: the
        // presentation and the dismissal lie between the two.
        const auto events = delegate_->events;
        // Tries six kinds of opening: a landing page, a web app by address and by markup, an
        // expansion, a store page and another app. The first four and the store page would show as
        // a controller on the root; the last would show in the list of opened URLs.
        for (const std::string& parameters :
             {openLanding, "{a: 'webapp', u: '" + landing + "'}",
              std::string("{a: 'webapp', html: '<p>web app</p>'}"), std::string("{a: 'expand'}"),
              std::string("{a: 'in_app_store', product_id: '42', wait_for_fetch: 'false'}"),
              std::string("{a: 'app', u: 'kestrane-demo://open'}")}) {
            SCOPED_TRACE(parameters);
            ASSERT_TRUE(sendOpenAndWait(parameters)) << "the page's message never came through";
            EXPECT_EQ(root_->presentedViewController(), nullptr);
        }
        EXPECT_EQ(platform::Application::sharedApplication()->openedURLs().size(), openedBefore);
        EXPECT_EQ(delegate_->events, events);
    };
    opensNothing("before it is shown");
    // A fatal assertion inside the lambda leaves just the lambda, so the test has to ask for it
    // here and stop by itself.
    ASSERT_FALSE(HasFatalFailure());

    // On screen, the same page's landing page opens over the ad.
    ASSERT_TRUE(presentAndSettle(interstitial));
    const auto controller = interstitial->viewController();
    ASSERT_TRUE(sendOpenAndWait(openLanding)) << "the page's message never came through";
    std::shared_ptr<DVABrowserViewController> browser;
    // The cast gives null as long as nothing, or something other than the browser, is on top of
    // the ad. The browser must also keep itself alive, which marks it as fully presented, before
    // its done button is pressed.
    ASSERT_TRUE(settle([&] {
        browser = std::dynamic_pointer_cast<DVABrowserViewController>(controller->presentedViewController());
        return browser && browser->isRetainingItself();
    })) << "the shown ad's page opened no landing page";
    browser->doneButtonPressed();
    ASSERT_TRUE(settle([&] { return controller->presentedViewController() == nullptr; }));
    page(adView, "window.KestraneInterstitial.close()");
    ASSERT_TRUE(settle([&] { return delegate_->count("did dismiss") == 1; }));
    ASSERT_EQ(adView->window(), DVAApplication::sharedInstance()->placeholderWindow());
    opensNothing("parked after its close");
    ASSERT_FALSE(HasFatalFailure());
    // The parking ends after its delay. Had that run out during the step, the messages would have
    // been refused because the slot had ended and not because the ad was out of sight.
    EXPECT_EQ(adView->window(), DVAApplication::sharedInstance()->placeholderWindow()) << "the step ran while parked";

    // Its time over, the page's slot has ended: its messages reach nobody.
    ASSERT_TRUE(settle([&] { return !adView->window(); }));
    // From here no mark can come through any more, so the wait used so far would run into its
    // limit. The last message is sent without a mark and simply given a quarter of a second to
    // have an effect.
    center->removeObserver(marks.get());
    page(adView, "(window.KestraneInterstitial.send('open', " + openLanding + "), 1)");
    pass(0.25);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
}

} // namespace

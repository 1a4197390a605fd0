// The banner view against the reference ad servers and the real SDK core
// page: how it is made, how its ad size follows sizes and frames (and when a
// size change asks for a new ad), the view-hierarchy signal, the refresh gate
// (on a manual clock), auto-load, failures that always arrive on a later
// main-queue turn, a rendered ad, and its end.
#include "tests/sdk/core/BridgeTestSupport.h"
#include "tests/sdk/telemetry/AnalyticsTestSupport.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"
#include "platform/web/WebEngine.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/core/DVAAdExposureMonitor.h"
#include "sdk/core/DVASDKCoreWebView.h"
#include "sdk/formats/DVABannerView.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/net/DVASafeBrowsingReporter.h"
#include "sdk/render/DVAAdURLStash.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewResourceCollection.h"
#include "sdk/render/DVAViewController.h"
#include "sdk/render/DVAViewMonitor.h"
#include "sdk/web/DVAWebView.h"
#include "sdk/request/DVASlot.h"
#include "sdk/telemetry/DVAAnalytics.h"
#include "sdk/telemetry/DVAStubsForDVXAnalytics.h"
#include "sdk/values/DVAAdType.h"
#include "sdk/values/DVARequestError.h"
#include "sdk/values/DVAVideoOptions.h"
#include "sdk/web/DVAUIKitWebView.h"
#include "sdk/video/DVAAdViewVideoController.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

class RecordingBannerDelegate : public DVABannerViewDelegate, public DVAAdSizeDelegate {
public:
    bool adViewDidReceiveAd(const std::shared_ptr<DVABannerView>& banner) override {
        received.push_back(banner.get());
        return true;
    }
    bool adViewDidFailToReceiveAdWithError(const std::shared_ptr<DVABannerView>&, const platform::Error& error) override {
        failures.push_back(error);
        return true;
    }
    bool adViewWillChangeAdSizeTo(const std::shared_ptr<DVABannerView>&, DVAAdSize size) override {
        sizeChanges.push_back(size);
        return true;
    }
    bool adViewWillPresentScreen(const std::shared_ptr<DVABannerView>&) override { return screen("will present"); }
    bool adViewWillDismissScreen(const std::shared_ptr<DVABannerView>&) override { return screen("will dismiss"); }
    bool adViewDidDismissScreen(const std::shared_ptr<DVABannerView>&) override { return screen("did dismiss"); }
    bool adViewWillLeaveApplication(const std::shared_ptr<DVABannerView>&) override { return screen("will leave"); }
    std::optional<bool> adShouldChangeAudioSessionToCategory(const platform::ObjectPtr&, const std::string& category) override {
        return category != "refused";
    }
    bool screen(const char* name) {
        screens.emplace_back(name);
        onMainThread = onMainThread && platform::RunLoop::isMainThread();
        return true;
    }
    std::vector<const DVABannerView*> received;
    std::vector<std::string> screens;
    bool onMainThread = true;
    std::vector<platform::Error> failures;
    std::vector<DVAAdSize> sizeChanges;
};

class BannerViewTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        DVADevice::sharedInstance()->cacheStaticParameters();
        DVASlot::setStateObserverForTesting([this](const DVASlot&, DVASlotState state) {
            if (state == DVASlotState::AdURLRequested) ++loadsStarted_;
        });
        window_->makeKeyAndVisible();
        window_->setRootViewController(root_);
    }
    void TearDown() override {
        DVASlot::setStateObserverForTesting({});
        // The application keeps its windows; what the test put in one goes now.
        while (!window_->subviews().empty()) window_->subviews().back()->removeFromSuperview();
        // Slots load nothing in the background: a test that sent the application there brings it back.
        auto application = platform::Application::sharedApplication();
        if (application->applicationState() == platform::ApplicationState::Background) application->enterForeground();
        BridgeTest::TearDown();
    }

    // A banner of the size that may load: root view controller and delegates set.
    std::shared_ptr<DVABannerView> loadableBanner(DVAAdSize size = kDVAAdSizeBanner) {
        auto banner = DVABannerView::createWithAdSize(size);
        banner->setAdUnitID(std::string("unit/banner"));
        banner->setRootViewController(root_);
        banner->setDelegate(delegate_);
        banner->setAdSizeDelegate(delegate_);
        return banner;
    }
    // Puts the banner in the window, loads it and waits for its ad, which must come.
    void loadInWindowUntilReceived(const std::shared_ptr<DVABannerView>& banner) {
        window_->addSubview(banner);
        banner->loadRequest(nullptr);
        ASSERT_TRUE(waitFor([&] { return !delegate_->received.empty() || !delegate_->failures.empty(); }));
        ASSERT_TRUE(delegate_->failures.empty()) << delegate_->failures[0].localizedDescription();
        EXPECT_EQ(delegate_->received[0], banner.get());
        EXPECT_EQ(banner->slot()->state(), DVASlotState::ValidAd);
    }
    // An earlier test may have left the application inactive or in the background.
    static void ensureActiveApplication() {
        auto application = platform::Application::sharedApplication();
        if (!application->hasLaunched()) application->launch();
        if (application->applicationState() == platform::ApplicationState::Background) application->enterForeground();
        if (application->applicationState() == platform::ApplicationState::Inactive) application->becomeActive();
        ASSERT_TRUE(DVAApplication::sharedInstance()->active());
    }
    static bool sameSize(DVAAdSize a, DVAAdSize b) { return DVAAdSizeEqualToAdSize(a, b); }
    // The ad requests the server saw, one a line: what asked, and for what.
    static std::string describe(const std::vector<adserver::Hit>& fetches) {
        std::string text;
        for (const auto& fetch : fetches) text += fetch.query + " (" + fetch.header("User-Agent") + ")\n";
        return text;
    }
    // What the SDK logged since captureLog.
    static void captureLog() { ::testing::internal::CaptureStderr(); }
    static std::string loggedText() {
        DVALogger::sharedInstance()->waitForLogging();
        return ::testing::internal::GetCapturedStderr();
    }

    std::shared_ptr<platform::Window> window_ = platform::Window::create();
    platform::ViewControllerPtr root_ = std::make_shared<platform::ViewController>();
    std::shared_ptr<RecordingBannerDelegate> delegate_ = std::make_shared<RecordingBannerDelegate>();
    int loadsStarted_ = 0;
};

TEST_F(BannerViewTest, APlainBannerIsACustomZeroSizeWithItsAdViewInsideAndMakesNoRequest) {
    auto banner = DVABannerView::create();
    EXPECT_TRUE(sameSize(banner->adSize(), DVAAdSize{{0, 0}, DVAAdSizeFlagCustom})) << DVAStringFromAdSize(banner->adSize());
    EXPECT_EQ(banner->frame(), platform::Rect());
    const auto& slot = banner->slot();
    ASSERT_TRUE(slot);
    EXPECT_TRUE(slot->reloadable());
    EXPECT_EQ(slot->placement(), banner);
    EXPECT_FALSE(slot->adType()->isInterstitial());
    ASSERT_TRUE(banner->adView());
    EXPECT_EQ(banner->rootAdView(), banner->adView());
    EXPECT_EQ(banner->adView()->superview(), banner);
    EXPECT_TRUE(banner->adView()->isHidden()) << "a banner ad view waits hidden for its ad";
    EXPECT_TRUE(banner->clipsToBounds());
    EXPECT_EQ(banner->lockQueue()->label(), "com.dovade.zizad.banner-view");
    EXPECT_EQ(slot->requestedAdType(), DVARequestedAdType::Banner) << "the slot knows its owner is a banner";
    EXPECT_FALSE(banner->adNetworkClassName()) << "no ad yet";
    EXPECT_FALSE(banner->mediatedAdView());
    platform::testing::spinMain(0.05);
    EXPECT_EQ(loadsStarted_, 0);
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 0u);

    // The fixed constants keep their own size and no custom flag.
    auto medium = DVABannerView::createWithAdSizeOrigin(kDVAAdSizeMediumRectangle, {10, 20});
    EXPECT_TRUE(sameSize(medium->adSize(), kDVAAdSizeMediumRectangle));
    EXPECT_EQ(medium->frame(), platform::Rect(10, 20, 300, 250));
    EXPECT_EQ(medium->intrinsicContentSize(), platform::Size(300, 250));
}

TEST_F(BannerViewTest, AnInvalidSizeIsRefusedWithTheLoggedMessageAndLeavesNoSize) {
    captureLog();
    auto banner = DVABannerView::createWithAdSize(kDVAAdSizeInvalid);
    const std::string logged = loggedText();
    EXPECT_NE(logged.find("<Dovade> Unable to set adSize property. Invalid ad size."), std::string::npos) << logged;
    EXPECT_TRUE(sameSize(banner->adSize(), DVAAdSize{})) << DVAStringFromAdSize(banner->adSize());

    auto fixed = DVABannerView::createWithAdSize(kDVAAdSizeBanner);
    fixed->setAdSize(kDVAAdSizeInvalid);
    EXPECT_TRUE(sameSize(fixed->adSize(), kDVAAdSizeBanner)) << "the previous size stays";
}

TEST_F(BannerViewTest, ABannerWhoseSizeWasRefusedAsksForAndLoadsABannerOfNoSize) {
    for (DVAAdSize refused : {kDVAAdSizeInvalid, DVAAdSize{}}) {
        SCOPED_TRACE(DVAStringFromAdSize(refused));
        auto banner = loadableBanner(refused);
        ASSERT_TRUE(banner->slot()->adType());
        EXPECT_FALSE(banner->slot()->adType()->isInterstitial()) << "a banner's slot asks for a banner";
        EXPECT_TRUE(sameSize(banner->adSize(), DVAAdSize{}));
    }
    auto banner = loadableBanner(kDVAAdSizeInvalid);
    ASSERT_NO_FATAL_FAILURE(loadInWindowUntilReceived(banner));
    const std::string requests = pageState(DVASDKCoreController::sharedInstance()->activeSDKCoreWebView(), "adRequests");
    EXPECT_NE(requests.find(R"("slotname":"unit/banner")"), std::string::npos) << requests;
    EXPECT_EQ(requests.find("interstitial_mb"), std::string::npos) << requests;
    EXPECT_TRUE(sameSize(banner->adSize(), DVAAdSize{}));
}

TEST_F(BannerViewTest, LoadingWithoutARootViewControllerFailsWithCodeZeroOnALaterTurn) {
    auto banner = DVABannerView::createWithAdSize(kDVAAdSizeBanner);
    banner->setDelegate(delegate_);
    // The publisher answers its failure with a new load, as the app does.
    int loadsFromFailures = 0;
    struct Reloading : RecordingBannerDelegate {
        int* count = nullptr;
        bool adViewDidFailToReceiveAdWithError(const std::shared_ptr<DVABannerView>& banner, const platform::Error& error) override {
            RecordingBannerDelegate::adViewDidFailToReceiveAdWithError(banner, error);
            if (++*count < 3) banner->loadRequest(nullptr);
            return true;
        }
    };
    auto reloading = std::make_shared<Reloading>();
    reloading->count = &loadsFromFailures;
    banner->setDelegate(reloading);
    captureLog();
    banner->loadRequest(nullptr);
    EXPECT_TRUE(reloading->failures.empty()) << "never inside loadRequest";
    ASSERT_TRUE(waitFor([&] { return reloading->failures.size() == 3; }));
    const platform::Error& error = reloading->failures[0];
    EXPECT_EQ(error.domain, "com.dovade.ads");
    EXPECT_EQ(error.code, kDVAErrorInvalidRequest);
    EXPECT_NE(error.localizedDescription().find("You must set the rootViewController property of <DVABannerView"),
              std::string::npos)
        << error.localizedDescription();
    EXPECT_NE(loggedText().find("<Dovade> You must set the rootViewController property of"), std::string::npos);
    EXPECT_EQ(loadsStarted_, 0);
    EXPECT_EQ(banner->slot()->reloadTimer() != nullptr, true) << "refresh goes on after a failure";
}

TEST_F(BannerViewTest, BelowTheOldestSupportedOSEachLoadFailsOnceWithCodeFourOnALaterTurn) {
    auto device = DVADevice::sharedInstance();
    const std::string systemVersion = platform::Device::currentDevice()->systemVersion();
    platform::Device::currentDevice()->setSystemVersion("5.1.1");
    device->updateOperatingSystemVersionProperties();
    struct Restore {
        std::string version;
        ~Restore() {
            platform::Device::currentDevice()->setSystemVersion(version);
            DVADevice::sharedInstance()->updateOperatingSystemVersionProperties();
        }
    } restore{systemVersion};
    ASSERT_FALSE(device->OSIsSupported());

    auto banner = loadableBanner();
    window_->addSubview(banner);
    for (std::size_t load = 1; load <= 2; ++load) {
        banner->loadRequest(nullptr);
        EXPECT_EQ(delegate_->failures.size(), load - 1) << "never inside loadRequest";
        ASSERT_TRUE(waitFor([&] { return delegate_->failures.size() == load; }));
    }
    // A second failure of one load would have been queued with the first.
    auto drained = std::make_shared<bool>(false);
    platform::DispatchQueue::main()->async([drained] { *drained = true; });
    ASSERT_TRUE(waitFor([&] { return *drained; }));
    EXPECT_EQ(delegate_->failures.size(), 2u) << "one failure per load";
    for (const platform::Error& error : delegate_->failures) {
        EXPECT_EQ(error.domain, "com.dovade.ads");
        EXPECT_EQ(error.code, kDVAErrorOSVersionTooLow);
        EXPECT_EQ(error.localizedDescription(), "Request Error: This device's OS is 5.1.1. It is below the minimum of 6.0.");
    }
    EXPECT_TRUE(delegate_->received.empty());
    EXPECT_EQ(loadsStarted_, 0);
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 0u);
}

TEST_F(BannerViewTest, SizeChangesAskForANewAdOnlyWhereTheyShould) {
    struct Case {
        const char* name;
        DVAAdSize from;
        DVAAdSize to;
        bool reloads;
    };
    const Case cases[] = {
        {"fixed to another fixed size", kDVAAdSizeBanner, kDVAAdSizeMediumRectangle, true},
        {"the same size again", kDVAAdSizeBanner, kDVAAdSizeBanner, false},
        {"smart portrait to smart landscape", kDVAAdSizeSmartBannerPortrait, kDVAAdSizeSmartBannerLandscape, true},
        {"a fluid size to a taller fluid size", DVAFluidAdSizeWithCGSize({320, 50}), DVAFluidAdSizeWithCGSize({320, 100}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto banner = loadableBanner(c.from);
        banner->loadRequest(nullptr);
        ASSERT_TRUE(waitFor([&] { return loadsStarted_ >= 1; }));
        const int before = loadsStarted_;
        banner->setAdSize(c.to);
        EXPECT_EQ(loadsStarted_ - before, c.reloads ? 1 : 0);
        EXPECT_TRUE(sameSize(banner->adSize(), c.to)) << DVAStringFromAdSize(banner->adSize());
        banner->slot()->cancelPendingAndFutureActions();
        loadsStarted_ = 0;
    }
}

TEST_F(BannerViewTest, APublishersFrameOfANewSizeBecomesTheAdSize) {
    auto banner = DVABannerView::createWithAdSize(kDVAAdSizeBanner);
    banner->setFrame({5, 6, 320, 50});
    EXPECT_EQ(banner->frame(), platform::Rect(5, 6, 320, 50)) << "the current size is a plain frame";
    EXPECT_TRUE(sameSize(banner->adSize(), kDVAAdSizeBanner));

    banner->setFrame({0, 0, 300, 250});
    EXPECT_TRUE(sameSize(banner->adSize(), kDVAAdSizeMediumRectangle)) << "a fixed constant of that size";
    EXPECT_EQ(banner->frame().size, platform::Size(300, 250));

    banner->setFrame({0, 0, 200, 40});
    EXPECT_TRUE(sameSize(banner->adSize(), DVAAdSize{{200, 40}, DVAAdSizeFlagCustom})) << DVAStringFromAdSize(banner->adSize());
    EXPECT_EQ(banner->frame().size, platform::Size(200, 40));

    banner->setBounds({0, 0, 320, 100});
    EXPECT_TRUE(sameSize(banner->adSize(), kDVAAdSizeLargeBanner));

    // The ad view keeps the banner's bounds until the ad asks for a size of its own.
    banner->layoutIfNeeded();
    EXPECT_EQ(banner->adView()->frame(), banner->bounds());
    banner->adView()->setAdResponseSize({300, 50});
    banner->layoutSubviews();
    EXPECT_EQ(banner->adView()->frame(), platform::Rect(10, 25, 300, 50)) << "centred in the banner";
}

TEST_F(BannerViewTest, AFluidBannerHasNoIntrinsicWidthAndFollowsItsContentWithoutANewRequest) {
    auto banner = loadableBanner(DVAFluidAdSizeWithCGSize({320, 50}));
    EXPECT_EQ(banner->intrinsicContentSize(), platform::Size(platform::kViewNoIntrinsicMetric, 50));
    banner->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return loadsStarted_ == 1; }));
    auto owner = banner->slot()->slotDelegate();
    ASSERT_TRUE(owner);
    owner->slotContentSizeDidChange(banner->slot(), {300, 250});
    ASSERT_EQ(delegate_->sizeChanges.size(), 1u);
    EXPECT_TRUE(sameSize(delegate_->sizeChanges[0], DVAFluidAdSizeWithCGSize({300, 250})));
    EXPECT_EQ(banner->frame().size, platform::Size(300, 250));
    EXPECT_EQ(loadsStarted_, 1);

    // A fixed banner ignores content size reports.
    auto fixed = loadableBanner(kDVAAdSizeBanner);
    fixed->slot()->slotDelegate()->slotContentSizeDidChange(fixed->slot(), {300, 250});
    EXPECT_EQ(delegate_->sizeChanges.size(), 1u);
    EXPECT_EQ(fixed->frame().size, platform::Size(320, 50));
}

TEST_F(BannerViewTest, TheViewHierarchySignalNamesAtMostTheConfiguredNumberOfAncestors) {
    auto banner = DVABannerView::createWithAdSize(kDVAAdSizeBanner);
    // 25 ancestors; the banner is the second child of its direct superview, which clips.
    platform::ViewPtr top = platform::View::create();
    platform::ViewPtr parent = top;
    for (int depth = 1; depth < 25; ++depth) {
        auto child = platform::View::create();
        parent->addSubview(child);
        parent = child;
    }
    parent->addSubview(platform::View::create());
    parent->addSubview(banner);
    parent->setClipsToBounds(true);
    parent->superview()->setHidden(true);
    auto key = banner->slot()->adKeyDelegate();
    ASSERT_TRUE(key);

    struct Case {
        const char* name;
        std::optional<std::int64_t> limit;
        std::size_t parents;
    };
    const Case cases[] = {{"no setting", std::nullopt, 20}, {"a limit of 3", 3, 3}, {"a limit of 0", 0, 0}, {"a negative limit", -2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto defaults = platform::UserDefaults::standard();
        if (c.limit) defaults->setIntegerForKey(*c.limit, kDVAAdKeyParentViewCountKey);
        else defaults->removeObjectForKey(kDVAAdKeyParentViewCountKey);
        key->cacheViewHierarchyInformationForSlot(banner->slot());
        // The read on the banner's queue sees the value cached just before.
        platform::Value information = *key->viewHierarchyInformationForSlot(banner->slot());
        EXPECT_EQ(information["creator_class"].stringValue(), "DVABannerView");
        const platform::Array* parents = information["parents"].asArray();
        ASSERT_TRUE(parents);
        ASSERT_EQ(parents->size(), c.parents);
        if (c.parents >= 2) {
            const platform::Value& first = (*parents)[0];
            EXPECT_EQ(first["type"].stringValue(), parent->className());
            EXPECT_EQ(first["index_of_child"].integerValue(), 1);
            EXPECT_TRUE(first["clips_to_bounds"].isBool() && first["clips_to_bounds"].boolValue());
            EXPECT_FALSE(first["is_hidden"].boolValue());
            EXPECT_TRUE((*parents)[1]["is_hidden"].boolValue());
            EXPECT_EQ((*parents)[1]["index_of_child"].integerValue(), 0);
        }
    }
    // A banner with no superview names no parents.
    banner->removeFromSuperview();
    platform::UserDefaults::standard()->removeObjectForKey(kDVAAdKeyParentViewCountKey);
    key->cacheViewHierarchyInformationForSlot(banner->slot());
    EXPECT_TRUE(banner->viewHierarchyInformation()["parents"].asArray()->empty());
}

TEST_F(BannerViewTest, AfterTheFirstAdOnlyAVisibleBannerInAWindowOfAnActiveAppIsRefreshed) {
    platform::testing::ManualClockScope clock;
    auto banner = loadableBanner();
    auto container = platform::View::create({0, 0, 320, 50});
    container->addSubview(banner);
    const auto& slot = banner->slot();
    auto owner = slot->slotDelegate();
    EXPECT_TRUE(owner->slotShouldReloadCurrentRequest(slot).value_or(false)) << "before the first ad, always";

    // The first ad arrives (as the slot reports it) and shows.
    slot->adLoadDelegate()->slotFinishedLoadingAdContent(slot);
    ASSERT_EQ(delegate_->received.size(), 1u);
    EXPECT_TRUE(banner->hasLoadedAd());
    banner->adView()->setHidden(false);
    EXPECT_FALSE(owner->slotShouldReloadCurrentRequest(slot).value_or(true)) << "not in a window";

    window_->addSubview(container);
    EXPECT_TRUE(owner->slotShouldReloadCurrentRequest(slot).value_or(false));

    // A firing refresh timer inside a hidden container loads nothing and is armed again.
    banner->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return loadsStarted_ == 1; }));
    slot->cancelPendingActions();
    container->setHidden(true);
    slot->setReloadInterval(30);
    slot->scheduleAdReloadTimer();
    const auto firstTimer = slot->reloadTimer();
    ASSERT_TRUE(firstTimer);
    clock.advance(30s);
    // The tick has come once the timer is armed again (a new one).
    ASSERT_TRUE(waitFor([&] { return slot->reloadTimer() && slot->reloadTimer() != firstTimer; }));
    EXPECT_EQ(loadsStarted_, 1);
    EXPECT_TRUE(slot->reloadTimer()->isValid());

    // Shown again, the next tick refreshes.
    container->setHidden(false);
    clock.advance(30s);
    ASSERT_TRUE(waitFor([&] { return loadsStarted_ == 2; }));
    EXPECT_TRUE(banner->hasAutoRefreshed());
    slot->cancelPendingActions();

    // An inactive application without background reloading refreshes nothing.
    auto application = platform::Application::sharedApplication();
    application->launch();
    DVAApplication::sharedInstance()->appDidFinishLaunching();
    application->enterBackground();
    ASSERT_FALSE(DVAApplication::sharedInstance()->active());
    EXPECT_FALSE(owner->slotShouldReloadCurrentRequest(slot).value_or(true));
}

TEST_F(BannerViewTest, AutoLoadStartsOneLoadOnALaterTurn) {
    auto banner = loadableBanner();
    banner->setAutoloadEnabled(true);
    EXPECT_TRUE(banner->isAutoloadEnabled());
    EXPECT_EQ(loadsStarted_, 0) << "not inside the setter";
    banner->setAutoloadEnabled(true);
    ASSERT_TRUE(waitFor([&] { return loadsStarted_ == 1; }));
    platform::testing::spinMain(0.1);
    EXPECT_EQ(loadsStarted_, 1);
    banner->setAutoloadEnabled(false);
    EXPECT_TRUE(banner->slot()->isMakingRequest()) << "turning it off cancels nothing";
}

TEST_F(BannerViewTest, TheSlotsScreenEventsReachThePublisherOnTheMainThread) {
    auto banner = loadableBanner();
    const auto& slot = banner->slot();
    auto events = slot->adEventDelegate();
    ASSERT_TRUE(events);
    events->slotWillPresentScreen(slot);
    events->slotWillDismissScreen(slot);
    EXPECT_EQ(delegate_->screens.size(), 2u) << "at once on the main thread";
    std::thread([&] {
        events->slotDidDismissScreen(slot);
        events->slotWillLeaveApplication(slot);
    }).join();
    ASSERT_TRUE(waitFor([&] { return delegate_->screens.size() == 4; }));
    const std::vector<std::string> expected = {"will present", "will dismiss", "did dismiss", "will leave"};
    EXPECT_EQ(delegate_->screens, expected);
    EXPECT_TRUE(delegate_->onMainThread);

    // The publisher decides about the audio session; without a delegate the answer is yes.
    auto owner = slot->slotDelegate();
    EXPECT_EQ(owner->slotShouldChangeAudioSessionCategoryTo(slot, "refused"), false);
    EXPECT_EQ(owner->slotShouldChangeAudioSessionCategoryTo(slot, "playback"), true);
    banner->setDelegate({});
    EXPECT_EQ(owner->slotShouldChangeAudioSessionCategoryTo(slot, "refused"), true);

    // Its place in the interface, only in a window.
    EXPECT_EQ(owner->frameInInterface(), platform::Rect());
    banner->setFrame({0, 30, 320, 50});
    window_->addSubview(banner);
    EXPECT_EQ(owner->frameInInterface(), platform::Rect(0, 30, 320, 50));
}

TEST_F(BannerViewTest, AlphaIsOpaqueOrHidden) {
    auto banner = DVABannerView::createWithAdSize(kDVAAdSizeBanner);
    banner->setAlpha(0.5);
    EXPECT_DOUBLE_EQ(banner->alpha(), 1.0);
    banner->setAlpha(0);
    EXPECT_DOUBLE_EQ(banner->alpha(), 0.0);
}

TEST_F(BannerViewTest, ABannerInAWindowShowsTheReferenceCreativeAndTellsItsDelegate) {
    auto banner = loadableBanner();
    ASSERT_NO_FATAL_FAILURE(loadInWindowUntilReceived(banner));
    EXPECT_EQ(banner->rootAdView(), banner->adView());
    EXPECT_FALSE(banner->adView()->isHidden());
    EXPECT_FALSE(banner->mediatedAdView()) << "the SDK's own ad is not mediated";
    EXPECT_EQ(banner->adNetworkClassName(), std::optional<std::string>("DVAMAdapterDovadeZiZadAds"));
    auto fetches = server_->hits(adserver::kAdPath);
    ASSERT_EQ(fetches.size(), 1u) << describe(fetches);
    EXPECT_NE(fetches[0].query.find("slotname=unit%2Fbanner"), std::string::npos);
    // The creative's image came from the ad server too.
    EXPECT_TRUE(waitFor([&] { return server_->hitCount(adserver::kCreativeImagePath) >= 1; }));
}

// With the setting that keeps every ad view outside an app window in the
// placeholder window, a banner's ad view still comes into the app's window
// with the banner, and its tap opens the landing page and counts once.
// The control of InterstitialOutOfSightTest's rows under the key: a banner's
// ad view is in the app's window here, so its tap opens with or without the
// rule that only an interstitial's ad view outside an app window opens
// nothing; the rule itself is guarded there and by the native ad test.
TEST_F(BannerViewTest, WithAdViewsKeptInThePlaceholderWindowATapOpensTheLandingPageOnce) {
    struct PlaceholderWindowSetting {
        const char* key = "/dovade/ads/ad_view_placeholder_window";
        PlaceholderWindowSetting() { platform::UserDefaults::standard()->setBoolForKey(true, key); }
        ~PlaceholderWindowSetting() { platform::UserDefaults::standard()->removeObjectForKey(key); }
    } setting;
    auto banner = loadableBanner();
    ASSERT_NO_FATAL_FAILURE(loadInWindowUntilReceived(banner));
    ASSERT_EQ(banner->adView()->window(), window_);
    banner->adView()->setTouched(true);
    evaluateInAdView(banner->adView(), "KestraneBanner.tap()");
    std::shared_ptr<platform::ViewController> browser;
    ASSERT_TRUE(waitFor([&] {
        browser = root_->presentedViewController();
        return browser && browser->className() == "DVABrowserViewController" &&
               browser->view()->isUserInteractionEnabled();
    })) << "no landing page";
    EXPECT_EQ(delegate_->screens, std::vector<std::string>{"will present"});
    EXPECT_EQ(banner->slot()->ad()->statistics()->objectForKeyedSubscript("pcc").integerValue(), 1);
    std::static_pointer_cast<DVAViewController>(browser)->relinquishScreenWithCompletion(nullptr);
    ASSERT_TRUE(waitFor([&] { return delegate_->screens.size() == 3; }));
    EXPECT_EQ(delegate_->screens, (std::vector<std::string>{"will present", "will dismiss", "did dismiss"}));
}

TEST_F(BannerViewTest, AShownBannerWhoseWebProcessIsKilledFailsAndItsNextLoadReceivesAnAd) {
    server_->setScenario(bridgetest::json(R"({"ad": {"refresh_rate": 60}})"));
    auto banner = loadableBanner();
    window_->addSubview(banner);
    banner->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return !delegate_->received.empty() || !delegate_->failures.empty(); }));
    ASSERT_TRUE(delegate_->failures.empty()) << delegate_->failures[0].localizedDescription();
    const auto& slot = banner->slot();
    const std::size_t coreLoads = pageLoads();

    // The banner's page and the SDK core page go with their processes.
    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    ASSERT_TRUE(waitFor([&] { return !delegate_->failures.empty() && pageLoads() > coreLoads; }));
    EXPECT_EQ(delegate_->failures[0].code, kDVAErrorNetworkError);
    EXPECT_EQ(slot->state(), DVASlotState::Failed);
    ASSERT_TRUE(slot->reloadTimer());
    EXPECT_TRUE(slot->reloadTimer()->isValid()) << "the refresh goes on";
    EXPECT_EQ(slot->stoppedCreatives().count(), 0u) << "a killed process is not the creative's doing";

    banner->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return delegate_->received.size() == 2 || delegate_->failures.size() > 1; }));
    EXPECT_EQ(delegate_->failures.size(), 1u) << delegate_->failures.back().localizedDescription();
    EXPECT_EQ(slot->state(), DVASlotState::ValidAd);
}

// Each ad's page has a web process of its own, and so has the SDK core page:
// a creative that loops stops only its own banner, whose page is ended
// within the liveness bound and fails that ad saying why, in the log too,
// while the other banner keeps its page and receives its next ad.
TEST_F(BannerViewTest, ACreativeThatLoopsCostsOnlyItsOwnBannerWhichFailsSayingWhy) {
    // The creative's script asks the ad server for its image and waits for
    // the answer before it loops: once the server has answered, the script
    // holds the page's process.
    server_->setAdUnitScenario(
        "unit/loop",
        bridgetest::json(R"({"ad": {"type": "html", "body": "<p>loop</p><script>var entered = new XMLHttpRequest(); )"
                         R"(entered.open('GET', '/mads/static/creative/image.svg?loop', false); entered.send(); )"
                         R"(for (;;) {}</script>"}})"));
    auto shown = loadableBanner();
    auto loopDelegate = std::make_shared<RecordingBannerDelegate>();
    auto looping = loadableBanner();
    looping->setAdUnitID(std::string("unit/loop"));
    looping->setDelegate(loopDelegate);
    looping->setFrame({0, 60, 320, 50});
    window_->addSubview(shown);
    shown->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return !delegate_->received.empty() || !delegate_->failures.empty(); }));
    ASSERT_TRUE(delegate_->failures.empty()) << delegate_->failures[0].localizedDescription();

    // The SDK core page has a process of its own too.
    const auto& corePage = DVASDKCoreController::sharedInstance()->activeSDKCoreWebView()->adView()->webView()->webView();
    EXPECT_TRUE(corePage->runsInOwnProcess());
    const auto& adPage = shown->slot()->adView()->webView()->webView();
    ASSERT_TRUE(waitFor([&] { return corePage->webProcessUsage() && adPage->webProcessUsage(); }));
    EXPECT_NE(corePage->webProcessUsage()->processIdentifier, adPage->webProcessUsage()->processIdentifier);
    EXPECT_EQ(corePage->webProcessUsage()->viewsSharingProcess, 1u);

    captureLog();
    window_->addSubview(looping);
    looping->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return server_->hitCount(adserver::kCreativeImagePath, "loop") > 0; }));
    // While it loops, the other area's next ad is asked for through the SDK
    // core page and shown.
    shown->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return delegate_->received.size() == 2 || !delegate_->failures.empty(); }));
    EXPECT_TRUE(delegate_->failures.empty()) << delegate_->failures[0].localizedDescription();
    // The looping page is ended and its ad fails, saying why.
    ASSERT_TRUE(waitFor([&] { return !loopDelegate->failures.empty(); }));
    EXPECT_TRUE(loopDelegate->received.empty());
    EXPECT_EQ(loopDelegate->failures[0].code, kDVAErrorNetworkError);
    const std::string why = loopDelegate->failures[0].localizedDescription();
    EXPECT_NE(why.find("the web process stopped answering"), std::string::npos) << why;
    const std::string logged = loggedText();
    EXPECT_NE(logged.find("The ad of ad unit unit/loop"), std::string::npos) << logged;
    EXPECT_NE(logged.find("stopped answering"), std::string::npos) << logged;
    EXPECT_TRUE(delegate_->failures.empty()) << "the other banner's page goes on";
    EXPECT_EQ(looping->slot()->stoppedCreatives().count(), 1u) << "a creative that had to be stopped is remembered";

    // The looping area's next ad is received, in a fresh process.
    server_->setAdUnitScenario("unit/loop", bridgetest::json("{}"));
    looping->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return loopDelegate->received.size() == 1; }));
    EXPECT_EQ(DVASDKCoreController::sharedInstance()->activeSDKCoreWebView()->state(), DVASDKCoreWebViewStateLoaded);
}

TEST_F(BannerViewTest, AMediumRectangleAsksForItsSizeAndShowsACreativeThatFillsIt) {
    auto banner = loadableBanner(kDVAAdSizeMediumRectangle);
    window_->addSubview(banner);
    banner->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return !delegate_->received.empty() || !delegate_->failures.empty(); }));
    ASSERT_TRUE(delegate_->failures.empty()) << delegate_->failures[0].localizedDescription();
    auto fetches = server_->hits(adserver::kAdPath);
    ASSERT_EQ(fetches.size(), 1u) << describe(fetches);
    EXPECT_NE(fetches[0].query.find("sz=300x250"), std::string::npos) << fetches[0].query;
    ASSERT_TRUE(waitFor([&] { return server_->hitCount(adserver::kCreativeImagePath) >= 1; }));
    // The creative's colours reach every corner of the banner: it is laid out for its size.
    auto picture = banner->snapshotImage(1.0);
    ASSERT_TRUE(picture);
    for (const auto& [x, y] : {std::pair{4, 4}, {295, 4}, {4, 245}, {295, 245}, {150, 240}}) {
        auto color = picture->pixelColor(x, y);
        EXPECT_GT(color->alpha(), 0.9) << x << "," << y;
        EXPECT_FALSE(color->red() > 0.95 && color->green() > 0.95 && color->blue() > 0.95) << x << "," << y;
    }
}

// While the next ad is asked for and fetched, the shown page's own
// navigation fails: that failure belongs to the page being replaced, not to
// the new load. The SDK core page's reply with the ad URL and the ad itself
// are held until the failure has reached the SDK. The page reads its
// scenario as it loads: it is set before.
TEST_F(BannerViewTest, TheShownPagesFailedNavigationDoesNotFailTheNextAdsLoad) {
    // The page holds every reply with an ad URL; the server holds the ad while "release" does not list it.
    auto holdAd = [&](bool hold) {
        server_->setScenario(bridgetest::json(std::string(R"({"reply_hold": {"ZORO_getAd": "reply"}, "ad": {"hold": "ad"})") +
                                              (hold ? "}" : R"(, "release": ["ad"]})")));
    };
    auto received = [&] { return !delegate_->received.empty() || !delegate_->failures.empty(); };
    holdAd(false);
    auto banner = loadableBanner();
    window_->addSubview(banner);
    banner->loadRequest(nullptr);
    ASSERT_TRUE(releaseHeldReplies("reply"));
    ASSERT_TRUE(waitFor(received));
    ASSERT_TRUE(delegate_->failures.empty()) << delegate_->failures[0].localizedDescription();
    const auto& slot = banner->slot();
    int closedPort;
    {
        platform::testing::LoopbackServer gone;
        closedPort = gone.port();
    }
    for (const DVASlotState state : {DVASlotState::AdURLRequested, DVASlotState::Fetching}) {
        SCOPED_TRACE(static_cast<int>(state));
        // Each round's own address: the engine's last failure names it.
        const std::string target =
            "127.0.0.1:" + std::to_string(closedPort) + "/next-" + std::to_string(static_cast<int>(state));
        const bool fetching = state == DVASlotState::Fetching;
        holdAd(fetching);
        delegate_->received.clear();
        banner->loadRequest(nullptr);
        if (fetching) {
            ASSERT_TRUE(releaseHeldReplies("reply"));
        }
        ASSERT_TRUE(waitFor([&] { return slot->state() == state; }));
        const std::string before = bridgetest::evaluateInAdView(banner->adView(), "location.href");
        bridgetest::evaluateInAdView(banner->adView(), "location.href = 'https://" + target + "'");
        // The engine has failed the navigation and its report has reached the SDK.
        const auto core = banner->adView()->webView()->webView()->core();
        ASSERT_TRUE(waitFor([&] {
            return core->lastEngineFailure().find(target) != std::string::npos &&
                   !platform::WebEngine::shared().holdsDeliveries();
        })) << core->loadStateDescription();
        EXPECT_EQ(slot->state(), state);
        if (fetching) {
            holdAd(false);
        } else {
            ASSERT_TRUE(releaseHeldReplies("reply"));
        }
        ASSERT_TRUE(waitFor(received));
        EXPECT_TRUE(delegate_->failures.empty()) << delegate_->failures[0].localizedDescription();
        EXPECT_EQ(slot->state(), DVASlotState::ValidAd);
        EXPECT_NE(bridgetest::evaluateInAdView(banner->adView(), "location.href"), before) << "the next ad is shown";
    }
}

TEST_F(BannerViewTest, ABannerThatGoesAwayMidLoadTakesItsSlotAndHearsNothingMore) {
    std::weak_ptr<DVASlot> slot;
    {
        auto banner = loadableBanner();
        slot = banner->slot();
        banner->loadRequest(nullptr);
        ASSERT_TRUE(waitFor([&] { return loadsStarted_ == 1; }));
    }
    EXPECT_TRUE(slot.expired());
    platform::testing::spinMain(0.2);
    EXPECT_TRUE(delegate_->received.empty());
    EXPECT_TRUE(delegate_->failures.empty());
}

} // namespace

namespace {

TEST_F(BannerViewTest, TheVideoControllerFollowsTheShownAdAndLetsGoOfItAfterAFailure) {
    auto banner = loadableBanner();
    auto controller = banner->videoController();
    ASSERT_TRUE(controller);
    EXPECT_FALSE(controller->internalVideoController());
    window_->addSubview(banner);
    banner->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return !delegate_->received.empty() || !delegate_->failures.empty(); }));
    ASSERT_TRUE(delegate_->failures.empty()) << delegate_->failures[0].localizedDescription();
    EXPECT_EQ(banner->videoController(), controller) << "never replaced";
    auto pageController = banner->adView()->videoController();
    EXPECT_EQ(controller->internalVideoController(), pageController);
    EXPECT_EQ(pageController->delegate(), controller);
    // The page's reports reach the publisher's controller.
    EXPECT_FALSE(controller->hasVideoContent());
    pageController->setHasVideoContent(true);
    pageController->setAspectRatio(1.5);
    EXPECT_TRUE(controller->hasVideoContent());
    EXPECT_DOUBLE_EQ(controller->aspectRatio(), 1.5);

    // A banner shown inside another banner: the outer controller forwards to the inner one's.
    auto outer = loadableBanner();
    outer->setRootAdView(banner);
    outer->resetVideoController();
    EXPECT_EQ(outer->videoController()->internalVideoController(), controller);
    EXPECT_TRUE(outer->videoController()->hasVideoContent());

    // A failed load leaves the publisher's controller without video.
    banner->setRootViewController(nullptr);
    banner->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return !delegate_->failures.empty(); }));
    EXPECT_FALSE(controller->internalVideoController());
    EXPECT_FALSE(controller->hasVideoContent());
    EXPECT_EQ(pageController->delegate(), nullptr);
}

// ---- Ad options, the rendered ad and exposure reporting ----

TEST_F(BannerViewTest, TheAdOptionsTravelWithEveryRequestAndApplyToTheShownAdsVideo) {
    ensureActiveApplication();
    auto banner = loadableBanner();
    window_->addSubview(banner);
    // The "options" of one finished load.
    auto optionsSent = [&](const DVARequestPtr& request) {
        const std::size_t outcomes = delegate_->received.size() + delegate_->failures.size();
        banner->loadRequest(request);
        EXPECT_TRUE(waitFor([&] { return delegate_->received.size() + delegate_->failures.size() > outcomes; }));
        const auto& loading = banner->slot()->loadingRequest();
        return loading ? loading->threadSafeParameters().get("options") : platform::Value("no request");
    };
    EXPECT_TRUE(optionsSent(DVARequest::request()).isNull()) << "no options, no parameters";
    auto muted = DVAVideoOptions::create();
    muted->setStartMuted(true);
    banner->setAdOptions({muted});
    auto request = DVARequest::request();
    EXPECT_EQ(optionsSent(request), bridgetest::json(R"({"video":{"startMuted":"1"}})"));
    EXPECT_FALSE(request->adConfigurationParameters()) << "the publisher's request is left as it was";
    if (delegate_->failures.empty()) {
        EXPECT_TRUE(banner->adView()->videoController()->startMuted()) << "the shown ad's video starts muted";
        EXPECT_TRUE(banner->videoController()->startMuted());
    }
    banner->setAdOptions({DVAVideoOptions::create()});
    EXPECT_EQ(optionsSent(DVARequest::request()), bridgetest::json(R"({"video":{"startMuted":"0"}})"))
        << "new options replace the earlier ones";
}

TEST_F(BannerViewTest, AReceivedAdIsPicturedForTheSafeBrowsingReportOfItsOwnAdView) {
    auto banner = loadableBanner();
    window_->addSubview(banner);
    const auto& slot = banner->slot();
    // An ad whose safe-browsing settings ask for a picture of the rendered ad.
    auto showAd = [&](const std::shared_ptr<DVAAdView>& adView) {
        auto ad = DVAAd::create();
        const std::string base = server_->baseURL() + "/page";
        ad->setAdURL(platform::URL::create(base));
        ad->setAdBaseURL(platform::URL::create(base));
        ad->setAdHTML("<html><body style=\"margin:0;background:#3366cc\">ad</body></html>");
        ad->setSafeBrowsingReporter(DVASafeBrowsingReporter::createWithDictionary(
            {{"click_string", "c"}, {"report_url", server_->baseURL() + "/sb"}, {"rendered_ad_enabled", true}}));
        adView->setAd(ad);
        std::shared_ptr<DVAAdViewResourceCollection> collection;
        EXPECT_TRUE(waitFor([&] {
            collection = DVAAdURLStash::sharedInstance()->collectionForAdViewKey(adView);
            return collection != nullptr;
        }));
        return collection;
    };
    auto collection = showAd(banner->adView());
    ASSERT_TRUE(collection);
    slot->adLoadDelegate()->slotFinishedLoadingAdContent(slot);
    ASSERT_TRUE(waitFor([&] { return collection->dictionaryRepresentation().contains("rendered_ad"); }));
    EXPECT_EQ(collection->dictionaryRepresentation().get("rendered_ad")["mime_type"].stringValue(), "image/png");

    // While another view is shown in the banner (a mediated ad), the slot's ad view is not pictured.
    auto other = loadableBanner();
    window_->addSubview(other);
    auto otherCollection = showAd(other->adView());
    ASSERT_TRUE(otherCollection);
    other->setRootAdView(platform::View::create({0, 0, 320, 50}));
    other->slot()->adLoadDelegate()->slotFinishedLoadingAdContent(other->slot());
    ASSERT_EQ(delegate_->received.size(), 2u);
    platform::testing::spinMain(0.2);
    EXPECT_FALSE(otherCollection->dictionaryRepresentation().contains("rendered_ad"));
}

class BannerExposureTest : public BannerViewTest {
protected:
    void SetUp() override {
        BannerViewTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ensureActiveApplication();
        if (HasFatalFailure()) return;
        framework_ = analyticstest::analyticsFramework();
        enableAnalytics(true);
    }
    void TearDown() override {
        enableAnalytics(false);
        analyticstest::removeFramework();
        BannerViewTest::TearDown();
    }
    static void enableAnalytics(bool enabled) {
        platform::UserDefaults::standard()->setBoolForKey(enabled, kDVAAnalyticsEnabledKey);
    }
    // One sample of the banner's current monitor, as its timer would take it.
    static void sample(const std::shared_ptr<DVABannerView>& banner) {
        ASSERT_TRUE(banner->adExposureMonitor());
        banner->adExposureMonitor()->viewMonitor()->sample();
    }

    std::shared_ptr<analyticstest::FakeAnalyticsFramework> framework_;
};

TEST_F(BannerExposureTest, TheBannersAdUnitIsReportedExposedWhileTheBannerIsOnScreen) {
    auto banner = loadableBanner();
    window_->addSubview(banner);
    ASSERT_TRUE(banner->adExposureMonitor());
    EXPECT_EQ(banner->adExposureMonitor()->adUnitID(), "unit/banner");
    EXPECT_TRUE(banner->adExposureMonitor()->viewMonitor()->isMonitoring()) << "sampling starts with the ad unit";
    sample(banner);
    sample(banner);
    banner->setHidden(true);
    sample(banner);
    banner->setHidden(false);
    sample(banner);
    EXPECT_EQ(framework_->exposures,
              (std::vector<std::string>{"begin unit/banner", "end unit/banner", "begin unit/banner"}));

    // A new ad unit ends the open exposure and watches the new unit.
    framework_->exposures.clear();
    banner->setAdUnitID(std::string("unit/next"));
    EXPECT_EQ(banner->adExposureMonitor()->adUnitID(), "unit/next");
    sample(banner);
    EXPECT_EQ(framework_->exposures, (std::vector<std::string>{"end unit/banner", "begin unit/next"}));

    // A banner that goes away ends its open exposure.
    framework_->exposures.clear();
    banner->removeFromSuperview();
    banner.reset();
    EXPECT_EQ(framework_->exposures, (std::vector<std::string>{"end unit/next"}));
}

TEST_F(BannerExposureTest, NoMonitorWithoutTheBridgeOrAnAdUnitAndAMediatedBannerKeepsItsOwn) {
    auto plain = DVABannerView::createWithAdSize(kDVAAdSizeBanner);
    EXPECT_FALSE(plain->adExposureMonitor()) << "no ad unit yet";
    plain->setAdUnitID(std::nullopt);
    EXPECT_FALSE(plain->adExposureMonitor());

    enableAnalytics(false);
    auto dark = loadableBanner();
    EXPECT_FALSE(dark->adExposureMonitor()) << "the analytics bridge is off";
    enableAnalytics(true);

    auto mediated = loadableBanner();
    auto first = mediated->adExposureMonitor();
    ASSERT_TRUE(first);
    mediated->setMediated();
    mediated->setAdUnitID(std::string("unit/mediated"));
    EXPECT_EQ(mediated->adExposureMonitor(), first);
    EXPECT_TRUE(first->viewMonitor()->isMonitoring());
    auto fresh = DVABannerView::createWithAdSize(kDVAAdSizeBanner);
    fresh->setMediated();
    fresh->setAdUnitID(std::string("unit/mediated"));
    EXPECT_FALSE(fresh->adExposureMonitor());
}

} // namespace

// A fluid banner keeps the size its response names however large it is: the
// ad is shown and its page keeps running at the largest size the display and
// the web process back.
TEST_F(BannerViewTest, AFluidBannerShowsAnAdWhoseResponseSizeIsBeyondTheDisplay) {
    struct Case {
        const char* size;
        platform::Size adViewSize;
        const char* pageSize;
    };
    const Case cases[] = {
        {"100000x50", platform::Size(100000, 50), "32767x50"},
        {"30000x30000", platform::Size(30000, 30000), "4096x4096"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        delegate_->received.clear();
        server_->setScenario(platform::Value(platform::Dictionary{
            {"ad", platform::Dictionary{{"headers", platform::Dictionary{{"x-zoro-ad-size", c.size}}}}}}));
        auto banner = loadableBanner(kDVAAdSizeFluid);
        banner->setFrame(platform::Rect(0, 0, 320, 50));
        ASSERT_NO_FATAL_FAILURE(loadInWindowUntilReceived(banner));
        EXPECT_EQ(banner->adView()->frame().size, c.adViewSize);
        auto webView = std::dynamic_pointer_cast<DVAUIKitWebView>(banner->adView()->webView());
        ASSERT_TRUE(webView);
        // The web view takes the ad view's size a moment after a fluid ad view's layout.
        auto pageSize = [&] {
            return webView->platformWebView()->stringByEvaluatingJavaScriptFromString("innerWidth + 'x' + innerHeight");
        };
        EXPECT_TRUE(waitFor([&] { return pageSize() == c.pageSize; })) << pageSize();
        banner->removeFromSuperview();
    }
}

// An MRAID creative from the reference servers, end to end in a banner slot:
// the page's "mraid.js" runs the SDK's MRAID script, reports its load, and
// hears screen info twice, the features and readiness; position events go
// out on change only and the screen info follows rotations (one observation
// however often the page reports its load); "resize" is checked, moved on
// screen and closed after a rotation that breaks it; bad resize values and
// refused actions come back as MRAID errors; expand and close; orientation
// properties of the expanded ad; a banner whose response turned scrolling
// off scrolls again once expanded.
#include "AdPageTestSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "sdk/ad/DVAAutoClickProtection.h"
#include "sdk/render/DVAExpandedAdAppViewController.h"
#include "sdk/render/DVAMRAIDInterceptor.h"
#include "sdk/render/DVAMRAIDResizeOverlayPresenter.h"
#include "sdk/render/DVAOpener.h"
#include "sdk/render/DVASupplementalAdAppViewController.h"
#include "sdk/render/DVAURLProtocol.h"
#include "sdk/render/DVAViewMonitor.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVAAdSize.h"
#include "sdk/values/DVAAdType.h"
#include "sdk/web/DVAWebKitWebView.h"

#include <gtest/gtest.h>

namespace {

using adpagetest::AdPageTest;

// The banner's owner: where the ad sits in the interface.
struct MRAIDOwner : DVASlotDelegate {
    std::optional<platform::Rect> frameInInterface() override { return frame; }
    platform::Rect frame{0, 100, 320, 50};
};

class MRAIDCreativeTest : public AdPageTest {
protected:
    void SetUp() override {
        AdPageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        server_->setScenario(bridgetest::json(scenario));
        DVARegisterURLProtocol();
        if (webKitFlavour)
            platform::UserDefaults::standard()->setObjectForKey(std::string(kDVAWebViewClassKeyWebKit), "/dovade/ads/wv_class");
        DVASlot::setMRAIDEventObserverForTesting([this](const std::string& name, const platform::Dictionary& p) {
            if (sent.empty()) impressionBeforeLoad = slot && slot->viewHasMadeImpression();
            sent.emplace_back(name, p);
        });
        slot = DVASlot::create({0, 0, 320, 50});
        slot->setAdUnitID(std::string("unit/mraid"));
        slot->setAdType(DVAAdType::bannerAdTypeForSize(kDVAAdSizeBanner));
        slot->setSlotDelegate(owner);
        adView = slot->adView();
        adView->setFrame(owner->frame);
        root_->view()->addSubview(adView);
        slot->loadRequest(nullptr);
        ASSERT_TRUE(waitFor([&] { return count("onReadyEventReceived") == 1 && log().find("ready") != std::string::npos; }))
            << "state " << static_cast<int>(slot->state()) << ", creative's log " << log() << ", MRAID script "
            << server_->hitCount(kDVAMRAIDBannerPath);
        // Viewability starts once the ad has both made its impression and reported its load; its first sample
        // tells the page where the ad is.
        ASSERT_TRUE(waitFor([&] { return slot->viewHasMadeImpression() && count("onDefaultPositionReceived") == 1; }));
        screenInfosAtLoad = count("onScreenInfoChanged");
    }
    void TearDown() override {
        // A full-screen ad the test left up (expanded or resized, a web app
        // over it) closes with it: each holds itself while on screen, and
        // their span would keep the app's idle timer off for later tests.
        if (slot && slot->intermission()) {
            platform::ViewControllerPtr top = root_;
            while (top->presentedViewController()) top = top->presentedViewController();
            if (auto shown = std::dynamic_pointer_cast<DVAViewController>(top)) shown->relinquishScreenWithCompletion(nullptr);
            if (auto ad = std::dynamic_pointer_cast<DVAViewController>(adView->viewController()))
                ad->relinquishScreenWithCompletion(nullptr);
            EXPECT_TRUE(waitFor([&] { return slot->intermission() == nullptr; }));
        }
        DVASlot::setMRAIDEventObserverForTesting({});
        platform::Application::sharedApplication()->setStatusBarHidden(statusBarWasHidden);
        platform::Application::sharedApplication()->rotateToInterfaceOrientation(platform::InterfaceOrientation::Portrait,
                                                                                false);
        if (slot) slot->cancelPendingAndFutureActions();
        AdPageTest::TearDown();
    }

    // The page's value of the expression, in either web view flavour.
    std::string page(const std::string& expression) const {
        if (auto webKit = std::dynamic_pointer_cast<DVAWebKitWebView>(adView->webView())) {
            auto result = std::make_shared<std::optional<std::string>>();
            webKit->platformWebView()->evaluateJavaScriptCompletionHandler(
                "String(" + expression + ")", [result](platform::Value value, std::optional<platform::Error>) {
                    *result = value.stringValue();
                });
            platform::testing::runMainUntil([&] { return result->has_value(); });
            return result->value_or("");
        }
        return evaluate(adView, "String(" + expression + ")");
    }
    // What the creative heard, as JSON.
    std::string log() const { return page("JSON.stringify(window.KestraneMRAIDAd && window.KestraneMRAIDAd.log)"); }
    // The page's events in order, without the slot's "volume" event (tested with the slot's audio part).
    std::string eventNames() const {
        return page("JSON.stringify(window.kestraneMRAIDEvents.map(function(e) { return e.name; }).filter("
                    "function(n) { return n !== 'volume'; }))");
    }
    // The page's events of those names only, in order (viewability samples may come between any two).
    std::string eventNamesAmong(const std::string& namesJSON) const {
        return page("JSON.stringify(window.kestraneMRAIDEvents.map(function(e) { return e.name; }).filter("
                    "function(n) { return " + namesJSON + ".indexOf(n) >= 0; }))");
    }
    bool pageLogHas(const std::string& entry) {
        return waitFor([&] { return log().find(entry) != std::string::npos; });
    }
    long count(const std::string& name) const {
        return std::count_if(sent.begin(), sent.end(), [&](const auto& e) { return e.first == name; });
    }
    const platform::Dictionary& last(const std::string& name) const {
        static const platform::Dictionary none;
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->first == name) return it->second;
        return none;
    }
    std::shared_ptr<DVAOpener> opener() const { return slot->adViewDelegate()->opener(); }

    std::string scenario = R"({"ad": {"type": "mraid", "size": "320x50"}})";
    bool webKitFlavour = false;
    bool impressionBeforeLoad = false;  // the ad had made its impression when the page reported its load
    long screenInfosAtLoad = 0;
    // On load: screen info twice, features, ready, heard at once; the slot handles the ad's MRAID events.
    // The first viewability sample (at the load when the impression came first, else at the impression) adds
    // a screen info (the usable area was reset) and the position events, which wait in the ad view's SDK
    // event queue: the page hears them after ready either way.
    void expectLoadSequence() {
        ASSERT_TRUE(waitFor([&] { return eventNames().find("onDefaultPositionReceived") != std::string::npos; }));
        const std::string load = R"("onScreenInfoChanged","onScreenInfoChanged","onDeviceFeaturesReceived",)"
                                 R"("onReadyEventReceived")";
        const std::string position = R"("onSizeChanged","onDefaultPositionReceived")";
        EXPECT_EQ(eventNames(), impressionBeforeLoad ? "[\"onScreenInfoChanged\"," + load + "," + position + "]"
                                                     : "[" + load + ",\"onScreenInfoChanged\"," + position + "]");
        EXPECT_EQ(slot->ad()->MRAIDEventHandler().get(), static_cast<DVAMRAIDEventHandling*>(slot.get()));
        EXPECT_TRUE(slot->isListeningToDeviceOrientationChangeEvent());
        const auto& screen = last("onScreenInfoChanged");
        EXPECT_EQ(screen.get("width").doubleValue(), 320);
        EXPECT_EQ(screen.get("height").doubleValue(), 568);
        EXPECT_EQ(screen.get("maxSizeHeight").doubleValue(), platform::Screen::mainScreen()->applicationFrame().height());
        EXPECT_EQ(screen.get("isOrientationLandscape").integerValue(), 0);
        EXPECT_EQ(screen.find("forcedOrientation"), nullptr);
        EXPECT_EQ(page("mraid.getState()"), "default");
        EXPECT_EQ(page("JSON.stringify(mraid.getScreenSize())"), R"({"width":320,"height":568})");
        EXPECT_EQ(page("[mraid.supports('inlineVideo'), mraid.supports('calendar'), mraid.supports('storePicture')]"),
                  "true,false,false");
        EXPECT_EQ(page("mraid.getPlacementType()"), "inline");
    }

    std::shared_ptr<MRAIDOwner> owner = std::make_shared<MRAIDOwner>();
    const bool statusBarWasHidden = platform::Application::sharedApplication()->isStatusBarHidden();
    DVASlotPtr slot;
    std::shared_ptr<DVAAdView> adView;
    std::vector<std::pair<std::string, platform::Dictionary>> sent;
};

// The same in the WebKit flavour, whose page scripts point the tag at the SDK's script.
class MRAIDCreativeWebKitTest : public MRAIDCreativeTest {
protected:
    void SetUp() override {
        webKitFlavour = true;
        MRAIDCreativeTest::SetUp();
    }
};

// A banner whose response turned scrolling off.
class MRAIDCreativeUnscrollableTest : public MRAIDCreativeTest {
protected:
    void SetUp() override {
        scenario = R"({"ad": {"type": "mraid", "size": "320x50",
                              "headers": {"x-zoro-disable-activation-and-scroll": "1"}}})";
        MRAIDCreativeTest::SetUp();
    }
    // The page's scrolling once its body asks to scroll: "hidden" while the web view's scrolling is off.
    std::string overflow() const {
        return page("(document.body.style.overflow = 'auto', getComputedStyle(document.body).overflow)");
    }
};

TEST_F(MRAIDCreativeTest, OnLoadThePageHearsScreenInfoTwiceThenFeaturesThenReady) { expectLoadSequence(); }

TEST_F(MRAIDCreativeWebKitTest, OnLoadThePageHearsScreenInfoTwiceThenFeaturesThenReady) {
    ASSERT_TRUE(std::dynamic_pointer_cast<DVAWebKitWebView>(adView->webView()));
    expectLoadSequence();
}

TEST_F(MRAIDCreativeTest, PositionEventsGoOutOnChangeOnlyAndScreenInfoFollowsTheInterface) {
    // The load's viewability sample told the page where the ad is, once; the same place again tells nothing.
    EXPECT_EQ(count("onSizeChanged"), 1);
    EXPECT_EQ(count("onDefaultPositionReceived"), 1);
    const double top = platform::Screen::mainScreen()->applicationFrame().minY();
    EXPECT_EQ(last("onSizeChanged").get("y").doubleValue(), 100 - top);
    EXPECT_EQ(last("onDefaultPositionReceived").get("y").doubleValue(), 100 - top);
    ASSERT_TRUE(waitFor([&] { return page("mraid.getCurrentPosition().y") == std::to_string(int(100 - top)); }));
    sent.clear();
    slot->updatePositionFromView(adView);
    slot->updatePositionFromView(adView);
    EXPECT_TRUE(sent.empty());

    // The ad moves: only the web view's frame changed.
    adView->setFrame({0, 150, 320, 50});
    slot->updatePositionFromView(adView);
    slot->updatePositionFromView(adView);
    EXPECT_EQ(count("onSizeChanged"), 1);
    EXPECT_EQ(count("onDefaultPositionReceived"), 0);
    EXPECT_EQ(last("onSizeChanged").get("y").doubleValue(), 150 - top);

    // A rotation tells the page at once.
    sent.clear();
    ASSERT_TRUE(platform::Application::sharedApplication()->rotateToInterfaceOrientation(
        platform::InterfaceOrientation::LandscapeRight, false));
    ASSERT_EQ(count("onScreenInfoChanged"), 1);
    EXPECT_EQ(last("onScreenInfoChanged").get("isOrientationLandscape").integerValue(), 1);
    EXPECT_EQ(last("onScreenInfoChanged").get("width").doubleValue(), 568);

    // The usable area changes without a rotation: the screen info comes before the new size.
    sent.clear();
    platform::Application::sharedApplication()->setStatusBarHidden(
        !platform::Application::sharedApplication()->isStatusBarHidden());
    slot->updatePositionFromView(adView);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].first, "onScreenInfoChanged");
    EXPECT_EQ(sent[1].first, "onSizeChanged");
    EXPECT_EQ(sent[2].first, "onDefaultPositionReceived");
}

TEST_F(MRAIDCreativeTest, ARepeatedLoadReportObservesTheOrientationOnce) {
    auto rotations = [&] {
        sent.clear();
        auto app = platform::Application::sharedApplication();
        app->rotateToInterfaceOrientation(platform::InterfaceOrientation::LandscapeLeft, false);
        app->rotateToInterfaceOrientation(platform::InterfaceOrientation::Portrait, false);
        return count("onScreenInfoChanged");
    };
    page("(location.href = 'zmsg://ad/mraidLoaded', 1)");
    ASSERT_TRUE(waitFor([&] { return count("onReadyEventReceived") == 2; }));
    EXPECT_EQ(rotations(), 2);
    // The slot lets go of the ad (its request state is reset): the page hears no more of the orientation.
    slot->resetRequestState();
    EXPECT_FALSE(slot->isListeningToDeviceOrientationChangeEvent());
    EXPECT_EQ(rotations(), 0);
    // "mraidLoaded" from another ad view (an expanded page) is not the slot's ad.
    auto other = DVAAdView::create({0, 0, 320, 50});
    auto handlers = slot->adViewDelegate()->ZMSGHandlers();
    auto notification = DVANotification::createWithNotificationURL(platform::URL::create("zmsg://ad/mraidLoaded"));
    for (const auto& handler : handlers)
        if (handler->handleNotificationAdView(notification, other)) break;
    EXPECT_FALSE(slot->isListeningToDeviceOrientationChangeEvent());
}

TEST_F(MRAIDCreativeTest, ResizeIsCheckedMovedOnScreenAndClosedByARotationThatBreaksIt) {
    // Sticking out to the right: moved on screen.
    page("KestraneMRAIDAd.resize({width: 300, height: 250, offsetX: 60, offsetY: -100, "
         "customClosePosition: 'top-left', allowOffscreen: false})");
    ASSERT_TRUE(pageLogHas("stateChange:resized")) << log();
    ASSERT_TRUE(pageLogHas("sizeChange:300x250")) << log();
    auto controller = std::dynamic_pointer_cast<DVAExpandedAdAppViewController>(adView->viewController());
    ASSERT_TRUE(controller);
    auto presenter = std::dynamic_pointer_cast<DVAMRAIDResizeOverlayPresenter>(controller->presenter());
    ASSERT_TRUE(presenter);
    EXPECT_EQ(controller->customClosePosition(), DVAMRAIDClosePositionTopLeft);
    EXPECT_EQ(adView->superview(), controller->view());
    const platform::Rect onScreen = controller->view()->convertRectToView(controller->view()->bounds(), nullptr);
    EXPECT_EQ(onScreen.maxX(), 320);
    EXPECT_EQ(onScreen.size, (platform::Size{300, 250}));

    // Too tall for landscape: the rotation closes it with an error, back to the default state.
    page("KestraneMRAIDAd.resize({width: 200, height: 400, offsetX: 0, offsetY: -100, "
         "customClosePosition: 'top-right', allowOffscreen: false})");
    ASSERT_TRUE(pageLogHas("sizeChange:200x400")) << log();
    ASSERT_TRUE(platform::Application::sharedApplication()->rotateToInterfaceOrientation(
        platform::InterfaceOrientation::LandscapeRight, false));
    ASSERT_TRUE(pageLogHas("error:resize:Resize properties became invalid after device rotation.")) << log();
    ASSERT_TRUE(pageLogHas("stateChange:default")) << log();
    ASSERT_TRUE(waitFor([&] { return adView->superview() == root_->view(); }));
    EXPECT_EQ(adView->frame(), owner->frame);
}

// A resized ad slides in over the app (no modal presentation). Closed before
// it is in place, by its page or by the return to the foreground, it still
// ends back in its banner in the default state: the page does not hear
// "resized" after "default". The slide-in and the fade-out run on a manual
// clock, so the close always comes first.
TEST_F(MRAIDCreativeTest, AResizedAdClosedWhileItSlidesInEndsInTheDefaultState) {
    const struct {
        const char* name;
        std::function<void()> close;
    } closes[] = {
        {"by its page", [&] { page("KestraneMRAIDAd.close()"); }},
        {"by the return to the foreground", [] {
             auto application = platform::Application::sharedApplication();
             if (!application->hasLaunched()) application->launch();
             application->enterBackground();
             application->enterForeground();
         }},
    };
    for (const auto& c : closes) {
        SCOPED_TRACE(c.name);
        platform::testing::ManualClockScope clock;
        page("(window.KestraneMRAIDAd.log.length = 0, 1)");
        page("KestraneMRAIDAd.resize({width: 300, height: 250, offsetX: 0, offsetY: -100, "
             "customClosePosition: 'top-right', allowOffscreen: false})");
        std::shared_ptr<DVAExpandedAdAppViewController> controller;
        ASSERT_TRUE(waitFor([&] {
            controller = std::dynamic_pointer_cast<DVAExpandedAdAppViewController>(adView->viewController());
            return controller && adView->superview() == controller->view();
        })) << log();
        c.close();
        ASSERT_TRUE(clock.settle([&] {
            return adView->superview() == root_->view() && !controller->isRetainingItself() &&
                   log().find("stateChange:default") != std::string::npos;
        })) << log();
        ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(platform::Seconds(1.0)));  // beyond the slide-in
        const std::string heard = log();
        EXPECT_EQ(heard.find("stateChange:", heard.find("stateChange:default") + 1), std::string::npos) << heard;
        EXPECT_EQ(page("mraid.getState()"), "default");
        EXPECT_EQ(adView->frame(), owner->frame);
        EXPECT_FALSE(slot->intermission()) << "the full-screen span is over";
    }
}

// A web app the resized ad opens covers it without returning it to its
// default state: the page is not told "default" under the new screen.
TEST_F(MRAIDCreativeTest, AWebAppOpenedFromAResizedAdLeavesItResized) {
    page("KestraneMRAIDAd.resize({width: 300, height: 250, offsetX: 0, offsetY: -100, "
         "customClosePosition: 'top-right', allowOffscreen: false})");
    ASSERT_TRUE(pageLogHas("stateChange:resized")) << log();
    auto controller = std::dynamic_pointer_cast<DVAExpandedAdAppViewController>(adView->viewController());
    ASSERT_TRUE(controller);
    auto presenter = std::dynamic_pointer_cast<DVAMRAIDResizeOverlayPresenter>(controller->presenter());
    ASSERT_TRUE(presenter);
    EXPECT_TRUE(presenter->dismissToDefaultState());
    page("(location.href = 'zmsg://ad/open?a=webapp&html=' + encodeURIComponent('<p>web app</p>'), 1)");
    ASSERT_TRUE(waitFor([&] { return !presenter->dismissToDefaultState(); }));
    platform::testing::spinMain(0.3);
    const std::string heard = log();
    const std::size_t resized = heard.find("stateChange:resized");
    ASSERT_NE(resized, std::string::npos) << heard;
    EXPECT_EQ(heard.find("stateChange:default", resized), std::string::npos) << heard;
}

TEST_F(MRAIDCreativeTest, BadResizeValuesAndRefusedActionsComeBackAsErrors) {
    const struct {
        const char* call;
        const char* error;
    } rows[] = {
        {"KestraneMRAIDAd.resize({width: 300, height: 250, offsetX: 0, customClosePosition: 'center', allowOffscreen: false})",
         "error:resize:Received invalid resize properties (null)"},
        {"KestraneMRAIDAd.resize({width: NaN, height: 250, offsetX: 0, offsetY: 0, customClosePosition: 'center', "
         "allowOffscreen: false})",
         "error:setResizeProperties:Received invalid resize properties <DVAMRAIDResizeProperties: size {0, 250}"},
        {"KestraneMRAIDAd.resize({width: -300, height: 250, offsetX: 0, offsetY: 0, customClosePosition: 'center', "
         "allowOffscreen: false})",
         "error:setResizeProperties:Received invalid resize properties <DVAMRAIDResizeProperties: size {-300, 250}"},
        {"KestraneMRAIDAd.resize({width: 1e308, height: 1e308, offsetX: -1e308, offsetY: 0, "
         "customClosePosition: 'center', allowOffscreen: true})",
         "error:setResizeProperties:Received invalid resize properties <DVAMRAIDResizeProperties: size {inf, inf}"},
        {"KestraneMRAIDAd.resize({width: 5000, height: 50, offsetX: 0, offsetY: 0, customClosePosition: 'center', "
         "allowOffscreen: false})",
         "error:setResizeProperties:Received invalid resize properties <DVAMRAIDResizeProperties: size {5000, 50}"},
        {"mraid.storePicture('https://example.com/a.png')",
         "error:storePicture:Saving pictures is not permitted in this application."},
        {"mraid.createCalendarEvent({description: 'x'})",
         "error:createCalendarEvent:Creating calendar events is not supported."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.call);
        page(std::string("(") + row.call + ", 1)");
        EXPECT_TRUE(pageLogHas(row.error)) << log();
    }
    EXPECT_EQ(page("mraid.getState()"), "default");
    EXPECT_EQ(adView->superview(), root_->view());
    EXPECT_EQ(count("onScreenInfoChanged"), screenInfosAtLoad);
}

TEST_F(MRAIDCreativeTest, ExpandCloseAndOrientationProperties) {
    opener()->expandToWebAppWithSupportedOrientationsUsingCustomClose(platform::InterfaceOrientationMaskAll, false);
    ASSERT_TRUE(pageLogHas("stateChange:expanded")) << log();
    auto controller = std::dynamic_pointer_cast<DVAExpandedAdAppViewController>(adView->viewController());
    ASSERT_TRUE(controller);
    EXPECT_EQ(adView->superview(), controller->view());
    // The full-screen span hides the banner's ad; the expanded controller's appearance shows it again before
    // its state changes.
    EXPECT_EQ(eventNamesAmong(R"(["expanding","onAdVisibilityChanged","onStateChanged"])"),
              R"(["onAdVisibilityChanged","expanding","onAdVisibilityChanged","onStateChanged"])")
        << eventNames();
    std::string visibilities;
    for (const auto& [name, parameters] : sent)
        if (name == "onAdVisibilityChanged") visibilities += parameters.get("visible").stringValue();
    EXPECT_EQ(visibilities, "01");

    // The orientation rules of the expanded ad.
    page("(mraid.setOrientationProperties({allowOrientationChange: false, forceOrientation: 'landscape'}), 1)");
    ASSERT_TRUE(waitFor([&] { return controller->adOrientations() == platform::InterfaceOrientationMaskLandscape; }));
    EXPECT_TRUE(controller->adOrientationsOverridesLockedOrientation());
    page("(location.href = 'zmsg://ad/mraid?a=setOrientationProperties&allowOrientationChange=true', 1)");
    ASSERT_TRUE(pageLogHas("error:setOrientationProperties:Received invalid orientation properties")) << log();
    EXPECT_EQ(controller->adOrientations(), platform::InterfaceOrientationMaskLandscape);

    page("KestraneMRAIDAd.close()");
    ASSERT_TRUE(waitFor([&] { return eventNames().find(R"("collapsed","onStateChanged")") != std::string::npos; }))
        << eventNames();
    EXPECT_EQ(page("mraid.getState()"), "default");
    EXPECT_EQ(adView->superview(), root_->view());
    EXPECT_EQ(adView->frame(), owner->frame);
    // Back in its place, the banner is sampled again (the full-screen screen stopped sampling as it left).
    ASSERT_TRUE(slot->activeViewMonitor());
    EXPECT_TRUE(slot->activeViewMonitor()->viewMonitor()->isMonitoring());
    // Orientation properties of a banner are ignored, even invalid ones.
    sent.clear();
    page("(location.href = 'zmsg://ad/mraid?a=setOrientationProperties', 1)");
    page("(mraid.setOrientationProperties({forceOrientation: 'portrait'}), 1)");
    platform::testing::spinMain(0.3);
    EXPECT_EQ(count("onError"), 0);
}

// The expanded ad's page goes with its web process: the full screen gives way,
// the ad view is back in its place, and the banner's slot hears that its ad
// is gone (so its owner does, and a refresh loads a new one).
TEST_F(MRAIDCreativeTest, AnExpandedAdWhosePageGoesWithItsWebProcessIsBackInPlaceAndTheBannerFails) {
    opener()->expandToWebAppWithSupportedOrientationsUsingCustomClose(platform::InterfaceOrientationMaskAll, true);
    ASSERT_TRUE(pageLogHas("stateChange:expanded")) << log();
    auto controller = std::dynamic_pointer_cast<DVAExpandedAdAppViewController>(adView->viewController());
    ASSERT_TRUE(controller);
    ASSERT_EQ(slot->state(), DVASlotState::ValidAd);

    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    ASSERT_TRUE(waitFor([&] { return adView->superview() == root_->view() && !controller->isRetainingItself(); }));
    EXPECT_EQ(adView->frame(), owner->frame);
    EXPECT_EQ(adView->delegate(), slot->adViewDelegate());
    ASSERT_TRUE(waitFor([&] { return slot->state() == DVASlotState::Failed; })) << static_cast<int>(slot->state());
    ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
}

// A resized ad's page goes with its web process, alone or under a web app it
// opened (whose page goes too): every screen gives way, the ad view is back
// in its place, and the banner's slot hears that its ad is gone.
TEST_F(MRAIDCreativeTest, AResizedAdWhosePageGoesWithItsWebProcessIsBackInPlaceAndTheBannerFails) {
    for (const bool webApp : {false, true}) {
        SCOPED_TRACE(webApp ? "under a web app" : "alone");
        if (slot->state() != DVASlotState::ValidAd) {
            // A new ad for the slot, whose last one went with its process.
            server_->setScenario(bridgetest::json(R"({"ad": {"type": "mraid", "size": "320x50", "text": "another"}})"));
            sent.clear();
            slot->loadRequest(nullptr);
            ASSERT_TRUE(waitFor([&] { return slot->state() == DVASlotState::ValidAd && count("onReadyEventReceived") == 1; }))
                << "state " << static_cast<int>(slot->state()) << ", ready events " << count("onReadyEventReceived")
                << ", events " << sent.size() << ", loading " << adView->isLoading() << ", creative's log " << log();
        }
        page("KestraneMRAIDAd.resize({width: 300, height: 250, offsetX: 0, offsetY: -100, "
             "customClosePosition: 'top-right', allowOffscreen: false})");
        ASSERT_TRUE(waitFor([&] {
            auto controller = std::dynamic_pointer_cast<DVAExpandedAdAppViewController>(adView->viewController());
            return controller && !controller->isBeingPresented() && adView->superview() == controller->view();
        })) << log();
        auto controller = std::dynamic_pointer_cast<DVAExpandedAdAppViewController>(adView->viewController());
        if (webApp) {
            page("(location.href = 'zmsg://ad/open?a=webapp&html=' + encodeURIComponent('<p>web app</p>'), 1)");
            ASSERT_TRUE(waitFor([&] {
                platform::ViewControllerPtr top = root_;
                while (top->presentedViewController()) top = top->presentedViewController();
                return top != controller && top != root_ && !top->isBeingPresented();
            }));
        }

        // The SDK core page goes too. The next ad is asked for once it has
        // heard so (it loads again): a request sent before would go to the
        // page that ended, and fail with it.
        const std::size_t coreLoads = pageLoads();
        ASSERT_FALSE(platform::testing::killWebProcesses().empty());
        ASSERT_TRUE(waitFor([&] {
            return adView->superview() == root_->view() && !controller->isRetainingItself() &&
                   slot->state() == DVASlotState::Failed && root_->presentedViewController() == nullptr &&
                   pageLoads() > coreLoads;
        })) << "ad view in place " << (adView->superview() == root_->view()) << ", slot "
            << static_cast<int>(slot->state()) << ", screen over the app " << !!root_->presentedViewController()
            << ", SDK core page loads " << pageLoads() - coreLoads;
        EXPECT_EQ(adView->frame(), owner->frame);
        EXPECT_EQ(adView->delegate(), slot->adViewDelegate());
    }
}

// Expanding takes the ad view back to its made state: the full-screen ad scrolls even though the banner did not.
TEST_F(MRAIDCreativeUnscrollableTest, TheExpandedAdScrollsAgain) {
    ASSERT_FALSE(adView->scrollView()->isScrollEnabled());
    ASSERT_EQ(overflow(), "hidden");
    opener()->expandToWebAppWithSupportedOrientationsUsingCustomClose(platform::InterfaceOrientationMaskAll, false);
    ASSERT_TRUE(pageLogHas("stateChange:expanded")) << log();
    auto controller = std::dynamic_pointer_cast<DVAExpandedAdAppViewController>(adView->viewController());
    ASSERT_TRUE(controller);
    EXPECT_EQ(adView->superview(), controller->view());
    EXPECT_TRUE(adView->scrollView()->isScrollEnabled());
    EXPECT_TRUE(waitFor([&] { return overflow() == "auto"; })) << overflow();
    EXPECT_EQ(adView->autoresizingMask(), platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
}

} // namespace

namespace {

TEST_F(MRAIDCreativeTest, WithClickProtectionResizeAndExpandWaitForATouch) {
    opener()->setAutoClickProtection(DVAAutoClickProtection::createWithAutoClickProtectionEnabled(true));
    adView->setTouched(false);
    page("KestraneMRAIDAd.resize({width: 300, height: 100, offsetX: 0, offsetY: 0, customClosePosition: 'center', "
         "allowOffscreen: false})");
    EXPECT_TRUE(pageLogHas("error:resize:Resizing an ad is not allowed until the user interacts with the ad."))
        << log();
    opener()->expandToWebAppWithSupportedOrientationsUsingCustomClose(platform::InterfaceOrientationMaskAll, false);
    EXPECT_TRUE(pageLogHas("error:expand:Expanding an ad is not allowed until the user interacts with the ad."))
        << log();
    EXPECT_EQ(adView->superview(), root_->view());
    EXPECT_EQ(page("mraid.getState()"), "default");
    // After a touch the same resize goes through.
    adView->setTouched(true);
    page("KestraneMRAIDAd.resize({width: 300, height: 100, offsetX: 0, offsetY: 0, customClosePosition: 'center', "
         "allowOffscreen: false})");
    EXPECT_TRUE(pageLogHas("stateChange:resized")) << log();
}

} // namespace

namespace {

// A resized ad that expands grows into the expanded ad: the resized overlay
// goes (quietly), and once the expanded ad closes the ad view is back in its
// banner with no screen left over the app and the slot's full-screen span
// over. Expanded while the resize still slides in, the page is not told
// "resized" after "expanded".
TEST_F(MRAIDCreativeTest, AResizedAdThatExpandsLeavesNoScreenBehindWhenItCloses) {
    for (const bool whileSlidingIn : {false, true}) {
        SCOPED_TRACE(whileSlidingIn ? "expanded while the resize slides in" : "expanded once resized");
        page("(window.KestraneMRAIDAd.log.length = 0, 1)");
        page("KestraneMRAIDAd.resize({width: 300, height: 250, offsetX: 0, offsetY: -100, "
             "customClosePosition: 'top-right', allowOffscreen: false})");
        std::shared_ptr<DVAExpandedAdAppViewController> resized;
        ASSERT_TRUE(waitFor([&] {
            resized = std::dynamic_pointer_cast<DVAExpandedAdAppViewController>(adView->viewController());
            return resized && adView->superview() == resized->view() &&
                   (whileSlidingIn || log().find("stateChange:resized") != std::string::npos);
        })) << log();
        opener()->expandToWebAppWithSupportedOrientationsUsingCustomClose(platform::InterfaceOrientationMaskAll, false);
        ASSERT_TRUE(pageLogHas("stateChange:expanded")) << log();
        auto expanded = std::dynamic_pointer_cast<DVAExpandedAdAppViewController>(adView->viewController());
        ASSERT_TRUE(expanded);
        ASSERT_NE(expanded, resized);
        EXPECT_TRUE(waitFor([&] { return !resized->isRetainingItself() && !resized->view()->window(); }));
        EXPECT_EQ(adView->superview(), expanded->view());
        EXPECT_TRUE(slot->intermission()) << "the expanded ad is a full-screen screen";

        page("KestraneMRAIDAd.close()");
        ASSERT_TRUE(waitFor([&] {
            return adView->superview() == root_->view() && !expanded->isRetainingItself() &&
                   root_->presentedViewController() == nullptr && log().find("stateChange:default") != std::string::npos;
        })) << log();
        // An animation a little longer than the slide-in, started now, ends
        // after it: by then a late "resized" would have been sent.
        bool beyondTheSlideIn = false;
        platform::View::animateWithDuration(0.5, nullptr, [&](bool) { beyondTheSlideIn = true; });
        ASSERT_TRUE(waitFor([&] { return beyondTheSlideIn; }));
        EXPECT_TRUE(waitFor([&] { return !slot->intermission(); })) << "the full-screen span is over";
        EXPECT_FALSE(resized->view()->window());
        EXPECT_EQ(adView->frame(), owner->frame);
        EXPECT_EQ(page("mraid.getState()"), "default");
        const std::string heard = log();
        const std::size_t expandedAt = heard.find("stateChange:expanded");
        EXPECT_EQ(heard.find("stateChange:resized", expandedAt), std::string::npos) << heard;
        EXPECT_EQ(heard.find("stateChange:default"), heard.rfind("stateChange:default")) << heard;
        if (!whileSlidingIn) {
            EXPECT_LT(heard.find("stateChange:resized"), expandedAt) << heard;
        }
    }
}

} // namespace

namespace {

// A web app opened by an expanded or resized ad covers it; when the web app
// closes, the ad is still expanded or resized, and its page keeps that
// state: it is not told "default" while it is still over the app, and its
// own close still takes it back to its banner.
TEST_F(MRAIDCreativeTest, AWebAppOverAnExpandedOrResizedAdLeavesItsPageInItsState) {
    const struct {
        const char* name;
        const char* state;
        std::function<void()> open;
    } rows[] = {
        {"expanded", "expanded", [&] {
             opener()->expandToWebAppWithSupportedOrientationsUsingCustomClose(platform::InterfaceOrientationMaskAll, true);
         }},
        {"resized", "resized", [&] {
             page("KestraneMRAIDAd.resize({width: 300, height: 250, offsetX: 0, offsetY: -100, "
                  "customClosePosition: 'top-right', allowOffscreen: false})");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        page("(window.KestraneMRAIDAd.log.length = 0, 1)");
        row.open();
        std::shared_ptr<DVAExpandedAdAppViewController> controller;
        ASSERT_TRUE(waitFor([&] {
            controller = std::dynamic_pointer_cast<DVAExpandedAdAppViewController>(adView->viewController());
            return controller && !controller->isBeingPresented() && page("mraid.getState()") == row.state;
        })) << log();
        page("(location.href = 'zmsg://ad/open?a=webapp&html=' + encodeURIComponent('<p>web app</p>'), 1)");
        std::shared_ptr<DVASupplementalAdAppViewController> webApp;
        ASSERT_TRUE(waitFor([&] {
            platform::ViewControllerPtr top = root_;
            while (top->presentedViewController()) top = top->presentedViewController();
            webApp = std::dynamic_pointer_cast<DVASupplementalAdAppViewController>(top);
            return webApp && !webApp->isBeingPresented();
        }));
        webApp->relinquishScreenWithCompletion(nullptr);
        ASSERT_TRUE(waitFor([&] { return !webApp->isRetainingItself() && !webApp->presentingViewController(); }));
        platform::testing::spinMain(0.3);
        EXPECT_EQ(adView->viewController(), controller);
        EXPECT_EQ(page("mraid.getState()"), row.state) << log();
        EXPECT_EQ(log().find("stateChange:default"), std::string::npos) << log();

        page("KestraneMRAIDAd.close()");
        ASSERT_TRUE(waitFor([&] {
            return adView->superview() == root_->view() && !controller->isRetainingItself() &&
                   page("mraid.getState()") == "default";
        })) << log();
        EXPECT_TRUE(waitFor([&] { return !slot->intermission(); }));
        EXPECT_EQ(adView->frame(), owner->frame);
    }
}

} // namespace

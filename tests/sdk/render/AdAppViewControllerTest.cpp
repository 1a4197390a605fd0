// The ad-app view controller's own parts: the orientation its page hears
// (one "orientationchange" event the first time, silent updates later) and
// the close button of an ad that draws its own close (gone for a plain ad,
// an invisible tap region at the ad's close position for an MRAID ad).
#include "sdk/render/DVAAdAppViewController.h"

#include "AdPageTestSupport.h"
#include "FullScreenTestSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/web/WebScrollView.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/render/DVAAdAppAdViewDelegate.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAInterstitialViewController.h"
#include "sdk/render/DVAMRAIDResizeProperties.h"
#include "sdk/render/DVASupplementalAdAppViewController.h"
#include "sdk/request/DVASlot.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using adpagetest::AdPageTest;
using fullscreentest::FullScreenTest;
using platform::InterfaceOrientation;

TEST_F(AdPageTest, ThePageHearsTheFirstOrientationAsAnEventAndLaterOnesSilently) {
    auto c = DVAAdAppViewController::createWithAdView(nullptr);
    ASSERT_TRUE(loadHTML(c->adView(),
                         adpagetest::page("", "<script>window.changes = 0;"
                                              "window.addEventListener('orientationchange', function() { "
                                              "window.changes++; });</script>"),
                         baseURL()));
    auto state = [&] { return evaluate(c->adView(), "window.orientation + '/' + window.changes"); };
    c->viewChangedToOrientation(InterfaceOrientation::LandscapeRight);
    ASSERT_TRUE(waitFor([&] { return state() == "90/1"; }));
    c->viewChangedToOrientation(InterfaceOrientation::LandscapeLeft);
    ASSERT_TRUE(waitFor([&] { return state() == "-90/1"; }));
    c->viewChangedToOrientation(InterfaceOrientation::Portrait);
    ASSERT_TRUE(waitFor([&] { return state() == "0/1"; }));
    EXPECT_EQ(c->adView()->orientation(), InterfaceOrientation::Portrait);
}

// A web app the banner opened: its own page hears it is ready, expanded and
// visible; the banner's page hears expanded, then default once it has gone.
TEST_F(AdPageTest, ASupplementalAdTellsBothPagesItsStates) {
    auto slot = DVASlot::create({0, 0, 320, 50});
    auto c = DVASupplementalAdAppViewController::create();
    c->setSlot(slot);
    ASSERT_TRUE(loadHTML(slot->adView(), adpagetest::page(""), baseURL()));
    ASSERT_TRUE(loadHTML(c->adView(), adpagetest::page(""), baseURL()));
    const std::string events =
        "window.received.map(function(e) { return e.name + ':' + (e.parameters.state || e.parameters.visible || "
        "e.parameters.js); }).join(',')";
    bool presented = false;
    c->presentFromViewControllerCompletion(root_, [&] { presented = true; });
    ASSERT_TRUE(waitFor([&] { return presented; }));
    const std::string version = DVARequest::sdkVersion();
    ASSERT_TRUE(waitFor([&] { return evaluate(c->adView(), "window.received.length") == "3"; }));
    EXPECT_EQ(evaluate(c->adView(), events),
              "onAdVisibilityChanged:1,onReadyEventReceived:" + version + ",onStateChanged:expanded");
    ASSERT_TRUE(waitFor([&] { return evaluate(slot->adView(), events) == "onStateChanged:expanded"; }));
    bool dismissed = false;
    c->relinquishScreenWithCompletion([&] { dismissed = true; });
    ASSERT_TRUE(waitFor([&] { return dismissed; }));
    ASSERT_TRUE(waitFor([&] { return evaluate(slot->adView(), events) == "onStateChanged:expanded,onStateChanged:default"; }));
    ASSERT_TRUE(waitFor([&] { return evaluate(c->adView(), "window.received.length") == "4"; }));
    EXPECT_EQ(evaluate(c->adView(), "window.received[3].name + ':' + window.received[3].parameters.visible"),
              "onAdVisibilityChanged:0");
}

// An interstitial: nothing without a placement; "onshow" once up, "onhide"
// when it goes; the slot's ad view is let go once it has left the screen.
TEST_F(AdPageTest, AnInterstitialShowsAndHidesItsSlotsPage) {
    EXPECT_EQ(DVAInterstitialViewController::createWithSlot(nullptr), nullptr);
    auto slot = DVASlot::create({0, 0, 320, 480});
    auto c = DVAInterstitialViewController::createWithSlot(slot);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->adView(), slot->adView());
    EXPECT_EQ(slot->adView()->viewController(), c);
    EXPECT_FALSE(c->isLoaded());
    slot->setState(DVASlotState::ValidAd);
    EXPECT_TRUE(c->isLoaded());
    ASSERT_TRUE(loadHTML(slot->adView(), adpagetest::page(""), baseURL()));
    const std::string names = "window.received.map(function(e) { return e.name; }).join(',')";

    bool presented = false;
    c->presentFromViewControllerCompletion(root_, [&] { presented = true; });
    platform::testing::spinMain(0.05);
    EXPECT_FALSE(presented);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_EQ(c->presenter(), nullptr);

    auto placement = platform::View::create({0, 0, 320, 50});
    slot->setPlacement(placement);
    c->presentFromViewControllerCompletion(root_, [&] { presented = true; });
    ASSERT_TRUE(waitFor([&] { return presented; }));
    ASSERT_TRUE(waitFor([&] { return evaluate(slot->adView(), names) == "onshow"; }));
    EXPECT_EQ(slot->adView()->superview(), c->view());
    // On screen the page answers to the controller's own delegate, which takes the interstitial's app events.
    ASSERT_TRUE(c->adViewDelegate());
    EXPECT_EQ(slot->adView()->delegate(), c->adViewDelegate());
    const auto& handlers = c->adViewDelegate()->ZMSGHandlers();
    EXPECT_TRUE(std::any_of(handlers.begin(), handlers.end(),
                            [](const auto& handler) { return handler->className() == "DVAAppEventZMSGHandler"; }));
    bool dismissed = false;
    c->relinquishScreenWithCompletion([&] { dismissed = true; });
    ASSERT_TRUE(waitFor([&] { return dismissed; }));
    ASSERT_TRUE(waitFor([&] { return evaluate(slot->adView(), names) == "onshow,onhide"; }));
    EXPECT_EQ(c->adView(), nullptr);
    EXPECT_EQ(slot->adView()->viewController(), nullptr);
}

// Closed while it is still coming on screen, the interstitial goes once the
// presentation is over without telling its page it is shown: the page hears
// "onhide" alone, never "onshow" after it.
TEST_F(AdPageTest, AnInterstitialClosedWhileItComesOnScreenIsNeverShownToItsPage) {
    auto slot = DVASlot::create({0, 0, 320, 480});
    auto c = DVAInterstitialViewController::createWithSlot(slot);
    ASSERT_TRUE(c);
    slot->setState(DVASlotState::ValidAd);
    ASSERT_TRUE(loadHTML(slot->adView(), adpagetest::page(""), baseURL()));
    const std::string names = "window.received.map(function(e) { return e.name; }).join(',')";
    auto placement = platform::View::create({0, 0, 320, 50});
    slot->setPlacement(placement);
    bool presented = false;
    c->presentFromViewControllerCompletion(root_, [&] { presented = true; });
    ASSERT_TRUE(c->isBeingPresented());
    bool dismissed = false;
    c->relinquishScreenWithCompletion([&] { dismissed = true; });
    ASSERT_TRUE(waitFor([&] { return dismissed; }));
    EXPECT_TRUE(presented) << "the presentation ended first";
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    ASSERT_TRUE(waitFor([&] { return !evaluate(slot->adView(), names).empty(); }));
    platform::testing::spinMain(0.2);  // an "onshow" after it would arrive now
    EXPECT_EQ(evaluate(slot->adView(), names), "onhide");
}

// With split screen on, a narrower window resizes the interstitial's ad
// view; content cut by more than the ad's threshold closes the ad.
TEST_F(AdPageTest, AnInterstitialCutTooMuchBySplitScreenCloses) {
    struct Row {
        bool splitScreen;
        double cut;  // points of the page's height the new size leaves out
        bool closes;
    } rows[] = {
        // The ad allows 100 points cut.
        {false, 150, false},  // without split screen the size is left to the system
        {true, 50, false},    // kept, at the new size
        {true, 150, true},    // closed
    };
    auto placement = platform::View::create({0, 0, 320, 50});
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.splitScreen << " " << row.cut);
        platform::UserDefaults::standard()->setBoolForKey(row.splitScreen, kDVAApplicationSupportsSplitScreenKey);
        auto slot = DVASlot::create({0, 0, 320, 480});
        slot->setPlacement(placement);
        auto ad = DVAAd::create();
        ad->setCroppedContentThreshold(100);
        slot->setLoadingAd(ad);
        auto c = DVAInterstitialViewController::createWithSlot(slot);
        bool presented = false;
        c->presentFromViewControllerCompletion(root_, [&] { presented = true; });
        ASSERT_TRUE(waitFor([&] { return presented; }));
        ASSERT_TRUE(loadHTML(c->adView(), adpagetest::page("<div style='width:300px;height:1200px'></div>"), baseURL()));
        auto scroll = c->adView()->webView()->scrollView();
        ASSERT_TRUE(waitFor([&] { return scroll->contentSize().height >= 1200; }));
        const platform::Size newSize{300, scroll->contentSize().height - row.cut};
        const platform::Point origin = c->adView()->frame().origin;
        bool dismissed = false;
        ::testing::internal::CaptureStderr();
        c->viewWillTransitionToSize(newSize);
        if (row.closes) {
            c->relinquishScreenWithCompletion([&] { dismissed = true; });
            ASSERT_TRUE(waitFor([&] { return dismissed; }));
        }
        DVALogger::sharedInstance()->waitForLogging();  // lines are written on the logging queue
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find(kDVAInterstitialWindowTooSmallMessage) != std::string::npos, row.closes) << log;
        if (row.splitScreen && !row.closes) {
            EXPECT_EQ(c->adView()->frame(), (platform::Rect{origin, newSize}));
        }
        if (!row.closes) {
            EXPECT_EQ(root_->presentedViewController(), c);
            c->relinquishScreenWithCompletion([&] { dismissed = true; });
            ASSERT_TRUE(waitFor([&] { return dismissed; }));
        }
    }
    platform::UserDefaults::standard()->removeObjectForKey(kDVAApplicationSupportsSplitScreenKey);
}

struct SilentMRAIDHandler : DVAMRAIDEventHandling {
    void MRAIDAdDidLoad() override {}
    void MRAIDAdDidUnload() override {}
    void updateVisibility(bool) override {}
    void updatePositionFromView(const std::shared_ptr<platform::View>&) override {}
    void notifyOrientationToMRAIDCreative() override {}
    void handleErrorAction(const std::string&, const std::string&) override {}
};

class AdAppCloseButtonTest : public FullScreenTest {};

TEST_F(AdAppCloseButtonTest, ACustomCloseRemovesTheButtonOrLeavesAnInvisibleRegionForMRAID) {
    auto handler = std::make_shared<SilentMRAIDHandler>();
    for (bool mraid : {false, true}) {
        SCOPED_TRACE(mraid);
        auto ad = DVAAd::create();
        if (mraid) ad->setMRAIDEventHandler(handler);
        slot->setLoadingAd(ad);
        events->log.clear();
        auto c = DVAAdAppViewController::createWithAdView(nullptr);
        c->setSlot(slot);
        c->setUseCustomClose(true);
        c->setCustomClosePosition(DVAMRAIDClosePositionBottomLeft);
        bool presented = false;
        c->presentFromViewControllerCompletion(root, [&] { presented = true; });
        ASSERT_TRUE(settle([&] { return presented; }));
        auto button = c->closeButton();
        if (!mraid) {
            EXPECT_EQ(button->superview(), nullptr);
            EXPECT_EQ(button->frame(), (platform::Rect{0, 0, 32, 32}));
        } else {
            const platform::Rect bounds = c->view()->bounds();
            EXPECT_EQ(button->superview(), c->view());
            EXPECT_EQ(button->frame(), DVAMRAIDResizeProperties::closeButtonRectForPositionContentFrame(
                                           DVAMRAIDClosePositionBottomLeft, bounds));
            EXPECT_EQ(button->frame().size, (platform::Size{50, 50}));
            EXPECT_EQ(button->autoresizingMask(),
                      DVAMRAIDResizeProperties::autoresizingMaskForClosePosition(DVAMRAIDClosePositionBottomLeft));
            auto image = button->imageForState(platform::ControlStateNormal);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->size(), (platform::Size{10, 10}));
            // The position moves with the ad's next request at once.
            c->setCustomClosePosition(DVAMRAIDClosePositionTopLeft);
            EXPECT_EQ(button->frame(), DVAMRAIDResizeProperties::closeButtonRectForPositionContentFrame(
                                           DVAMRAIDClosePositionTopLeft, bounds));
            // The ad giving its close back shows the drawn button again, in the same place.
            c->setUseCustomClose(false);
            EXPECT_NE(button->imageForState(platform::ControlStateNormal)->size(), (platform::Size{10, 10}));
            EXPECT_EQ(button->superview(), c->view());
            // The region closes the ad.
            button->sendActionsForControlEvents(platform::ControlEventTouchUpInside);
        }
        if (!mraid) c->relinquishScreenWithCompletion(nullptr);
        ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 1; }));
    }
}

TEST_F(AdAppCloseButtonTest, AnMRAIDAdIsVisibleWhileItsControllerIsOnScreen) {
    auto recorder = std::make_shared<fullscreentest::VisibilityRecorder>();
    auto ad = DVAAd::create();
    ad->setMRAIDEventHandler(recorder);
    slot->finishedLoadingAdResponse(ad);
    auto c = DVAAdAppViewController::createWithAdView(nullptr);
    c->setSlot(slot);
    bool presented = false;
    c->presentFromViewControllerCompletion(root, [&] { presented = true; });
    ASSERT_TRUE(settle([&] { return presented; }));
    // The span hides the ad, the controller's appearance shows it.
    EXPECT_EQ(recorder->heard, (std::vector<bool>{false, true}));
    bool dismissed = false;
    c->relinquishScreenWithCompletion([&] { dismissed = true; });
    ASSERT_TRUE(settle([&] { return dismissed; }));
    // Leaving hides it; the span's end gives what viewability last saw (nothing yet: not visible).
    EXPECT_EQ(recorder->heard, (std::vector<bool>{false, true, false, false}));
}

} // namespace

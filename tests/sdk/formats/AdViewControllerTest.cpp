// The ad view controller with the reference servers behind its banner: the
// banner it makes and when, the constraint constants of the visibility table,
// the publisher's hide switch, the swipe-away with its one delayed reload (on
// a manual clock), the smart sizes after rotations, and the switch to an ad
// manager request.
#include "tests/sdk/core/BridgeTestSupport.h"

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "sdk/ad/ZAZRequest.h"
#include "sdk/formats/DVAAdViewController.h"
#include "sdk/formats/ZAZBannerView.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/request/DVASlot.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using platform::testing::runMainUntil;

// Drives a real controller through its public setters and reads back its banner, constraints and
// swipe recognizer. The fixture counts ad loads by watching slots reach the URL-requested state,
// so a test can tell that a load began without looking inside the controller. Setting both a view
// and an ad unit ID creates the banner and starts its load. After that, tests either turn the main
// loop until a server ad shows the banner or call the delegate method themselves. SetUp must
// install the observer before any controller exists, and TearDown removes it while the fixture it
// captures is still alive.
class DVAAdViewControllerTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked again here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        DVADevice::sharedInstance()->cacheStaticParameters();
        // The rotations and the layout start upright, whatever an earlier test left.
        platform::Application::sharedApplication()->setStatusBarOrientation(platform::InterfaceOrientation::Portrait);
        DVASlot::setStateObserverForTesting([this](const DVASlot&, DVASlotState state) {
            if (state == DVASlotState::AdURLRequested) ++loadsStarted_;
        });
    }
    void TearDown() override {
        // The observer holds a pointer to this fixture, so it is replaced by an empty function
        // before the fixture is destroyed.
        DVASlot::setStateObserverForTesting({});
        window_->setRootViewController(nullptr);
        BridgeTest::TearDown();
    }
    // Leaves the ad unit unset, so no banner exists yet and a test can still choose position,
    // animation or swiping first.
    std::shared_ptr<DVAAdViewController> controllerWithContent() {
        auto controller = DVAAdViewController::create();
        controller->setView(platform::View::create(platform::Rect{{0, 0}, {320, 480}}));
        return controller;
    }
    // Shows the controller in the key window, as an app does.
    void show(const std::shared_ptr<DVAAdViewController>& controller) {
        window_->setRootViewController(controller);
        window_->makeKeyAndVisible();
    }
    std::shared_ptr<platform::Window> window_ = platform::Window::create();
    int loadsStarted_ = 0;
};

TEST_F(DVAAdViewControllerTest, TheBannerIsMadeOnceTheViewAndTheAdUnitAreThereAndStartsLoading) {
    auto controller = DVAAdViewController::create();
    controller->setAdViewAdUnitID(std::string("unit/banner"));
    EXPECT_FALSE(controller->bannerView()) << "no view yet";
    auto content = platform::View::create(platform::Rect{{0, 0}, {320, 480}});
    controller->setView(content);
    auto banner = controller->bannerView();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->className(), "DVABannerView");
    EXPECT_EQ(banner->adUnitID(), "unit/banner");
    EXPECT_EQ(banner->rootViewController(), controller);
    EXPECT_EQ(banner->delegate(), controller);
    // The controller's view is no longer the content that was set: both the content and the banner
    // now sit inside a containing view.
    EXPECT_EQ(controller->view(), banner->superview());
    EXPECT_EQ(content->superview(), controller->view());
    EXPECT_TRUE(DVAAdSizeEqualToAdSize(controller->adSize(), kDVAAdSizeSmartBannerPortrait));
    ASSERT_TRUE(runMainUntil([&] { return loadsStarted_ == 1; }, 60.0));

    controller->setAdViewAdUnitID(std::string("unit/other"));
    EXPECT_EQ(controller->bannerView(), banner);
    EXPECT_EQ(banner->adUnitID(), "unit/banner") << "an existing banner keeps its ad unit";
}

// Each row gives the constants while hidden, then once an ad has arrived. For Top, the content's
// constraint goes from 0 to 50 and the banner's from -70 to 0; for Bottom, they go from 0 to -50
// and from 50 to 0.
TEST_F(DVAAdViewControllerTest, ConstraintConstantsFollowTheVisibilityTable) {
    struct Case {
        DVAAdViewPositionVertical position;
        double hiddenContent, hiddenBanner, shownContent, shownBanner;
    };
    for (const Case& c : {Case{DVAAdViewPositionVertical::Top, 0, -70, 50, 0},
                          Case{DVAAdViewPositionVertical::Bottom, 0, 50, -50, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.position));
        auto controller = controllerWithContent();
        controller->setAnimatesVisibility(false);
        controller->setAdViewPositionVertical(c.position);
        show(controller);
        controller->setAdViewAdUnitID(std::string("unit/banner"));
        ASSERT_TRUE(controller->bannerView());
        // The table's numbers hold only for a banner 50 high, so any other height stops the test
        // here.
        ASSERT_EQ(controller->bannerView()->frame().size.height, 50);
        // The content gives way on the banner's side, so its top constraint is watched for Top and
        // its bottom constraint for Bottom.
        const auto& content = c.position == DVAAdViewPositionVertical::Top ? controller->topConstraint()
                                                                           : controller->bottomConstraint();
        // The test has not turned the main loop since the banner was made, so these are still the
        // hidden values.
        EXPECT_EQ(content->constant(), c.hiddenContent);
        EXPECT_EQ(controller->bannerPositionConstraintVertical()->constant(), c.hiddenBanner);
        // The reference server's ad arrives and the banner shows.
        ASSERT_TRUE(runMainUntil([&] { return content->constant() == c.shownContent; }, 60.0)) << content->constant();
        EXPECT_EQ(controller->bannerPositionConstraintVertical()->constant(), c.shownBanner);
        // The layout follows: the content gives up the banner's room.
        controller->view()->layoutIfNeeded();
        EXPECT_EQ(controller->originalContentView()->frame().size.height, controller->view()->bounds().size.height - 20 - 50);

        // The publisher's hide switch hides; turning it off loads again.
        const int loads = loadsStarted_;
        controller->setAdViewHidden(true);
        EXPECT_EQ(content->constant(), 0);
        EXPECT_TRUE(controller->bannerView()->isHidden());
        controller->setAdViewHidden(false);
        EXPECT_FALSE(controller->bannerView()->isHidden());
        // One fixture serves both rows and its count is never reset, so the check is for growth
        // past the earlier value, not a fixed number.
        ASSERT_TRUE(runMainUntil([&] { return loadsStarted_ > loads; }, 60.0));
    }
}

TEST_F(DVAAdViewControllerTest, ASwipeHidesTheBannerAndReloadsOnceAfterFiveSeconds) {
    // Declared before the controller so that the reload delay is measured on this clock from the
    // start.
    platform::testing::ManualClockScope clock;
    auto controller = controllerWithContent();
    controller->setAnimatesVisibility(false);
    show(controller);
    controller->setAllowsHidingAds(true);
    controller->setAdViewAdUnitID(std::string("unit/banner"));
    auto banner = controller->bannerView();
    ASSERT_TRUE(banner);
    ASSERT_TRUE(controller->swipeRecognizer());
    EXPECT_EQ(controller->swipeRecognizer()->view(), banner);
    // The first ad arrives from the reference server and the banner shows.
    ASSERT_TRUE(runMainUntil([&] { return controller->bottomConstraint()->constant() == -50; }, 60.0));
    EXPECT_EQ(loadsStarted_, 1);

    controller->bannerSwiped();
    controller->bannerSwiped();  // a second swipe within the pause starts nothing
    EXPECT_EQ(controller->bottomConstraint()->constant(), 0);
    clock.advance(4.9s);
    // Turning the main loop lets a reload that fired too early be counted; without it the
    // unchanged count would prove nothing.
    platform::testing::spinMain(0.2);
    EXPECT_EQ(loadsStarted_, 1);
    // Brings the total to 5.1 seconds, just past the five-second pause.
    clock.advance(0.2s);
    ASSERT_TRUE(runMainUntil([&] { return loadsStarted_ == 2; }, 60.0));
    // Far enough on that a separate reload left by the second swipe would have come due too.
    clock.advance(10s);
    platform::testing::spinMain(0.2);
    EXPECT_EQ(loadsStarted_, 2) << "one reload for both swipes";

    controller->setAllowsHidingAds(false);
    EXPECT_FALSE(controller->swipeRecognizer());
    EXPECT_TRUE(banner->gestureRecognizers().empty());
}

TEST_F(DVAAdViewControllerTest, RotationsSetTheSmartSizeOfTheOrientation) {
    auto controller = controllerWithContent();
    controller->setAnimatesVisibility(false);
    controller->setAdViewAdUnitID(std::string("unit/banner"));
    auto banner = controller->bannerView();
    ASSERT_TRUE(banner);
    // Calling the delegate method directly shows the banner without waiting for the server.
    controller->adViewDidReceiveAd(banner);
    auto app = platform::Application::sharedApplication();
    using O = platform::InterfaceOrientation;
    struct Step {
        O to;
        bool hidesFirst;
        DVAAdSize size;
    };
    // Each step starts from the orientation the previous one left, beginning at portrait. Only a
    // change between portrait and landscape hides the banner first: portrait to upside down does
    // not, upside down to landscape left does.
    for (const Step& step : {Step{O::PortraitUpsideDown, false, kDVAAdSizeSmartBannerPortrait},
                             Step{O::LandscapeLeft, true, kDVAAdSizeSmartBannerLandscape},
                             Step{O::LandscapeRight, false, kDVAAdSizeSmartBannerLandscape},
                             Step{O::Portrait, true, kDVAAdSizeSmartBannerPortrait}}) {
        SCOPED_TRACE(static_cast<int>(step.to));
        controller->adViewDidReceiveAd(banner);
        // The banner must be showing here, or the zero checked after the rotation begins would say
        // nothing about hiding.
        ASSERT_NE(controller->bottomConstraint()->constant(), 0);
        controller->willRotateToInterfaceOrientationDuration(step.to, 0.3);
        EXPECT_EQ(controller->bottomConstraint()->constant() == 0, step.hidesFirst);
        // Read before the status bar turns, because the did-rotate call needs the old orientation
        // while the new one is already in place.
        const O from = app->statusBarOrientation();
        app->setStatusBarOrientation(step.to);
        controller->didRotateFromInterfaceOrientation(from);
        EXPECT_TRUE(DVAAdSizeEqualToAdSize(banner->adSize(), step.size)) << DVAStringFromAdSize(banner->adSize());
    }
}

TEST_F(DVAAdViewControllerTest, AnAdManagerRequestReplacesTheBannerOnceAndKeepsThePurchaseDelegate) {
    auto controller = controllerWithContent();
    controller->setAdViewAdUnitID(std::string("unit/banner"));
    auto first = controller->bannerView();
    ASSERT_TRUE(first);
    auto purchaseDelegate = std::make_shared<platform::Object>();
    // Set on the first banner and not through the controller, so the second can only have it if
    // the switch carries it over.
    first->setInAppPurchaseDelegate(purchaseDelegate);

    controller->setRequest(ZAZRequest::request());
    auto second = controller->bannerView();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_TRUE(std::dynamic_pointer_cast<ZAZBannerView>(second));
    EXPECT_EQ(second->className(), "ZAZBannerView");
    // The local pointer keeps the replaced banner alive, so its removal from the view tree can
    // still be checked.
    EXPECT_FALSE(first->superview());
    EXPECT_EQ(second->superview(), controller->view());
    EXPECT_EQ(second->inAppPurchaseDelegate(), purchaseDelegate);

    controller->setRequest(DVARequest::request());
    EXPECT_EQ(controller->bannerView(), second) << "back to a plain request keeps the ad manager banner";
}

} // namespace

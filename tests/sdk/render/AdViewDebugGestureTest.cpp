// A wiggle over an ad view showing a banner page from the reference server
// opens the debug options screen. Runs under xvfb-run; without a display the
// tests are skipped. Screenshots of the ad and of the opened screen go to
// $KESTRANE_TEST_OUTPUT (default: "test-output" in the working directory).
#include "sdk/render/DVAAdView.h"

#include "../core/BridgeTestSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Window.h"
#include "sdk/foundation/DVAWiggleGestureRecognizer.h"
#include "sdk/render/DVADebugOptionsViewController.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using platform::testing::runMainUntil;

namespace {

struct FinishRecorder : DVAAdViewDelegateProtocol {
    int finished = 0;
    bool adViewDidFinishLoad(const std::shared_ptr<DVAAdView>&) override {
        ++finished;
        return true;
    }
};

// The web engine and the reference server (see BridgeTest), with a banner
// from the server in an ad view on screen.
class AdViewDebugGestureTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto defaults = platform::UserDefaults::standard();
        defaults->setObjectForKey("1", kDVAEnableDebugSignalsKey);
        defaults->setObjectForKey(server_->baseURL() + adserver::kDebugLinkingPath, kDVADebugDeviceLinkingURLKey);

        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        adView_ = DVAAdView::create({0, 100, 320, 50});
        adView_->setDelegate(loads_);
        adView_->setViewController(root_);
        root_->view()->addSubview(adView_);
        adView_->loadRequest(platform::URLRequest(platform::URL::create(server_->baseURL() + adserver::kAdPath + "?slotname=unit")));
        ASSERT_TRUE(runMainUntil([&] { return loads_->finished > 0; }, 90.0));  // a bound: slow under load
        adView_->setAdDebugDialogString("creative 7 from the reference server");
    }
    void TearDown() override {
        for (const auto& alert : platform::AlertView::visibleAlertViews()) alert->dismissWithClickedButtonIndexAnimated(0, false);
        BridgeTest::TearDown();
    }

    // Right 20, left 20, right 20, left 5 over the ad, in small moves.
    void wiggle() {
        platform::Point at{100, 125};
        auto touch = window_->touchDown(at);
        for (double leg : {20.0, -20.0, 20.0, -5.0}) {
            for (int step = 0; step < 4; ++step) {
                at.x += leg / 4;
                window_->touchMove(touch, at);
            }
        }
        window_->touchUp(touch, at);
    }

    std::shared_ptr<DVADebugOptionsViewController> presentedScreen() const {
        return std::dynamic_pointer_cast<DVADebugOptionsViewController>(root_->presentedViewController());
    }
    static std::string topAlertTitle() {
        auto alerts = platform::AlertView::visibleAlertViews();
        return alerts.empty() ? "" : alerts.back()->title();
    }
    static void screenshot(const std::string& name) { platform::testing::saveKeyWindowPicture(name); }

    std::shared_ptr<platform::Window> window_ = platform::Window::create();
    std::shared_ptr<platform::ViewController> root_ = platform::ViewController::create();
    std::shared_ptr<FinishRecorder> loads_ = std::make_shared<FinishRecorder>();
    std::shared_ptr<DVAAdView> adView_;
};

} // namespace

TEST_F(AdViewDebugGestureTest, AWiggleOverTheAdOpensTheDebugOptionsScreen) {
    screenshot("AdViewDebugGesture-1-banner");
    window_->tap({100, 125});  // a tap is no wiggle
    EXPECT_FALSE(root_->presentedViewController());

    wiggle();
    auto screen = presentedScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->adDebugDialogString(), "creative 7 from the reference server");
    ASSERT_TRUE(runMainUntil([&] { return screen->appearanceState() == platform::ViewController::AppearanceState::Appeared; }));
    EXPECT_EQ(topAlertTitle(), "Debug Options");
    screenshot("AdViewDebugGesture-2-debug-options");

    ASSERT_TRUE(platform::AlertView::visibleAlertViews().back()->tapButtonWithTitle("Ad Information"));
    ASSERT_EQ(topAlertTitle(), "Debug Ad Information");
    EXPECT_EQ(platform::AlertView::visibleAlertViews().back()->message(), "creative 7 from the reference server");
    ASSERT_TRUE(platform::AlertView::visibleAlertViews().back()->tapButtonWithTitle("OK"));
    EXPECT_TRUE(runMainUntil([&] { return !root_->presentedViewController(); }));

    // An ad view that does not allow debugging ignores the wiggle.
    adView_->setShowDebug(false);
    wiggle();
    EXPECT_FALSE(root_->presentedViewController());
    EXPECT_EQ(topAlertTitle(), "");
}

TEST_F(AdViewDebugGestureTest, TheDebugWiggleRunsAlongsideOtherGesturesButNotAnotherWiggle) {
    int otherWiggles = 0, pans = 0;
    auto otherWiggle = DVAWiggleGestureRecognizer::create(DVAGestureAxis::Horizontal);
    otherWiggle->addTarget([&](const platform::GestureRecognizerPtr&) { ++otherWiggles; });
    auto pan = std::make_shared<platform::PanGestureRecognizer>([&](const platform::GestureRecognizerPtr&) { ++pans; });
    root_->view()->addGestureRecognizer(otherWiggle);
    root_->view()->addGestureRecognizer(pan);

    wiggle();
    EXPECT_TRUE(presentedScreen());
    EXPECT_GT(pans, 0);
    EXPECT_EQ(otherWiggles, 0);
}

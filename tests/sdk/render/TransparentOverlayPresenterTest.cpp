// The transparent overlay: the ad's view over the app in the app's window,
// touches outside the ad reaching the app, closing when the slot's placement
// leaves its window, following rotations, and a clear end without a window.
#include "FullScreenTestSupport.h"

#include "platform/ui/Screen.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/render/DVATransparentOverlayPresenter.h"
#include "sdk/render/DVAUnclickableView.h"
#include "sdk/render/DVAViewController.h"

namespace {

using fullscreentest::FullScreenTest;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// An ad controller that records the orientations it is told of.
struct RecordingController : DVAViewController {
    // Holds one entry per call, oldest first, so a test can check both how often the controller
    // was told and what it was told last.
    std::vector<platform::InterfaceOrientation> orientations;
    void viewChangedToOrientation(platform::InterfaceOrientation o) override { orientations.push_back(o); }
};

// Adds the presenter under test to the full screen fixture. The slot, the window, the root
// controller and the event record come from the base.
class TransparentOverlayPresenterTest : public FullScreenTest {
protected:
    // Presents a new controller over root and returns after its completion has run, so a test
    // starts with the overlay already up. The slot and the presenter must both be set before
    // presenting. A completion that never comes is recorded as a failure, but the controller is
    // still returned.
    std::shared_ptr<RecordingController> show() {
        auto c = std::make_shared<RecordingController>();
        c->setSlot(slot);
        presenter = DVATransparentOverlayPresenter::create();
        c->setPresenter(presenter);
        bool shown = false;
        c->presentFromViewControllerCompletion(root, [&] { shown = true; });
        EXPECT_TRUE(settle([&] { return shown; }));
        return c;
    }
    std::shared_ptr<DVATransparentOverlayPresenter> presenter;
};

TEST_F(TransparentOverlayPresenterTest, TouchesOutsideTheAdReachTheAppBeneath) {
    auto c = show();
    EXPECT_EQ(presenter->pivotView()->window(), window);
    EXPECT_EQ(c->view()->superview(), presenter->cropView());
    EXPECT_EQ(root->presentedViewController(), nullptr);  // no modal presentation
    EXPECT_EQ(presenter->presentationViewController(), root);
    // Converting to a null view gives window coordinates, which makes the crop area comparable
    // with the screen's application frame. The tolerance only absorbs rounding.
    EXPECT_TRUE(platform::nearlyEqual(presenter->cropView()->convertRectToView(presenter->cropView()->bounds(), nullptr),
                                      platform::Screen::mainScreen()->applicationFrame(), 1e-6));
    // The ad itself covers only part of its view's area, as a resized ad does.
    c->view()->setFrame({0, 100, 320, 50});
    // The content fills the resized ad view, whose top is at y 100, so its point (10, 10) is (10,
    // 110) in the crop view.
    auto content = platform::View::create({0, 0, 320, 50});
    c->view()->addSubview(content);
    const platform::Point inAd = content->convertPointToView({10, 10}, nullptr);
    EXPECT_EQ(window->hitTest(inAd), content);
    // Height 400 is well below the 50 point strip of the ad. The hit has to fall through the crop
    // and pivot views, which still cover this point, to the app's own view.
    EXPECT_EQ(window->hitTest({10, 400}), root->view());
    // The point is inside the view's own bounds, so the null answer comes from the class and not
    // from a miss.
    EXPECT_EQ(DVAUnclickableView::create({0, 0, 10, 10})->hitTest({5, 5}), nullptr);
    // The overlay is closed before the test ends. With no completion given, the slot's event is
    // what shows that the dismissal is over.
    c->relinquishScreenWithCompletion(nullptr);
    ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 1; }));
}

TEST_F(TransparentOverlayPresenterTest, ThePlacementLeavingItsWindowClosesTheOverlay) {
    auto c = show();
    // The slot is the notification's object. Posting it by hand stands in for the app taking the
    // placement out of its window.
    platform::NotificationCenter::defaultCenter()->post(kDVASlotDidLeaveWindowNotification, slot);
    ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 1; }));
    EXPECT_EQ(presenter->pivotView()->superview(), nullptr);
    EXPECT_EQ(c->view()->superview(), nullptr);
    EXPECT_FALSE(presenter->isShown());
    EXPECT_EQ(slot->intermission(), nullptr);
    // Once closed, the notification does nothing more.
    platform::NotificationCenter::defaultCenter()->post(kDVASlotDidLeaveWindowNotification, slot);
    // Time is allowed before counting again, because a second dismissal might arrive late and a
    // check made at once would miss it.
    pass(0.5);
    EXPECT_EQ(events->count("slot did dismiss"), 1);
}

TEST_F(TransparentOverlayPresenterTest, RotatingRecentresThePivotAndResizesTheCrop) {
    auto c = show();
    auto app = platform::Application::sharedApplication();
    // Presenting already reports the orientation once, so the report caused by the rotation below
    // is the second.
    ASSERT_EQ(c->orientations.size(), 1u);
    app->setStatusBarOrientation(platform::InterfaceOrientation::LandscapeLeft);
    ASSERT_TRUE(settle([&] { return c->orientations.size() == 2; }));
    EXPECT_EQ(c->orientations.back(), platform::InterfaceOrientation::LandscapeLeft);
    // The frame is read after the rotation, so the pivot and crop are held against the turned
    // screen and not the one they were first laid out for.
    const platform::Rect frame = platform::Screen::mainScreen()->applicationFrame();
    EXPECT_TRUE(platform::nearlyEqual(presenter->pivotView()->center(), {frame.midX(), frame.midY()}, 1e-6));
    EXPECT_EQ(presenter->cropView()->bounds().size, frame.size);
    // The orientation belongs to the shared application, so portrait is put back before this test
    // leaves.
    app->setStatusBarOrientation(platform::InterfaceOrientation::Portrait);
    c->relinquishScreenWithCompletion(nullptr);
    ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 1; }));
}

// Does without the fixture, because the fixture's window would give the overlay somewhere to show.
TEST(TransparentOverlayPresenterWithoutWindow, LogsAndEndsTheSpan) {
    platform::Error error;
    if (!platform::WebEngine::shared().start(&error)) GTEST_SKIP() << error.localizedDescription();
    auto slot = DVASlot::create({0, 0, 320, 50});
    auto events = std::make_shared<fullscreentest::ScreenEvents>();
    slot->setAdEventDelegate(events);
    // The ad views' placeholder window is the only one; hidden, it is no longer key.
    if (auto placeholder = DVAApplication::sharedInstance()->mainWindow()) placeholder->setHidden(true);
    // This is the precondition of the whole test: with a main window left, the presentation would
    // have a place to go.
    ASSERT_EQ(DVAApplication::sharedInstance()->mainWindow(), nullptr);
    // Filled inside the block below, where the test's only strong reference ends. Its expiry at
    // the end shows that a presentation that failed keeps nothing of the controller.
    std::weak_ptr<DVAViewController> weak;
    bool shown = false;
    CaptureStderr();
    {
        auto c = DVAViewController::create();
        weak = c;
        c->setSlot(slot);
        c->setPresenter(DVATransparentOverlayPresenter::create());
        c->presentFromViewControllerCompletion(platform::ViewController::create(), [&] { shown = true; });
    }
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return events->count("slot did dismiss") == 1; }, 60));
    // Log lines may be written after the call that caused them, so the logger is drained before
    // the captured text is read.
    DVALogger::sharedInstance()->waitForLogging();
    EXPECT_NE(GetCapturedStderr().find("Cannot show the ad full screen: there is no window to show it in."),
              std::string::npos);
    // Checked after the dismissal has arrived. The publisher hears that the screen is over, but
    // the completion for a successful showing never runs.
    EXPECT_FALSE(shown);
    EXPECT_EQ(slot->intermission(), nullptr);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return weak.expired(); }, 60));
}

} // namespace

// The swipe transition: the fraction of the way the finger went, the
// velocity rule at release (driven by synthetic touches on the manual
// clock), and the frames the animator starts and ends with.
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "sdk/render/DVAPercentDrivenUserInteractionAnimationController.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;

namespace {

using platform::Rect;
using Controller = DVAPercentDrivenUserInteractionAnimationController;

// Downward the fraction is (y - startY) / (height - startY), upward (startY - y) / startY, then
// clamped to 0..1. For the first row that is (290 - 100) / (480 - 100) = 190 / 380 = 0.5, for the
// second (400 - 300) / 400 = 0.25.
TEST(SwipeFraction, IsTheShareOfTheWayToTheFarEdgeKeptWithinZeroAndOne) {
    struct Row {
        double y, startY, height;
        bool topToBottom;
        double fraction;
    } rows[] = {
        {290, 100, 480, true, 0.5},     // top to bottom from 100 on a 480-point screen
        {300, 400, 480, false, 0.25},   // bottom to top from 400
        {100, 100, 480, true, 0},
        {50, 100, 480, true, 0},        // back past the start
        {600, 100, 480, true, 1},       // past the edge
        {480, 480, 480, true, 0},       // starting on the far edge: no way to go
        {490, 480, 480, true, 1},
        {0, 0, 480, false, 0},
        {-4, 0, 480, false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.y << " from " << row.startY << (row.topToBottom ? " down" : " up"));
        const double f = Controller::fractionForY(row.y, row.startY, row.height, row.topToBottom);
        // A start on the far edge makes the divisor zero: a plain division would give NaN at 480
        // from 480 and infinity at 490 from 480. The rows expect 0 while the finger has not passed
        // that edge and 1 once it has.
        EXPECT_TRUE(std::isfinite(f));
        EXPECT_DOUBLE_EQ(f, row.fraction);
    }
}

// Presents a page after a pan on the window, as the slot does: the pan's
// start presents, its later states drive the controller.
struct TransitionRecorder : DVAPercentDrivenUserInteractionAnimationControllerDelegate {
    // Kept as a list and not as a flag, so that a second end, or both kinds for one swipe, shows
    // up in the comparison.
    std::vector<std::string> ends;
    void animationControllerDidFinishAnimationTransition(const std::shared_ptr<Controller>&) override {
        ends.push_back("finished");
    }
    void animationControllerDidCancelAnimationTransition(const std::shared_ptr<Controller>&) override {
        ends.push_back("canceled");
    }
};

// Wires window, recognizer, animator and controller together so that synthetic touches alone drive
// a whole transition. One fixture serves all rows of a test, so each row has to leave the page
// dismissed before the next can present it.
class SwipeTransitionTest : public ::testing::Test {
protected:
    void SetUp() override {
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        animation->setTransitionDuration(1.0);
        controller->setDelegate(recorder);
        page->setTransitioningDelegate(controller);
        window->addGestureRecognizer(pan);
        pan->addTarget([this](const platform::GestureRecognizerPtr&) {
            if (pan->state() == platform::GestureRecognizerState::Began) {
                // The start must be set before presenting, because without a draggable view the
                // animator places the page's first frame by it.
                animation->setStartY(pan->locationOfTouch(0, nullptr).y);
                root->presentViewControllerAnimatedCompletion(page, true);
                // The first state only starts the presentation; the controller gets the pan from
                // its next state on.
                return;
            }
            controller->handlePanGesture(pan);
        });
    }
    // A drag through the points, 50 ms apart on the clock, released at the last one.
    void drag(const std::vector<double>& ys, std::function<void()> beforeRelease = {}) {
        auto touch = window->touchDown({160, ys.front()});
        for (std::size_t i = 1; i < ys.size(); ++i) {
            // Time passes before each move but not before the release, so the last step of the
            // list gives the speed at release: from 450 to 440 in 0.05 s is 200 points per second
            // upward.
            clock.advance(0.05s);
            window->touchMove(touch, {160, ys[i]});
        }
        // Last chance to look at the transition while the finger still holds it; the touch up ends
        // the pan.
        if (beforeRelease) beforeRelease();
        window->touchUp(touch, {160, ys.back()});
    }
    bool settle(const std::function<bool()>& predicate) { return clock.settle(predicate, 20.0s, 0.1s); }

    // Members are built in this order and destroyed in reverse: the manual clock is in place
    // before the window and outlives it, and the animation exists before the controller that is
    // created with it.
    platform::testing::ManualClockScope clock;
    std::shared_ptr<platform::Window> window = platform::Window::create();
    platform::ViewControllerPtr root = platform::ViewController::create();
    platform::ViewControllerPtr page = platform::ViewController::create();
    std::shared_ptr<DVAViewControllerFullScreenSwipeAnimation> animation = DVAViewControllerFullScreenSwipeAnimation::create();
    std::shared_ptr<Controller> controller = Controller::createWithAnimation(animation);
    std::shared_ptr<TransitionRecorder> recorder = std::make_shared<TransitionRecorder>();
    std::shared_ptr<platform::PanGestureRecognizer> pan = std::make_shared<platform::PanGestureRecognizer>();
};

TEST_F(SwipeTransitionTest, TheReleaseVelocityDecidesWhateverTheDistance) {
    const double height = platform::Screen::mainScreen()->bounds().height();
    struct Row {
        const char* name;
        std::int32_t direction;
        std::vector<double> ys;
        const char* end;
    } rows[] = {
        {"down far, then back up", kDVASwipeDirectionTopToBottom, {100, 115, 400, 450, 440}, "canceled"},
        {"down a little, still moving down", kDVASwipeDirectionTopToBottom, {100, 115, 130, 140}, "finished"},
        {"up a little, still moving up", kDVASwipeDirectionBottomToTop, {500, 485, 470, 460}, "finished"},
        {"up far, then back down", kDVASwipeDirectionBottomToTop, {500, 485, 100, 60, 70}, "canceled"},
        {"direction 0 is bottom to top", 0, {500, 485, 470}, "finished"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The recorder is shared by all rows; without this the ends of earlier swipes would be
        // compared too.
        recorder->ends.clear();
        animation->setDirection(row.direction);
        // Outside the range 0 to 1, so a hook that never ran fails the comparison below.
        double fractionBeforeRelease = -1;
        // In four rows the last step alone is 10 points, yet the end follows its direction: the
        // first row is canceled though the finger is still 340 points below its first touch, the
        // second finishes after only 40.
        drag(row.ys, [&] { fractionBeforeRelease = controller->percentComplete(); });
        // The fraction is the share of the way from the first touch to the far edge.
        const double startY = animation->startY(), y = row.ys.back();
        // Direction 0 lands in the upward branch of the formula, as the last row wants. If the pan
        // began at 485 and ended at 470, the fraction would be 15 / 485, about 0.031.
        const bool down = row.direction == kDVASwipeDirectionTopToBottom;
        EXPECT_NEAR(fractionBeforeRelease, down ? (y - startY) / (height - startY) : (startY - y) / startY, 1e-9);
        // Checked before the clock moves again, so the delegate has to be told during the release
        // itself and not when the remaining animation is over.
        EXPECT_EQ(recorder->ends, (std::vector<std::string>{row.end}));  // one end per swipe
        const bool finished = std::string(row.end) == "finished";
        // A canceled presentation settles too, so only the presented controller checked next tells
        // the two ends apart.
        ASSERT_TRUE(settle([&] { return !page->isBeingPresented(); }));
        EXPECT_EQ(root->presentedViewController() == page, finished);
        if (finished) {
            bool dismissed = false;
            // The controller offers nothing to drive a dismissal by finger, so this one runs on
            // the clock alone. It must complete before the next row presents the same page.
            root->dismissViewControllerAnimatedCompletion(true, [&] { dismissed = true; });
            ASSERT_TRUE(settle([&] { return dismissed; }));
        }
    }
}

TEST(SwipeAnimation, AnimatingTopToBottomFollowsThePresentationAndTheDirection) {
    auto animation = DVAViewControllerFullScreenSwipeAnimation::create();
    auto controller = Controller::createWithAnimation(animation);
    struct Row {
        std::int32_t direction;
        bool presenting, topToBottom;
    } rows[] = {{1, true, true}, {1, false, false}, {2, true, false}, {2, false, true}, {0, true, false}, {0, false, false}};
    // Direction 1 moves down when presenting and up when dismissing, direction 2 the other way
    // round. Direction 0 is no full alias of 2: it counts as bottom to top in both cases.
    for (const Row& row : rows) {
        animation->setDirection(row.direction);
        auto p = platform::ViewController::create();
        // Called for the side effect: asking for the animator tells the controller whether a
        // presentation or a dismissal comes next. The returned animator is not needed.
        if (row.presenting) controller->animationControllerForPresentedControllerPresentingControllerSourceController(p, p, p);
        else controller->animationControllerForDismissedController(p);
        EXPECT_EQ(controller->isAnimatingTopToBottom(), row.topToBottom) << row.direction << row.presenting;
        EXPECT_EQ(controller->isAnimatingBottomToTop(), !row.topToBottom);
    }
    // Only presentation is interactive; a null controller lets the dismissal play by itself.
    EXPECT_EQ(controller->interactionControllerForPresentation(animation), controller);
    EXPECT_EQ(controller->interactionControllerForDismissal(animation), nullptr);
}

// The animator's frames in a 320 × 480 container with an ad 50 high at y = 200.
TEST(SwipeAnimation, FramesOfPresentationAndDismissal) {
    platform::testing::ManualClockScope clock;
    auto container = platform::View::create({0, 0, 320, 480});
    auto ad = platform::View::create({0, 200, 320, 50});
    container->addSubview(ad);
    auto from = platform::ViewController::create(), to = platform::ViewController::create();
    auto context = std::make_shared<platform::TransitionContext>(container, from, to, true, true, [](bool) {});
    // With an ad the page starts touching it and both move the same distance. Downward the page's
    // bottom edge is at the ad's top, 200 - 480 = -280, and the ad travels 280 to 480. Upward the
    // page starts at the ad's bottom, 250, and the ad travels to 200 - 250 = -50. The draggable
    // rows have startY 0, so using the finger there would give -480 or 0 instead.
    struct Row {
        bool draggable;
        std::int32_t direction;
        double startY;
        double presentedStartY;
        double snapshotEndY;  // NaN: no snapshot moves
    } rows[] = {
        {true, 1, 0, -280, 480},
        {true, 2, 0, 250, -50},
        {false, 1, 300, -180, NAN},  // bottom edge at the finger
        {false, 2, 300, 300, NAN},   // top edge at the finger
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.direction << (row.draggable ? " draggable" : ""));
        // A new animator per row, since it keeps state from the presentation for the dismissal.
        auto animation = DVAViewControllerFullScreenSwipeAnimation::create();
        animation->setDirection(row.direction);
        animation->setStartY(row.startY);
        animation->setDraggableView(row.draggable ? ad : nullptr);
        animation->willAnimatePresentation();
        auto presented = row.direction == 1
                             ? animation->animationContextForTopToBottomAnimationPresentationWithTransitionContext(context)
                             : animation->animationContextForBottomToTopAnimationPresentationWithTransitionContext(context);
        EXPECT_EQ(presented->animatedViewController, to);
        EXPECT_EQ(presented->animatedViewStartFrame, (Rect{0, row.presentedStartY, 320, 480}));
        EXPECT_EQ(presented->animatedViewEndFrame, container->bounds());
        EXPECT_EQ(animation->draggableViewShownOnPresentation(), row.draggable);
        if (!row.draggable) {
            EXPECT_EQ(presented->draggableViewSnapshot, nullptr);
            // Leaves before the NaN of these rows is used; NaN equals nothing, itself included, so
            // a comparison with it would always fail.
            continue;
        }
        ASSERT_TRUE(presented->draggableViewSnapshot);
        EXPECT_EQ(presented->draggableViewStartFrame, (Rect{0, 200, 320, 50}));
        EXPECT_EQ(presented->draggableViewEndFrame, (Rect{0, row.snapshotEndY, 320, 50}));

        // Dismissal plays it backwards: the snapshot comes back to the ad, the page goes back where it started.
        to->view()->setFrame(container->bounds());
        // The two controllers swap places, but the animated one is still the page, now the one
        // being left.
        auto back = std::make_shared<platform::TransitionContext>(container, to, from, true, false, [](bool) {});
        animation->willAnimateDismissal();
        auto dismissed = animation->animationContextForRestoringAnimationToSavedState(back);
        EXPECT_EQ(dismissed->animatedViewController, to);
        EXPECT_EQ(dismissed->animatedViewStartFrame, container->bounds());
        EXPECT_EQ(dismissed->animatedViewEndFrame, presented->animatedViewStartFrame);
        EXPECT_EQ(dismissed->draggableViewStartFrame, presented->draggableViewEndFrame);
        EXPECT_EQ(dismissed->draggableViewEndFrame, (Rect{0, 200, 320, 50}));
    }
    // A turned ad changes size in the container: it is not moved, and the finger decides.
    ad->setTransform(platform::AffineTransform::makeRotation(0.3));
    auto animation = DVAViewControllerFullScreenSwipeAnimation::create();
    animation->setDirection(1);
    animation->setStartY(300);
    animation->setDraggableView(ad);
    auto presented = animation->animationContextForTopToBottomAnimationPresentationWithTransitionContext(context);
    EXPECT_EQ(presented->draggableViewSnapshot, nullptr);
    EXPECT_EQ(presented->draggableViewEndFrame, Rect::zero());
    // The same 300 - 480 = -180 as in the row without an ad.
    EXPECT_EQ(presented->animatedViewStartFrame, (Rect{0, -180, 320, 480}));
    EXPECT_FALSE(animation->draggableViewShownOnPresentation());
}

} // namespace

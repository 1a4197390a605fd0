/*
 * Sends synthetic touches through a window and checks how gesture recognizers change state, call
 * their targets and compete for a touch. Hit testing picks the view, and recognizers on it and on
 * the window behind it follow the touch alongside the view's own touch methods, until a recognized
 * gesture takes it away. The fixture runs on a manual clock, so pan velocity and the gap between
 * taps come from explicit advances. Touch positions are in window coordinates, while translations
 * and locations are read in a view's own.
 */
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace platform;
using platform::testing::ManualClockScope;

namespace {
using State = GestureRecognizerState;

// Logs only the phase names and does not forward to View, so the log shows what was delivered to
// the view, including a cancel when a recognizer takes the touch.
struct TouchRecordingView : View {
    std::vector<std::string> events;
    using View::View;
    void touchesBegan(const TouchList&) override { events.push_back("began"); }
    void touchesMoved(const TouchList&) override { events.push_back("moved"); }
    void touchesEnded(const TouchList&) override { events.push_back("ended"); }
    void touchesCancelled(const TouchList&) override { events.push_back("cancelled"); }
};

// An unset optional stands for a delegate with no opinion, so the recognizer's default applies.
// The test sets one answer at a time and resets it before the next case.
struct Delegate : GestureRecognizerDelegate {
    std::optional<bool> shouldBegin, shouldReceive, simultaneous;
    std::optional<bool> gestureRecognizerShouldBegin(GestureRecognizer&) override { return shouldBegin; }
    std::optional<bool> gestureRecognizerShouldReceiveTouch(GestureRecognizer&, Touch&) override { return shouldReceive; }
    std::optional<bool> gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(GestureRecognizer&,
                                                                                             GestureRecognizer&) override {
        return simultaneous;
    }
};

struct GestureTest : ::testing::Test {
    // Declared first, so the manual clock is in place before the window is built and is destroyed
    // after it.
    ManualClockScope clock;
    std::shared_ptr<Window> window = Window::create({0, 0, 320, 480});
    std::shared_ptr<TouchRecordingView> target = std::make_shared<TouchRecordingView>(Rect{100, 100, 100, 100});
    std::shared_ptr<View> cover = View::create({0, 300, 320, 100});
    void SetUp() override {
        window->addSubview(target);
        window->addSubview(cover);
        window->makeKeyAndVisible();
    }
};
} // namespace

TEST_F(GestureTest, PanGoesThroughItsStatesWithTranslationAndVelocity) {
    auto pan = std::make_shared<PanGestureRecognizer>();
    std::vector<State> states;
    std::vector<Point> translations;
    pan->addTarget([&](const GestureRecognizerPtr& r) {
        states.push_back(r->state());
        translations.push_back(std::static_pointer_cast<PanGestureRecognizer>(r)->translationInView(target.get()));
    });
    target->addGestureRecognizer(pan);
    auto touch = window->touchDown({150, 150});
    EXPECT_EQ(pan->state(), State::Possible);
    clock.advance(0.01s);
    window->touchMove(touch, {155, 150});  // under the threshold
    EXPECT_EQ(pan->state(), State::Possible);
    clock.advance(0.01s);
    window->touchMove(touch, {170, 150});
    EXPECT_EQ(pan->state(), State::Began);
    clock.advance(0.01s);
    window->touchMove(touch, {180, 160});
    EXPECT_EQ(pan->state(), State::Changed);
    // The last step covers 10 points on each axis in 0.01 s, hence 1000 points per second. Without
    // the clock advances there would be no elapsed time to divide by.
    const Point velocity = pan->velocityInView(target.get());
    EXPECT_NEAR(velocity.x, 1000, 1e-6);
    EXPECT_NEAR(velocity.y, 1000, 1e-6);
    EXPECT_EQ(pan->locationInView(target.get()), (Point{80, 60}));
    window->touchUp(touch, {180, 160});
    EXPECT_EQ(states, (std::vector<State>{State::Began, State::Changed, State::Ended}));
    // Measured from touch-down, (180 - 150, 160 - 150), so the travel spent below the threshold is
    // included.
    EXPECT_EQ(translations.back(), (Point{30, 10}));
    EXPECT_EQ(pan->state(), State::Possible);  // reset after the sequence
    // The view saw the touch begin, then lost it to the recognizer.
    EXPECT_EQ(target->events, (std::vector<std::string>{"began", "moved", "cancelled"}));
}

TEST_F(GestureTest, PanTranslationFollowsTheViewsTransform) {
    auto pan = std::make_shared<PanGestureRecognizer>();
    target->setTransform(AffineTransform::makeScale(2, 2));
    target->addGestureRecognizer(pan);
    auto touch = window->touchDown({150, 150});
    window->touchMove(touch, {190, 150});
    // The view is scaled by 2, so 40 window points are 20 of its own; a null view reads the
    // distance in window coordinates.
    EXPECT_EQ(pan->translationInView(target.get()), (Point{20, 0}));
    EXPECT_EQ(pan->translationInView(nullptr), (Point{40, 0}));
    // Restarts the count at the current position: the next 10 window points read as 5, not 25.
    pan->setTranslation({0, 0}, target.get());
    window->touchMove(touch, {200, 150});
    EXPECT_EQ(pan->translationInView(target.get()), (Point{5, 0}));
    window->touchCancel(touch);
    EXPECT_EQ(pan->state(), State::Possible);
}

TEST_F(GestureTest, TapAndSwipeAreRecognizedThroughHitTesting) {
    int taps = 0, swipes = 0, coveredTaps = 0;
    auto tap = std::make_shared<TapGestureRecognizer>([&](const GestureRecognizerPtr& r) {
        if (r->state() == State::Ended) ++taps;
    });
    auto swipe = std::make_shared<SwipeGestureRecognizer>([&](const GestureRecognizerPtr&) { ++swipes; });
    // Directions are a bit mask, so one recognizer accepts either left or up.
    swipe->setDirection(SwipeDirectionLeft | SwipeDirectionUp);
    auto coverTap = std::make_shared<TapGestureRecognizer>([&](const GestureRecognizerPtr&) { ++coveredTaps; });
    target->addGestureRecognizer(tap);
    target->addGestureRecognizer(swipe);
    cover->addGestureRecognizer(coverTap);

    window->tap({150, 150});
    EXPECT_EQ(taps, 1);
    window->tap({10, 10});  // outside the target: the window has no recognizer
    window->tap({150, 350});
    EXPECT_EQ(coveredTaps, 1);
    EXPECT_EQ(taps, 1);

    window->swipe({190, 150}, {110, 150});  // left
    EXPECT_EQ(swipes, 1);
    window->swipe({110, 150}, {190, 150});  // right: not allowed
    // This path goes 50 across and 70 up: mostly upward, which is allowed, but too far off the
    // axis to count.
    window->swipe({150, 190}, {200, 120});  // too slanted
    EXPECT_EQ(swipes, 1);
    window->swipe({150, 199}, {150, 101});  // up
    EXPECT_EQ(swipes, 2);
    window->swipe({190, 150}, {110, 150}, 8, 2.0);  // too slow
    EXPECT_EQ(swipes, 2);
    EXPECT_EQ(taps, 1);  // the tap failed whenever the finger moved
    cover->setUserInteractionEnabled(false);  // the tap now reaches the window behind it
    window->tap({150, 350});
    EXPECT_EQ(coveredTaps, 1);
}

TEST_F(GestureTest, DoubleTapNeedsTwoQuickTaps) {
    int recognized = 0;
    auto doubleTap = std::make_shared<TapGestureRecognizer>([&](const GestureRecognizerPtr&) { ++recognized; });
    doubleTap->setNumberOfTapsRequired(2);
    target->addGestureRecognizer(doubleTap);
    window->tap({150, 150});
    EXPECT_EQ(recognized, 0);
    clock.advance(0.1s);
    window->tap({150, 150});
    EXPECT_EQ(recognized, 1);
    // A recognized pair is used up, so this tap starts a new count rather than pairing with the
    // one before.
    window->tap({150, 150});
    clock.advance(1.0s);  // too slow: starts again
    window->tap({150, 150});
    EXPECT_EQ(recognized, 1);
}

TEST_F(GestureTest, DelegateAndEnabledFlagGateRecognition) {
    auto delegate = std::make_shared<Delegate>();
    int pans = 0, taps = 0;
    auto pan = std::make_shared<PanGestureRecognizer>([&](const GestureRecognizerPtr&) { ++pans; });
    // The outer pan's callbacks are counted in taps. The window is the target's parent, so both
    // pans can follow the same touch.
    auto outerPan = std::make_shared<PanGestureRecognizer>([&](const GestureRecognizerPtr&) { ++taps; });
    pan->setDelegate(delegate);
    target->addGestureRecognizer(pan);
    window->addGestureRecognizer(outerPan);

    // A pan that wins this drag gets three callbacks: Began at 180, Changed at 190 and Ended on
    // lifting. A count of 0 means it never began.
    auto drag = [&] {
        auto t = window->touchDown({150, 150});
        window->touchMove(t, {180, 150});
        window->touchMove(t, {190, 150});
        window->touchUp(t, {190, 150});
    };
    drag();  // the inner pan begins first and the outer one fails
    EXPECT_EQ(pans, 3);
    EXPECT_EQ(taps, 0);

    // Only the inner pan has a delegate, so one yes is enough for both to run.
    delegate->simultaneous = true;
    pans = taps = 0;
    drag();
    EXPECT_EQ(pans, 3);
    EXPECT_EQ(taps, 3);

    delegate->simultaneous.reset();
    // Refusing to begin makes the inner pan fail, which leaves the touch to the outer one.
    delegate->shouldBegin = false;
    pans = taps = 0;
    drag();
    EXPECT_EQ(pans, 0);
    EXPECT_EQ(taps, 3);

    delegate->shouldBegin.reset();
    delegate->shouldReceive = false;
    pans = taps = 0;
    drag();
    EXPECT_EQ(pans, 0);

    delegate->shouldReceive.reset();
    pan->setEnabled(false);
    pans = 0;
    drag();
    EXPECT_EQ(pans, 0);
}

TEST_F(GestureTest, RecognizerWithoutCancellingLeavesTheViewItsTouches) {
    auto pan = std::make_shared<PanGestureRecognizer>();
    pan->setCancelsTouchesInView(false);
    target->addGestureRecognizer(pan);
    auto t = window->touchDown({150, 150});
    window->touchMove(t, {190, 150});
    window->touchUp(t, {190, 150});
    EXPECT_EQ(target->events, (std::vector<std::string>{"began", "moved", "ended"}));
}

TEST(GestureRecognizerAlone, RemovedViewAndTargets) {
    auto view = View::create({0, 0, 10, 10});
    int calls = 0;
    auto r = std::make_shared<TapGestureRecognizer>();
    // Only its address matters: it is the key by which removeTarget() finds the closure.
    int owner = 0;
    r->addTarget([&](const GestureRecognizerPtr&) { ++calls; }, &owner);
    view->addGestureRecognizer(r);
    EXPECT_EQ(r->view(), view);
    r->setState(State::Ended);
    r->removeTarget(&owner);
    // Returns the recognizer to its start, so the second Ended is a fresh change and the unchanged
    // count is due to the removed target.
    r->reset();
    r->setState(State::Ended);
    EXPECT_EQ(calls, 1);
    view->removeGestureRecognizer(r);
    EXPECT_EQ(r->view(), nullptr);
    EXPECT_TRUE(view->gestureRecognizers().empty());
}

/*
 * Drives custom presentation and dismissal of a view controller, and plain view animations, on a
 * manually advanced clock so that no test waits in real time. Presenting asks the transitioning
 * delegate for an animator and, if there is one, an interaction object; the animator moves the
 * views in the container and reports the end to the transition context. That report lets the
 * presentation finish or roll back. Tests first advance the clock and then run the main loop,
 * since completions arrive asynchronously. The animator's log shows in which mode each run started
 * and how it ended.
 */
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/PercentDrivenInteractiveTransition.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace platform;
using platform::testing::ManualClockScope;
using platform::testing::runMainUntil;

namespace {
// Slides the presented view down from above the container.
struct SlideAnimator : ViewControllerAnimatedTransitioning {
    // Must be set before each run, as one animator serves both directions; the delegate does so
    // when it hands the animator out.
    bool presenting = true;
    std::vector<std::string> log;
    double transitionDuration(const TransitionContextPtr&) override { return 0.5; }
    // Works in three steps: puts both views in the container, places the moving one at its start,
    // then animates it to its end. With a 320 x 480 container the presented view goes from y =
    // -480 to 0, and a dismissed one goes back.
    void animateTransition(const TransitionContextPtr& context) override {
        auto from = context->viewControllerForKey(kTransitionContextFromViewControllerKey);
        auto to = context->viewControllerForKey(kTransitionContextToViewControllerKey);
        auto container = context->containerView();
        const Rect c = container->bounds();
        auto moving = presenting ? to : from;
        // The view added last is in front, so the sliding view is added second in both directions
        // and covers the one that stays still.
        if (presenting) {
            container->addSubview(from->view());
            container->addSubview(to->view());
        } else {
            container->addSubview(to->view());
            container->addSubview(from->view());
        }
        // Set outside the animation block so that the slide has a defined starting position.
        moving->view()->setFrame(presenting ? Rect{0, -c.height(), c.width(), c.height()} : c);
        log.push_back(context->isInteractive() ? "animate interactive" : "animate");
        View::animateWithDuration(0.5, [&, moving, c] {
            moving->view()->setFrame(presenting ? c : Rect{0, -c.height(), c.width(), c.height()});
        }, [this, context](bool) {
            log.push_back(context->transitionWasCancelled() ? "complete NO" : "complete YES");
            context->completeTransition(!context->transitionWasCancelled());
        });
    }
};

struct TransitioningDelegate : ViewControllerTransitioningDelegate {
    std::shared_ptr<SlideAnimator> animator = std::make_shared<SlideAnimator>();
    // Left null for an ordinary timed transition; the interactive test fills it in before
    // presenting.
    std::shared_ptr<PercentDrivenInteractiveTransition> interaction;
    std::shared_ptr<ViewControllerAnimatedTransitioning> animationControllerForPresentedControllerPresentingControllerSourceController(
        const ViewControllerPtr&, const ViewControllerPtr&, const ViewControllerPtr&) override {
        animator->presenting = true;
        return animator;
    }
    std::shared_ptr<ViewControllerAnimatedTransitioning> animationControllerForDismissedController(
        const ViewControllerPtr&) override {
        animator->presenting = false;
        return animator;
    }
    std::shared_ptr<ViewControllerInteractiveTransitioning> interactionControllerForPresentation(
        const std::shared_ptr<ViewControllerAnimatedTransitioning>& a) override {
        return interaction;
    }
};

struct TransitionTest : ::testing::Test {
    // Declared first, so the manual clock is in force before the window and controllers are built
    // and is released only after they are destroyed.
    ManualClockScope clock;
    std::shared_ptr<Window> window = Window::create({0, 0, 320, 480});
    ViewControllerPtr root = ViewController::create();
    ViewControllerPtr store = ViewController::create();
    std::shared_ptr<TransitioningDelegate> delegate = std::make_shared<TransitioningDelegate>();
    void SetUp() override {
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        store->setTransitioningDelegate(delegate);
    }
};
} // namespace

TEST_F(TransitionTest, CustomAnimatorPresentsAndDismisses) {
    bool presented = false;
    root->presentViewControllerAnimatedCompletion(store, true, [&] { presented = true; });
    EXPECT_EQ(store->view()->frame(), (Rect{0, 0, 320, 480}));  // the model takes the end value at once
    // Together with the next check this shows that the view is in the window's tree but not
    // directly under the window.
    EXPECT_NE(store->view()->superview(), window);               // inside the transition container
    EXPECT_EQ(store->view()->window(), window);
    // Exactly the animator's duration; the completion itself is delivered while the main loop runs
    // in the next line.
    clock.advance(0.5s);
    ASSERT_TRUE(runMainUntil([&] { return presented; }));
    // Once the presentation has finished, the covered controller's view is out of the window,
    // although the animator had put it in the container.
    EXPECT_EQ(root->view()->window(), nullptr);
    EXPECT_EQ(store->appearanceState(), ViewController::AppearanceState::Appeared);

    bool dismissed = false;
    store->dismissViewControllerAnimatedCompletion(true, [&] { dismissed = true; });
    clock.advance(0.5s);
    ASSERT_TRUE(runMainUntil([&] { return dismissed; }));
    EXPECT_EQ(root->view()->superview(), window);  // back where it was
    EXPECT_EQ(store->view()->window(), nullptr);
    EXPECT_EQ(window->subviews().size(), 1u);        // the container is gone
    EXPECT_EQ(root->appearanceState(), ViewController::AppearanceState::Appeared);
    // One start and one end per direction, which also shows that no transition was completed
    // twice.
    EXPECT_EQ(delegate->animator->log, (std::vector<std::string>{"animate", "complete YES", "animate", "complete YES"}));
}

TEST_F(TransitionTest, InteractivePresentationWaitsForTheFingerAndCanBeCancelled) {
    // Wraps the same animator that the delegate returns, so progress and animation belong to one
    // transition.
    delegate->interaction = std::make_shared<PercentDrivenInteractiveTransition>(delegate->animator);
    bool presented = false;
    root->presentViewControllerAnimatedCompletion(store, true, [&] { presented = true; });
    delegate->interaction->updateInteractiveTransition(0.5);
    // Ten times the animation's length: time alone must not finish a transition that is under
    // interactive control.
    clock.advance(5s);
    platform::testing::spinMain();
    EXPECT_FALSE(presented);  // held until the user lets go
    EXPECT_TRUE(store->isBeingPresented());
    delegate->interaction->cancelInteractiveTransition();
    ASSERT_TRUE(runMainUntil([&] { return !store->isBeingPresented(); }));
    // A cancelled presentation never calls its completion, so the flag is still false and can be
    // used again for the second run.
    EXPECT_FALSE(presented);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(root->view()->superview(), window);
    EXPECT_EQ(store->view()->window(), nullptr);
    EXPECT_EQ(root->appearanceState(), ViewController::AppearanceState::Appeared);
    EXPECT_EQ(store->appearanceState(), ViewController::AppearanceState::Disappeared);

    // Again, finished this time.
    root->presentViewControllerAnimatedCompletion(store, true, [&] { presented = true; });
    // The interaction object is reused after a cancel, and finishing works without any progress
    // update before it.
    delegate->interaction->finishInteractiveTransition();
    ASSERT_TRUE(runMainUntil([&] { return presented; }));
    EXPECT_EQ(root->presentedViewController(), store);
    EXPECT_EQ(delegate->animator->log, (std::vector<std::string>{"animate interactive", "complete NO",
                                                                 "animate interactive", "complete YES"}));
}

TEST(Animations, CompletionRunsAfterTheDurationOnTheClock) {
    ManualClockScope clock;
    auto v = View::create({0, 0, 10, 10});
    bool done = false;
    // Duration and delay add up to 0.5 s. At 0.4 s the duration alone has passed but not the sum,
    // so the completion must not have run; the further 0.1 s reaches it.
    View::animateWithDuration(0.25, 0.25, AnimationOptionNone, [&] { v->setAlpha(0); }, [&](bool finished) {
        done = finished;
    });
    EXPECT_EQ(v->alpha(), 0);
    clock.advance(0.4s);
    platform::testing::spinMain();
    EXPECT_FALSE(done);
    clock.advance(0.1s);
    EXPECT_TRUE(runMainUntil([&] { return done; }));

    // This switch is shared by all views, so it is turned back on at the end to keep later tests
    // animated.
    View::setAnimationsEnabled(false);
    bool immediate = false;
    // With animations off the 10 s are not waited for, and the clock is not advanced here.
    View::animateWithDuration(10, [] {}, [&](bool) { immediate = true; });
    EXPECT_FALSE(immediate);  // still asynchronous
    EXPECT_TRUE(runMainUntil([&] { return immediate; }));
    View::setAnimationsEnabled(true);
}

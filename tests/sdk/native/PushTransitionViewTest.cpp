// The push transition view on the manual clock: one view never moves, three
// views cycle every presentation plus animation time with a push from the
// top, quick successive changes leave one cycle, and a view that goes away
// takes its pending step with it.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/native/DVAPushTransitionView.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using platform::Rect;

class PushTransitionViewTest : public ::testing::Test {
protected:
    // Lets everything already due on the main loop run.
    static void drain() {
        bool turned = false;
        platform::DispatchQueue::main()->async([&] { turned = true; });
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return turned; }, 60));
    }
    static std::vector<platform::ViewPtr> views(int count) {
        std::vector<platform::ViewPtr> list;
        for (int i = 0; i < count; ++i) list.push_back(platform::View::create(Rect(0, 0, 10 + i, 10)));
        return list;
    }
    platform::testing::ManualClockScope clock_;
};

TEST_F(PushTransitionViewTest, OneViewIsShownAndNeverAnimated) {
    auto view = DVAPushTransitionView::create(Rect(0, 0, 20, 20));
    auto one = views(1);
    view->setViews(one);
    EXPECT_EQ(view->currentView(), one[0]);
    EXPECT_EQ(one[0]->superview(), view->clippingView());
    clock_.advance(60s);
    drain();
    EXPECT_EQ(view->animationCount(), 0u);
    EXPECT_EQ(view->currentView(), one[0]);
}

TEST_F(PushTransitionViewTest, ThreeViewsCycleEveryFiveSecondsWithAPushFromTheTop) {
    auto view = DVAPushTransitionView::create(Rect(0, 0, 20, 20));
    EXPECT_DOUBLE_EQ(view->presentationDuration(), 4.0);
    EXPECT_DOUBLE_EQ(view->animationDuration(), 1.0);
    auto three = views(3);
    view->setViews(three);
    EXPECT_EQ(view->currentView(), three[0]);
    clock_.advance(4.9s);
    drain();
    EXPECT_EQ(view->currentView(), three[0]) << "not before presentation plus animation time";
    for (int expected : {1, 2, 0, 1}) {
        SCOPED_TRACE(expected);
        clock_.advance(platform::Seconds(expected == 1 && view->animationCount() == 0 ? 0.1 : 5.0));
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return view->currentView() == three[expected]; }, 60));
        EXPECT_EQ(three[expected]->superview(), view->clippingView());
        EXPECT_EQ(view->clippingView()->subviews().size(), 1u) << "only the current view is shown";
    }
    EXPECT_EQ(view->animationCount(), 4u);
    EXPECT_EQ(view->lastTransition().type, "push");
    EXPECT_EQ(view->lastTransition().subtype, "fromTop");
    EXPECT_EQ(view->lastTransition().key, "PushNewView");
    EXPECT_DOUBLE_EQ(view->lastTransition().duration, 1.0);
}

TEST_F(PushTransitionViewTest, QuickChangesLeaveOneCycleAndAGoneViewTakesItsStepAlong) {
    auto view = DVAPushTransitionView::create(Rect(0, 0, 20, 20));
    auto two = views(2);
    // As the badge sets it up: animation, presentation, then the views.
    view->setViews(two);
    view->setAnimationDuration(0.5);
    view->setPresentationDuration(1.5);
    view->setViews(two);
    EXPECT_EQ(view->animationGroupIdentifier(), 4);
    clock_.advance(2.0s);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return view->animationCount() == 1; }, 60));
    clock_.advance(3.0s);  // the stale steps of the first setViews (due at 5 s) are dropped
    drain();
    EXPECT_EQ(view->animationCount(), 2u) << "one step at 2 s and one at 4 s, nothing more";
    std::weak_ptr<DVAPushTransitionView> weak = view;
    view.reset();
    EXPECT_TRUE(weak.expired()) << "a pending step holds the view weakly";
    clock_.advance(10s);
    drain();
}

} // namespace

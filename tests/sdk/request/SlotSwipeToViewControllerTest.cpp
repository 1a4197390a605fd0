// Swipe to view controller on a slot: one end event per swipe, the slot held
// until the presentation is cancelled or the store page dismissed, the
// intermission of the store page, pans outside the swipeable areas, the
// geometry check that tells the page only of changes, and the configuration.
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"
#include "platform/web/WebEngine.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/foundation/DVAScheduler.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAIntermission.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVASwipeToViewControllerConfigurations.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Checks the swipe feature at two levels. One test builds configurations from dictionaries and
// reads back what was accepted; the fixture tests put an ad view into a live window, drag a touch
// across it on a manual clock and read the outcome from the slot, its owner and the commands sent
// to the ad's page. The dictionary built here feeds both levels, so its product ID, strip and
// metadata return in later expectations. The slot must receive its ad before its view is placed,
// and swiping must be enabled before a drag can start a presentation.
platform::Dictionary configuration() {
    return {
        {"app_store_product_id", 123456},
        {"swipeable_rectangles", platform::Array{platform::Dictionary{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 30}}}},
        {"swipe_event_creative_metadata", platform::Dictionary{{"creative", "c1"}}},
        {"swipe_animation_transition_duration", 0.5},
    };
}

// An unusable value costs only its own key: creation still succeeds for each row, and the key
// falls back to no product ID, no rectangles or a duration of 1.0.
TEST(SwipeToViewControllerConfigurations, TakesEachKeyOnlyWithTheKindItNeeds) {
    auto parsed = DVASwipeToViewControllerConfigurations::createWithSwipeConfigurations(configuration());
    ASSERT_TRUE(parsed);
    // The number 123456 is read back as text, whereas the table below has the text "123" refused:
    // this key takes a number.
    EXPECT_EQ(parsed->swipeableInAppStoreProductID(), std::optional<std::string>("123456"));
    ASSERT_TRUE(parsed->swipeableRectangles());
    EXPECT_EQ(*parsed->swipeableRectangles(), (std::vector<platform::Rect>{{0, 0, 320, 30}}));
    EXPECT_EQ(parsed->swipeEventCreativeMetadata(), std::optional<platform::Dictionary>({{"creative", "c1"}}));
    EXPECT_EQ(parsed->swipeAnimationTransitionDuration(), 0.5);
    // The dictionary names neither a direction nor a draggable flag, so this line and the next pin
    // the defaults.
    EXPECT_EQ(parsed->swipeDirection(), 0);
    EXPECT_FALSE(parsed->isAdDraggable());

    struct Row {
        const char* name;
        platform::Dictionary input;
        bool hasProductID;
        std::size_t rectangles;  // 0: none
        // Durations out of range are replaced, not clamped: 10 is kept, while 0, -2, 3600 and
        // 1e300 all become 1.0.
        double duration;
    } rows[] = {
        {"empty", {}, false, 0, 1.0},
        {"product id as text", {{"app_store_product_id", "123"}}, false, 0, 1.0},
        {"zero duration", {{"swipe_animation_transition_duration", 0}}, false, 0, 1.0},
        {"negative duration", {{"swipe_animation_transition_duration", -2.0}}, false, 0, 1.0},
        {"longest duration", {{"swipe_animation_transition_duration", 10}}, false, 0, 10.0},
        // A store page that takes an hour to slide away could not be closed.
        {"duration of an hour", {{"swipe_animation_transition_duration", 3600}}, false, 0, 1.0},
        {"duration past any clock", {{"swipe_animation_transition_duration", 1e300}}, false, 0, 1.0},
        {"one valid, one incomplete rectangle",
         {{"swipeable_rectangles",
           platform::Array{platform::Dictionary{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}},
                           platform::Dictionary{{"x", 1}, {"y", 2}, {"width", 3}}, platform::Value("not a rectangle")}}},
         false, 1, 1.0},
        {"no valid rectangle", {{"swipeable_rectangles", platform::Array{platform::Dictionary{{"x", 1}}}}}, false, 0, 1.0},
        {"rectangles not an array", {{"swipeable_rectangles", platform::Dictionary{}}}, false, 0, 1.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto c = DVASwipeToViewControllerConfigurations::createWithSwipeConfigurations(row.input);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->swipeableInAppStoreProductID().has_value(), row.hasProductID);
        // A missing list and an empty one both count as 0 here. In the mixed row only the first of
        // three entries has all four numbers, so the count is 1 and the bad entries do not discard
        // the good one.
        EXPECT_EQ(c->swipeableRectangles() ? c->swipeableRectangles()->size() : 0u, row.rectangles);
        EXPECT_EQ(c->swipeAnimationTransitionDuration(), row.duration);
    }
    // An ad dictionary carries it under "swipe_to_viewcontroller".
    auto ad = DVAAd::createWithDictionary({{"swipe_to_viewcontroller", configuration()}});
    ASSERT_TRUE(ad && ad->swipeToViewControllerConfigurations());
    EXPECT_EQ(ad->swipeToViewControllerConfigurations()->swipeableInAppStoreProductID(),
              std::optional<std::string>("123456"));
}

// The slot's owner: answers the root view controller.
struct Owner : DVASlotDelegate, DVASlotAdEventDelegate {
    platform::ViewControllerPtr root;
    std::vector<std::string> screens;
    std::optional<platform::ViewControllerPtr> rootViewController() override { return root; }
    bool slotWillPresentScreen(const DVASlotPtr&) override { return add("will present"); }
    bool slotDidDismissScreen(const DVASlotPtr&) override { return add("did dismiss"); }
    // Entries keep the order of the calls, so a test can compare the whole sequence at once,
    // including that nothing extra was reported.
    bool add(std::string s) {
        screens.push_back(std::move(s));
        return true;
    }
};

class SlotSwipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Error error;
        // Skipping returns from SetUp before the slot exists. TearDown still runs then, so it must
        // not touch the slot.
        if (!platform::WebEngine::shared().start(&error)) GTEST_SKIP() << error.localizedDescription();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        owner->root = root;
        slot = DVASlot::create({0, 0, 320, 50});
        slot->setSlotDelegate(owner);
        slot->setAdEventDelegate(owner);
        auto ad = DVAAd::create();
        configurations = DVASwipeToViewControllerConfigurations::createWithSwipeConfigurations(configuration());
        // The parsed direction is 0 because the dictionary has none; it is set before the ad
        // reaches the slot, so that the slot sees the finished configuration.
        configurations->setSwipeDirection(1);
        ad->setSwipeToViewControllerConfigurations(configurations);
        slot->finishedLoadingAdResponse(ad);
        // The view covers y 100 to 150 in the window, which puts the 30-point strip at 100 to 130.
        // The starting points of the drags depend on this offset.
        slot->adView()->setFrame({0, 100, 320, 50});
        root->view()->addSubview(slot->adView());
        // The observer is static and belongs to no single slot, so it goes on recording after a
        // test has released its slot. Both vectors grow together, but some tests clear only the
        // commands; after that the indices no longer match and only the last entries belong
        // together.
        DVASlot::setSwipePageCommandObserverForTesting([this](const std::string& name, const platform::Dictionary& p) {
            commands.push_back(name);
            parameters.push_back(p);
        });
    }
    // The observer captures this fixture, so it has to be removed before the fixture is destroyed.
    void TearDown() override { DVASlot::setSwipePageCommandObserverForTesting({}); }

    // A vertical drag through the window points, 50 ms apart, released at the last one.
    void drag(const std::vector<double>& ys, double x = 160) {
        // At least one point is required, since front() and back() are read unconditionally.
        auto touch = window->touchDown({x, ys.front()});
        for (std::size_t i = 1; i < ys.size(); ++i) {
            clock.advance(0.05s);
            window->touchMove(touch, {x, ys[i]});
        }
        // The clock does not advance between the last move and the release, so the finger lifts
        // while still moving. A last step from 300 to 400 in 50 ms is 2000 points per second
        // downwards; 450 to 420 is 600 upwards.
        window->touchUp(touch, {x, ys.back()});
    }
    bool settle(const std::function<bool()>& predicate) { return clock.settle(predicate, 40.0s, 0.1s); }
    // Geometry messages come through the same observer as swipe events. Filtering them out lets
    // the tests demand an exact event list without depending on how often the ad's geometry was
    // reported.
    std::vector<std::string> swipeEvents() const {
        std::vector<std::string> result;
        for (const auto& c : commands)
            if (c != "onAdVisible") result.push_back(c);
        return result;
    }

    // Declared first so that it is built before the window, the controllers and the slot, and
    // destroyed after them; anything they schedule runs on manual time throughout.
    platform::testing::ManualClockScope clock;
    std::shared_ptr<platform::Window> window = platform::Window::create();
    platform::ViewControllerPtr root = platform::ViewController::create();
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    DVASlotPtr slot;
    std::shared_ptr<DVASwipeToViewControllerConfigurations> configurations;
    std::vector<std::string> commands;
    std::vector<platform::Dictionary> parameters;
};

TEST_F(SlotSwipeTest, ACompletedSwipeSendsOneFinishedEventAndHoldsTheSlotUntilTheStorePageCloses) {
    slot->enableSwipeToViewController();
    // The drag starts at y 10 of the ad view, within the strip's 0 to 30.
    drag({110, 125, 200, 300, 400});  // inside the swipeable strip, released moving down
    EXPECT_EQ(swipeEvents(), (std::vector<std::string>{"onSwipeableViewControllerPresentationFinished"}));
    EXPECT_EQ(parameters.back(), (platform::Dictionary{{"creative", "c1"}}));
    auto page = slot->swipeableStoreProductViewController();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->productParameters().get(platform::kStoreProductParameterITunesItemIdentifier).stringValue(),
              "123456");
    // Waits for the end of the animation as well as for the presentation, so that the page is
    // closed below from a settled state.
    ASSERT_TRUE(settle([&] { return root->presentedViewController() == page && !page->isBeingPresented(); }));
    EXPECT_EQ(owner->screens, (std::vector<std::string>{"will present"}));

    // The slot's owner lets go: the presentation holds the slot.
    std::weak_ptr<DVASlot> weak = slot;
    EXPECT_TRUE(slot->isHeldForSwipeToViewController());
    // This drops the fixture's reference, so the slot's survival on the next line can only come
    // from the hold.
    slot.reset();
    ASSERT_FALSE(weak.expired());

    page->finish();  // the user closes the store page
    EXPECT_EQ(swipeEvents().back(), "onSwipeToViewControllerDismissed");
    // Checked before the clock moves again: the hold ends within finish() itself, not when the
    // dismissal animation completes.
    EXPECT_TRUE(weak.expired());  // let go at once: the owner released it
    ASSERT_TRUE(settle([&] { return root->presentedViewController() == nullptr; }));
    EXPECT_EQ(owner->screens, (std::vector<std::string>{"will present"}));  // nobody left to tell
}

TEST_F(SlotSwipeTest, ACancelledSwipeSendsOneCanceledEventAndEndsTheStorePagesSpan) {
    slot->enableSwipeToViewController();
    // The drag passes y 450, further than the completed swipe went, yet is cancelled: the upward
    // movement at release decides, not the distance covered.
    drag({110, 125, 400, 450, 420});  // far down, released moving back up
    EXPECT_EQ(swipeEvents(), (std::vector<std::string>{"onSwipeableViewControllerPresentationCanceled"}));
    EXPECT_FALSE(slot->isHeldForSwipeToViewController());
    EXPECT_EQ(slot->swipeableStoreProductViewController(), nullptr);
    // The event and the release of the hold were checked without waiting, but the owner hears of
    // the dismissal only once the store page's span has ended, so this needs time to pass.
    ASSERT_TRUE(settle([&] { return owner->screens.size() == 2; }));
    EXPECT_EQ(owner->screens, (std::vector<std::string>{"will present", "did dismiss"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(slot->intermission(), nullptr);

    // The next swipe works again.
    commands.clear();
    // The commands were cleared first; otherwise the earlier cancel event would still head the
    // list compared next.
    drag({110, 125, 200, 300});
    EXPECT_EQ(swipeEvents(), (std::vector<std::string>{"onSwipeableViewControllerPresentationFinished"}));
    ASSERT_TRUE(settle([&] { return !slot->swipeableStoreProductViewController()->isBeingPresented(); }));
    // Closing the page ends the presentation that the second swipe began, so the test does not
    // finish with the slot still held.
    slot->swipeableStoreProductViewController()->finish();
    ASSERT_TRUE(settle([&] { return root->presentedViewController() == nullptr; }));
}

TEST_F(SlotSwipeTest, APanOutsideTheSwipeableAreasIsCancelledAndTheNextOneWorks) {
    slot->enableSwipeToViewController();
    // Window y 140 is y 40 in the ad view: still on the ad, but past the strip's end at 30.
    drag({140, 155, 300, 400});  // starts below the 30-point strip
    EXPECT_TRUE(swipeEvents().empty());
    EXPECT_EQ(slot->swipeableStoreProductViewController(), nullptr);
    // Rejecting a pan must leave the recognizer enabled, or the valid drag that follows would go
    // unnoticed.
    EXPECT_TRUE(slot->swipeGestureRecognizer()->isEnabled());
    drag({110, 125, 300, 400});
    EXPECT_EQ(swipeEvents(), (std::vector<std::string>{"onSwipeableViewControllerPresentationFinished"}));
    ASSERT_TRUE(settle([&] { return !slot->swipeableStoreProductViewController()->isBeingPresented(); }));
    slot->swipeableStoreProductViewController()->finish();
    ASSERT_TRUE(settle([&] { return root->presentedViewController() == nullptr; }));

    // Disabled, pans do nothing; enabling again re-attaches the same recognizer.
    auto recognizer = slot->swipeGestureRecognizer();
    // The second call checks that disabling twice does no harm.
    slot->disableSwipeToViewController();
    slot->disableSwipeToViewController();
    commands.clear();
    drag({110, 125, 300, 400});
    EXPECT_TRUE(swipeEvents().empty());
    slot->enableSwipeToViewController();
    EXPECT_EQ(slot->swipeGestureRecognizer(), recognizer);
    // Being the same object is not enough: the recognizer must also be attached to the ad view
    // again to receive touches.
    EXPECT_EQ(recognizer->view(), slot->adView());
}

TEST_F(SlotSwipeTest, ThePageHearsTheAdsGeometryOnlyWhenItChanges) {
    // Called for its side effect of reporting the geometry; the answer is ignored. Two calls with
    // nothing changed in between must produce one message.
    slot->canEnableSwipeToViewController();
    slot->canEnableSwipeToViewController();
    ASSERT_EQ(commands, (std::vector<std::string>{"onAdVisible"}));
    EXPECT_EQ(parameters[0].get("creativeFrame"),
              platform::Value(platform::Dictionary{{"x", 0.0}, {"y", 100.0}, {"width", 320.0}, {"height", 50.0}}));
    EXPECT_EQ(parameters[0].get("anySuperViewScrollable").stringValue(), "0");
    EXPECT_EQ(parameters[0].get("deviceOrientation").stringValue(), "portrait");

    slot->adView()->setFrame({0, 120, 320, 50});  // the ad moved
    slot->canEnableSwipeToViewController();
    auto scroll = std::make_shared<platform::ScrollView>(platform::Rect{0, 0, 320, 400});
    root->view()->addSubview(scroll);
    // The scroll view sits at the origin, so the ad's frame keeps its values and the scrollable
    // flag alone causes the third message.
    scroll->addSubview(slot->adView());  // now inside a scroll view
    slot->canEnableSwipeToViewController();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(parameters[2].get("anySuperViewScrollable").stringValue(), "1");

    // The periodic check runs at a bounded interval also before the SDK core's constant arrives.
    ASSERT_EQ(DVASDKCoreController::sharedInstance()->swipeToViewSamplingInterval(), 0);
    slot->scheduleSwipeToViewControllerChecker();
    ASSERT_TRUE(slot->swipeToViewControllerChecker());
    // The sampling interval is still 0 here, and used as it stands it would leave no pause between
    // checks; the lower bound of 0.1 s prevents that.
    EXPECT_GE(slot->swipeToViewControllerChecker()->interval().count(), 0.1);
    // No check is called by hand after this move, so the fourth message has to come from the
    // timer.
    slot->adView()->setFrame({0, 140, 320, 50});
    ASSERT_TRUE(settle([&] { return commands.size() == 4; }));
    slot->unscheduleSwipeToViewControllerChecker();
    EXPECT_EQ(slot->swipeToViewControllerChecker(), nullptr);
}

} // namespace

/*
 * Checks how view controllers load, appear, present, rotate and go away inside a window.
 * Controllers that log their callbacks are put through presentations, dismissals, containment and
 * hiding, and the logs are compared with the exact expected order. Transitions finish later on the
 * main thread, so the tests run it until a completion has been called, or spin it to show that
 * none comes. The last tests need no window: lazy view loading, associated objects and the first
 * responder.
 */
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

using namespace platform;
using platform::testing::ManualClockScope;
using platform::testing::runMainUntil;

namespace {
// Logs its callbacks under its own name, so several controllers can share one log and their
// relative order can be read from it. The log is borrowed and must outlive the controller.
struct LoggingController : ViewController {
    std::vector<std::string>* log;
    std::string name;
    LoggingController(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    void viewDidLoad() override { log->push_back(name + " viewDidLoad"); }
    void viewWillAppear(bool) override { log->push_back(name + " viewWillAppear"); }
    void viewDidAppear(bool) override { log->push_back(name + " viewDidAppear"); }
    void viewWillDisappear(bool) override { log->push_back(name + " viewWillDisappear"); }
    void viewDidDisappear(bool) override { log->push_back(name + " viewDidDisappear"); }
};

// Starts each test with controller A as the root of a visible key window and B ready to be
// presented. The log is declared before the controllers, so it is destroyed after them.
struct ControllerTest : ::testing::Test {
    std::vector<std::string> log;
    std::shared_ptr<Window> window = Window::create();
    std::shared_ptr<LoggingController> root = std::make_shared<LoggingController>(&log, "A");
    std::shared_ptr<LoggingController> modal = std::make_shared<LoggingController>(&log, "B");
    void SetUp() override {
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        // Showing the window has already made A load and appear; those lines are dropped so that
        // tests see only what they cause.
        log.clear();
    }
};
} // namespace

TEST_F(ControllerTest, RootAppearsWhenTheWindowBecomesVisible) {
    // A separate log keeps the fixture's controllers out of this comparison.
    std::vector<std::string> own;
    auto w = Window::create();
    auto c = std::make_shared<LoggingController>(&own, "R");
    w->setRootViewController(c);  // window still hidden: loads, no appearance
    EXPECT_EQ(own, (std::vector<std::string>{"R viewDidLoad"}));
    w->makeKeyAndVisible();
    EXPECT_EQ(own, (std::vector<std::string>{"R viewDidLoad", "R viewWillAppear", "R viewDidAppear"}));
    EXPECT_TRUE(w->isKeyWindow());
    // The fixture's window was made key in SetUp, so this also shows that the newer window takes
    // the place over.
    EXPECT_EQ(Application::sharedApplication()->keyWindow(), w);
    EXPECT_EQ(c->view()->frame(), w->bounds());
}

TEST_F(ControllerTest, PresentAndDismissInThePlatformOrder) {
    // Time stands still unless the test advances it, so the animated transition cannot end early.
    ManualClockScope clock;
    bool presented = false;
    root->presentViewControllerAnimatedCompletion(modal, true, [&] { presented = true; });
    // When the call returns, B has loaded and both "will" callbacks have run. The "did" callbacks
    // wait for the end of the transition.
    EXPECT_EQ(log, (std::vector<std::string>{"B viewDidLoad", "A viewWillDisappear", "B viewWillAppear"}));
    EXPECT_TRUE(modal->isBeingPresented());
    EXPECT_EQ(root->presentedViewController(), modal);
    EXPECT_EQ(modal->presentingViewController(), root);
    // Gives the main thread a chance to run the completion too soon; with the clock unmoved it
    // must not.
    platform::testing::spinMain();
    EXPECT_FALSE(presented);  // the transition takes its duration on the clock
    clock.advance(ViewController::kTransitionDuration);
    ASSERT_TRUE(runMainUntil([&] { return presented; }));
    EXPECT_EQ(log, (std::vector<std::string>{"B viewDidLoad", "A viewWillDisappear", "B viewWillAppear",
                                             "B viewDidAppear", "A viewDidDisappear"}));
    EXPECT_EQ(window->topViewController(), modal);
    EXPECT_EQ(root->view()->window(), nullptr);  // a full-screen presentation takes the presenter's view out

    log.clear();
    bool dismissed = false;
    // The presented controller dismisses itself here. Without animation the transition needs no
    // step of the manual clock.
    modal->dismissViewControllerAnimatedCompletion(false, [&] { dismissed = true; });
    ASSERT_TRUE(runMainUntil([&] { return dismissed; }));
    // The controller that leaves goes first in both halves: B then A for "will", B then A for
    // "did". Presenting ended the other way round, with B's viewDidAppear before A's
    // viewDidDisappear.
    EXPECT_EQ(log, (std::vector<std::string>{"B viewWillDisappear", "A viewWillAppear", "B viewDidDisappear",
                                             "A viewDidAppear"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(modal->presentingViewController(), nullptr);
    EXPECT_EQ(root->view()->window(), window);
    EXPECT_EQ(modal->view()->superview(), nullptr);
}

TEST_F(ControllerTest, RefusesToPresentWhilePresentingOrInTransition) {
    auto third = std::make_shared<LoggingController>(&log, "C");
    bool firstDone = false, secondDone = false;
    root->presentViewControllerAnimatedCompletion(modal, false, [&] { firstDone = true; });
    // The first presentation has started but not completed, so this one is turned down, and its
    // completion is never called.
    root->presentViewControllerAnimatedCompletion(third, false, [&] { secondDone = true; });  // in transition
    ASSERT_TRUE(runMainUntil([&] { return firstDone; }));
    root->presentViewControllerAnimatedCompletion(third, false, [&] { secondDone = true; });  // already presenting
    // Lets anything queued by a refused call run, so that the flag below really shows that no
    // completion was scheduled.
    platform::testing::spinMain();
    EXPECT_FALSE(secondDone);
    EXPECT_EQ(root->presentedViewController(), modal);
    // A refusal comes before the controller is touched: its view has not even been loaded.
    EXPECT_FALSE(third->isViewLoaded());
    // The presented controller may present in turn.
    modal->presentViewControllerAnimatedCompletion(third, false, [&] { secondDone = true; });
    ASSERT_TRUE(runMainUntil([&] { return secondDone; }));
    EXPECT_EQ(window->topViewController(), third);
    // Dismissing from the root takes both away.
    bool gone = false;
    // The chain is now A, B, C. Dismissing from A removes B together with the C that B presented,
    // and one completion reports the end of both.
    root->dismissViewControllerAnimatedCompletion(false, [&] { gone = true; });
    ASSERT_TRUE(runMainUntil([&] { return gone; }));
    EXPECT_EQ(window->topViewController(), root);
    EXPECT_EQ(modal->presentedViewController(), nullptr);
}

TEST_F(ControllerTest, DismissWithNothingPresentedDoesNothing) {
    bool called = false;
    // There is no transition to complete, so the completion is dropped and not called at once. The
    // empty log shows that A was left alone.
    root->dismissViewControllerAnimatedCompletion(true, [&] { called = true; });
    platform::testing::spinMain();
    EXPECT_FALSE(called);
    EXPECT_TRUE(log.empty());
}

TEST_F(ControllerTest, OverFullScreenKeepsThePresenterOnScreen) {
    modal->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
    bool done = false;
    root->presentViewControllerAnimatedCompletion(modal, false, [&] { done = true; });
    ASSERT_TRUE(runMainUntil([&] { return done; }));
    // A has no lines here: its view stays in the window, so it neither disappears nor has to
    // appear again later.
    EXPECT_EQ(log, (std::vector<std::string>{"B viewDidLoad", "B viewWillAppear", "B viewDidAppear"}));
    EXPECT_EQ(root->view()->window(), window);
}

TEST_F(ControllerTest, PresentingFromAControllerOffScreenIsRefused) {
    // This controller was never put into a window, so it has no place to present from, and B must
    // stay without a presenter.
    auto offscreen = ViewController::create();
    bool called = false;
    offscreen->presentViewControllerAnimatedCompletion(modal, false, [&] { called = true; });
    platform::testing::spinMain();
    EXPECT_FALSE(called);
    EXPECT_EQ(modal->presentingViewController(), nullptr);
}

TEST_F(ControllerTest, ChildControllersFollowTheirParent) {
    auto child = std::make_shared<LoggingController>(&log, "child");
    root->addChildViewController(child);
    // Asking for the child's view loads it. A is already on screen, so the child, now in its view
    // tree, gets its appearance callbacks as well.
    root->view()->addSubview(child->view());
    EXPECT_EQ(child->parentViewController(), root);
    EXPECT_EQ(log, (std::vector<std::string>{"child viewDidLoad", "child viewWillAppear", "child viewDidAppear"}));
    log.clear();
    window->setHidden(true);
    // Hiding the window passes each phase from parent to child: both "will" callbacks come first,
    // then both "did" callbacks.
    EXPECT_EQ(log, (std::vector<std::string>{"A viewWillDisappear", "child viewWillDisappear", "A viewDidDisappear",
                                             "child viewDidDisappear"}));
    child->removeFromParentViewController();
    EXPECT_TRUE(root->childViewControllers().empty());
}

TEST_F(ControllerTest, RotationFollowsSupportedOrientations) {
    // Records the rotation callbacks in one list and allows every interface orientation except
    // upside down.
    struct Rotating : ViewController {
        unsigned mask = InterfaceOrientationMaskAllButUpsideDown;
        std::vector<std::string> calls;
        unsigned supportedInterfaceOrientations() const override { return mask; }
        void willRotateToInterfaceOrientationDuration(InterfaceOrientation, double) override { calls.push_back("will"); }
        void viewWillTransitionToSize(Size s) override { calls.push_back("size " + toString(s)); }
        void didRotateFromInterfaceOrientation(InterfaceOrientation) override { calls.push_back("did"); }
    };
    auto controller = std::make_shared<Rotating>();
    window->setRootViewController(controller);
    auto app = Application::sharedApplication();
    std::vector<Value> seen;
    auto token = NotificationCenter::defaultCenter()->addObserverForName(
        kApplicationDidChangeStatusBarOrientationNotification, nullptr, nullptr,
        [&](const Notification& n) { seen.push_back(n.userInfo.get(kApplicationStatusBarOrientationUserInfoKey)); });
    // The mask excludes this orientation, so the call returns false. It leaves no trace either:
    // the checks below find the callbacks and the notification of a single rotation.
    EXPECT_FALSE(app->rotateToInterfaceOrientation(InterfaceOrientation::PortraitUpsideDown));
    EXPECT_TRUE(app->rotateToInterfaceOrientation(InterfaceOrientation::LandscapeLeft));
    EXPECT_EQ(app->statusBarOrientation(), InterfaceOrientation::LandscapeLeft);
    EXPECT_EQ(Screen::mainScreen()->bounds(), (Rect{0, 0, 568, 320}));
    EXPECT_EQ(window->frame(), (Rect{0, 0, 568, 320}));
    EXPECT_EQ(controller->view()->frame(), (Rect{0, 0, 568, 320}));  // autoresized with the window
    // The new size is announced between the "will" and "did" callbacks, with width and height
    // already swapped from 320 by 568.
    EXPECT_EQ(controller->calls, (std::vector<std::string>{"will", "size {568, 320}", "did"}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].integerValue(), static_cast<int>(InterfaceOrientation::Portrait));  // the old orientation
    // Interface and device name landscape from opposite sides, so LandscapeLeft for the interface
    // goes with LandscapeRight for the device.
    EXPECT_EQ(Device::currentDevice()->orientation(), DeviceOrientation::LandscapeRight);
    // The block fills a local vector by reference, so it is removed before that goes out of scope.
    NotificationCenter::defaultCenter()->removeObserver(token.get());
}

TEST(ViewControllerView, LoadsLazilyOnce) {
    // Counts loadView and viewDidLoad separately, to show that each runs once however often the
    // view is asked for.
    struct Lazy : ViewController {
        int loads = 0, didLoads = 0;
        void loadView() override {
            ++loads;
            setView(View::create({0, 0, 10, 10}));
        }
        void viewDidLoad() override { ++didLoads; }
    };
    auto c = std::make_shared<Lazy>();
    EXPECT_FALSE(c->isViewLoaded());
    auto v = c->view();
    c->view();
    EXPECT_EQ(c->loads, 1);
    EXPECT_EQ(c->didLoads, 1);
    // The view leads back to its controller, although the controller made it in its own loadView.
    EXPECT_EQ(v->viewController(), c);
}

TEST(ViewControllerAssociatedObjects, LiveAsLongAsTheControllerUnderTheirKey) {
    // Keys count by address and not by value: both hold 0 and are still two different keys. Being
    // static, they keep their addresses.
    static const char keyA = 0, keyB = 0;
    auto controller = ViewController::create();
    auto value = std::make_shared<Object>();
    std::weak_ptr<Object> weak = value;
    controller->setAssociatedObject(&keyA, value);
    // From here the controller holds the only strong reference, and the weak one tells whether the
    // object is still alive.
    value.reset();
    EXPECT_EQ(controller->associatedObject(&keyA), weak.lock());
    EXPECT_EQ(controller->associatedObject(&keyB), nullptr);
    controller->setAssociatedObject(&keyA, nullptr);  // removes
    EXPECT_TRUE(weak.expired());
    value = std::make_shared<Object>();
    weak = value;
    // Moving the pointer leaves no owner in the test, so destroying the controller has to release
    // the object.
    controller->setAssociatedObject(&keyB, std::move(value));
    controller.reset();
    EXPECT_TRUE(weak.expired());
}

// The first responder is one controller for the process, and only one that
// says it can takes the place.
TEST(FirstResponderTest, OnlyAControllerThatCanTakesThePlaceAndTheNextTakesItOver) {
    // Differs from a plain controller only in agreeing to become first responder; the plain one is
    // refused below.
    struct Responding : ViewController {
        bool canBecomeFirstResponder() const override { return true; }
    };
    auto plain = std::make_shared<ViewController>();
    auto first = std::make_shared<Responding>();
    auto second = std::make_shared<Responding>();
    EXPECT_FALSE(plain->becomeFirstResponder());
    EXPECT_TRUE(first->becomeFirstResponder());
    EXPECT_TRUE(first->isFirstResponder());
    EXPECT_FALSE(plain->becomeFirstResponder());
    EXPECT_TRUE(first->isFirstResponder()) << "a refusal changes nothing";
    EXPECT_TRUE(second->becomeFirstResponder());
    EXPECT_FALSE(first->isFirstResponder());
    second.reset();
    // When the holder is destroyed, the place does not fall back to the controller that had it
    // before.
    EXPECT_FALSE(first->isFirstResponder());
}

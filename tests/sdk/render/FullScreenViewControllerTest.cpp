// Full-screen ad view controllers with the modal presenter: taking and
// giving back the screen with the slot's intermission, the bad inputs that
// must neither crash nor leave an intermission running, and the forced
// orientations as a table of frames.
#include "FullScreenTestSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/services/MailComposeViewController.h"
#include "platform/services/MessageComposeViewController.h"
#include "platform/services/StoreProductViewController.h"
#include "platform/ui/Screen.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/render/DVAAdAppViewController.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAInterstitialViewController.h"
#include "sdk/render/DVAMailComposeDelegateProxy.h"
#include "sdk/render/DVAMessageComposeDelegateProxy.h"
#include "sdk/render/DVAModalOverlayPresenter.h"
#include "sdk/render/DVAOverlayProxy.h"
#include "sdk/render/DVAViewController.h"

#include <numbers>

namespace {

using fullscreentest::ComposerOpener;
using fullscreentest::FullScreenTest;
using platform::InterfaceOrientation;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The base fixture supplies what these tests share: the slot, the root controller, its window and
// the log that every span event is written to in order. Since settling on a count reads that log,
// a loop over several cases has to clear it at the start of each round.
class FullScreenViewControllerTest : public FullScreenTest {
protected:
    // The slot is set before the controller is handed out, because the span a presentation joins
    // is the slot's intermission. The tests that need another slot, another class or no slot build
    // their controller by hand.
    std::shared_ptr<DVAViewController> controller() {
        auto c = DVAViewController::create();
        c->setSlot(slot);
        return c;
    }
};

// Follows one controller from presentation to release. The status bar and idle timer are first set
// to known values, so the checks at the end show a restored state and not one that happened to
// match. The weak pointer shows who owns the controller at each stage.
TEST_F(FullScreenViewControllerTest, PresentingAndRelinquishingRunTheSpanInOrder) {
    auto app = platform::Application::sharedApplication();
    app->setStatusBarHidden(false);
    app->setIdleTimerDisabled(false);
    std::weak_ptr<DVAViewController> weak;
    bool presented = false, dismissedOnce = false, relinquished = false;
    {
        // The only strong reference of the test ends with this block, while the transition is
        // still running. If the controller did not hold itself, the lock after the wait would give
        // null.
        auto c = controller();
        weak = c;
        // The completion checks the flag before setting it, so a second run fails here. Its log
        // entry also fixes its place between the slot's events and the completion of the
        // relinquish call.
        c->setDismissalCompletion([&] {
            EXPECT_FALSE(dismissedOnce);
            dismissedOnce = true;
            events->add("dismissal completion");
        });
        c->presentFromViewControllerCompletion(root, [&] { presented = true; });
        EXPECT_FALSE(c->view()->isUserInteractionEnabled());  // until it has appeared
        // The test sets no presenter, so the modal one found here was chosen by the controller
        // while it was being presented.
        EXPECT_TRUE(std::dynamic_pointer_cast<DVAModalOverlayPresenter>(c->presenter()));
        EXPECT_EQ(slotIntermission(), c->intermission());
        // Both are checked before the main queue has had a turn: the screen is taken during the
        // present call itself, not when its completion runs.
        EXPECT_TRUE(app->isStatusBarHidden());
        EXPECT_TRUE(app->isIdleTimerDisabled());
    }
    ASSERT_TRUE(settle([&] { return presented; }));
    auto c = weak.lock();
    ASSERT_TRUE(c);  // kept alive by itself while on screen
    EXPECT_TRUE(c->view()->isUserInteractionEnabled());
    EXPECT_EQ(root->presentedViewController(), c);

    c->relinquishScreenWithCompletion([&] {
        relinquished = true;
        events->add("relinquish completion");
    });
    // Dropped before the dismissal has finished, so the controller has to keep itself alive until
    // both completions have run. Holding on to it here would also keep the weak pointer from ever
    // expiring at the end.
    c.reset();
    ASSERT_TRUE(settle([&] { return relinquished; }));
    // The whole log is compared, so an extra, missing or swapped event fails. The controller's own
    // dismissal completion comes after the slot's last event, and the caller's relinquish
    // completion comes after that.
    EXPECT_EQ(events->log, (std::vector<std::string>{"will present full screen", "slot will present", "slot will dismiss",
                                                     "did dismiss full screen", "slot did dismiss",
                                                     "dismissal completion", "relinquish completion"}));
    EXPECT_FALSE(app->isStatusBarHidden());
    EXPECT_FALSE(app->isIdleTimerDisabled());
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // The last reference may go in a later main-queue turn than the completion, so the release is
    // waited for instead of being checked at once.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return weak.expired(); }));
}

// Two inputs that stop a presentation before a span begins: a null presenting controller, which is
// logged, and a presenter with nothing to present, which is not. In both the log of events stays
// empty and the completion does not run.
TEST_F(FullScreenViewControllerTest, WithoutAViewControllerItLogsAndNeverCompletes) {
    auto c = controller();
    bool completed = false;
    CaptureStderr();
    c->presentFromViewControllerCompletion(nullptr, [&] { completed = true; });
    // The log must be flushed before the captured text is read; a message still on its way to
    // stderr would be missed.
    DVALogger::sharedInstance()->waitForLogging();
    EXPECT_NE(GetCapturedStderr().find(kDVAViewControllerNoViewControllerMessage), std::string::npos);
    // That something does not happen can only be checked after it had time to happen, so time
    // passes before the flag is read.
    pass(1);
    EXPECT_FALSE(completed);
    EXPECT_EQ(c->intermission(), nullptr);
    EXPECT_TRUE(events->log.empty());

    // A presenter that is not ready stops it silently.
    auto presenter = DVAModalOverlayPresenter::create();
    c->setPresenter(presenter);
    // Cleared after the presenter was attached, so it is null when presenting starts, whatever
    // attaching it did.
    presenter->setPresentedViewController(nullptr);
    c->presentFromViewControllerCompletion(root, [&] { completed = true; });
    pass(1);
    EXPECT_FALSE(completed);
    EXPECT_TRUE(events->log.empty());
}

// Here the span does begin, because the trouble shows only once the presentation is tried. It has
// to end again by itself: the slot hears its dismissal, the idle timer is given back, the
// controller is released, and the caller's completion stays unrun.
TEST_F(FullScreenViewControllerTest, APresentingControllerOffScreenGivesTheScreenBack) {
    struct Case {
        const char* name;
        // A function and not a ready controller, so each one is made, and the root made busy, only
        // when its own case runs.
        std::function<platform::ViewControllerPtr()> presenting;
    } cases[] = {
        {"not in a window", [] { return platform::ViewController::create(); }},
        {"already presenting",
         [this] {
             // This leaves the root presenting for the rest of the test, so a new case that needs
             // a free root has to go before this one.
             root->presentViewControllerAnimatedCompletion(platform::ViewController::create(), false);
             return root;
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        events->log.clear();
        std::weak_ptr<DVAViewController> weak;
        // Declared outside the inner block because the completion captures it by reference and the
        // controller outlives that block.
        bool completed = false;
        {
            auto c = controller();
            weak = c;
            CaptureStderr();
            c->presentFromViewControllerCompletion(test.presenting(), [&] { completed = true; });
        }
        // The controller gives the screen back in later turns, with no reference from the test.
        // Only after this wait are the log text and the idle timer in their final state.
        ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 1; }));
        DVALogger::sharedInstance()->waitForLogging();
        EXPECT_NE(GetCapturedStderr().find("Cannot show the ad full screen"), std::string::npos);
        EXPECT_FALSE(completed);
        EXPECT_FALSE(platform::Application::sharedApplication()->isIdleTimerDisabled());
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return weak.expired(); }));
        EXPECT_EQ(slot->intermission(), nullptr);
    }
}

// Three requests to close one controller: the first starts the dismissal, the second arrives while
// it runs, the third when nothing is on screen. Each caller's completion runs, so nobody is left
// waiting, yet the span's end is reported once.
TEST_F(FullScreenViewControllerTest, ClosingTwiceEndsTheSpanOnceAndRunsBothCompletions) {
    auto c = controller();
    bool presented = false;
    c->presentFromViewControllerCompletion(root, [&] { presented = true; });
    ASSERT_TRUE(settle([&] { return presented; }));
    int completions = 0;
    c->relinquishScreenWithCompletion([&] { ++completions; });
    c->relinquishScreenWithCompletion([&] { ++completions; });  // during the dismissal
    // The exact count matters: had the second call been dropped the count would stay at 1 and the
    // wait would fail. The third call then takes it from 2 to 3.
    ASSERT_TRUE(settle([&] { return completions == 2; }));
    c->relinquishScreenWithCompletion([&] { ++completions; });  // after it
    ASSERT_TRUE(settle([&] { return completions == 3; }));
    EXPECT_EQ(events->count("did dismiss full screen"), 1);
    EXPECT_EQ(events->count("slot did dismiss"), 1);
}

// Full-screen controllers taken off the screen by a dismissal that is not
// their own: a landing page over an ad that closes beneath it (its page
// asked, or its banner left the window), or an ad, alone or under a landing
// page, a store page or a composer, that the app dismisses from its root.
// Each leaves, and the span ends once, when all have left.
TEST_F(FullScreenViewControllerTest, ControllersTakenAwayByAnotherDismissalLeaveToo) {
    // A landing page is another controller of the same class and has a dismissal completion of its
    // own. The store page and the composers are platform screens, which take part in the span
    // through an overlay proxy.
    enum class Above { Nothing, LandingPage, StorePage, MailComposer, MessageComposer };
    struct Case {
        const char* name;
        Above above;
        // Gets the ad because the first case closes the ad itself; the others ignore it and
        // dismiss from the root, as the app would.
        std::function<void(const std::shared_ptr<DVAViewController>& ad)> dismiss;
    } cases[] = {
        {"the ad beneath the page closes", Above::LandingPage,
         [](const auto& ad) { ad->relinquishScreenWithCompletion(nullptr); }},
        {"the app dismisses the ad", Above::Nothing,
         [this](const auto&) { root->dismissViewControllerAnimatedCompletion(true); }},
        {"the app dismisses the ad under the page", Above::LandingPage,
         [this](const auto&) { root->dismissViewControllerAnimatedCompletion(true); }},
        {"the app dismisses the ad under a store page", Above::StorePage,
         [this](const auto&) { root->dismissViewControllerAnimatedCompletion(true); }},
        {"the app dismisses the ad under a mail composer", Above::MailComposer,
         [this](const auto&) { root->dismissViewControllerAnimatedCompletion(false); }},
        {"the app dismisses the ad under a message composer", Above::MessageComposer,
         [this](const auto&) { root->dismissViewControllerAnimatedCompletion(true); }},
    };
    // The composers' real delegate (the opener): it hears nothing here.
    using Opener = ComposerOpener;
    auto opener = std::make_shared<Opener>();
    auto app = platform::Application::sharedApplication();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        events->log.clear();
        // Set again for each case, so that one case's leftovers cannot make the checks after the
        // dismissal pass or fail in the next.
        app->setStatusBarHidden(false);
        app->setIdleTimerDisabled(false);
        std::weak_ptr<DVAViewController> weakAd;
        // Stays empty when nothing is shown above the ad. An empty weak pointer counts as expired,
        // so the release check at the end of the loop needs no special case.
        std::weak_ptr<platform::ViewController> weakAbove;
        // The page's flag starts true unless the case has a landing page. With a store page it is
        // true from the start and its check passes; with a landing page it is false until the
        // page's own completion sets it.
        bool adShown = false, aboveShown = false, adDismissed = false, pageDismissed = test.above != Above::LandingPage;
        {
            // The ad, the page, the screen and the proxy are all released at the end of this
            // block, straight after the dismissal is asked for. What still has to happen depends
            // on the references the screens hold themselves.
            auto ad = controller();
            weakAd = ad;
            ad->setDismissalCompletion([&] { adDismissed = true; });
            ad->presentFromViewControllerCompletion(root, [&] { adShown = true; });
            ASSERT_TRUE(settle([&] { return adShown; }));
            if (test.above == Above::LandingPage) {
                auto page = controller();
                weakAbove = page;
                page->setDismissalCompletion([&] { pageDismissed = true; });
                page->presentFromViewControllerCompletion(ad, [&] { aboveShown = true; });
                ASSERT_TRUE(settle([&] { return aboveShown; }));
                // The page joins the span of the ad beneath it and does not start a second one,
                // which is why one end is expected for both.
                EXPECT_EQ(page->intermission(), ad->intermission());
            } else if (test.above != Above::Nothing) {
                // Shown through its overlay proxy, as the opener shows it; a
                // composer with the delegate proxy that holds it until it is let go of.
                platform::ViewControllerPtr screen;
                if (test.above == Above::StorePage) {
                    screen = platform::StoreProductViewController::create();
                } else if (test.above == Above::MailComposer) {
                    auto composer = std::make_shared<platform::MailComposeViewController>();
                    DVAMailComposeDelegateProxy::associatedDelegateProxyForController(composer)->setMailComposeDelegate(
                        opener);
                    screen = composer;
                } else {
                    auto composer = std::make_shared<platform::MessageComposeViewController>();
                    DVAMessageComposeDelegateProxy::associatedDelegateProxyForController(composer)
                        ->setMessageComposeDelegate(opener);
                    screen = composer;
                }
                weakAbove = screen;
                auto proxy = DVAOverlayProxy::createWithViewController(screen);
                // With the same slot the proxy finds the intermission that is already running, and
                // the store page or composer counts as one more participant in it.
                proxy->setSlot(slot);
                proxy->presentFromViewControllerCompletion(ad, [&] { aboveShown = true; });
                ASSERT_TRUE(settle([&] { return aboveShown; }));
                EXPECT_EQ(proxy->intermission(), ad->intermission());
            }
            EXPECT_TRUE(app->isStatusBarHidden());
            EXPECT_TRUE(app->isIdleTimerDisabled());
            test.dismiss(ad);
        }
        // Waiting for the last event of the span first makes the counts below final: a span ended
        // once per controller would show 2 there.
        ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 1; }));
        EXPECT_TRUE(adDismissed);
        EXPECT_TRUE(pageDismissed);
        EXPECT_EQ(events->count("slot will dismiss"), 1);
        EXPECT_EQ(events->count("did dismiss full screen"), 1);
        EXPECT_EQ(root->presentedViewController(), nullptr);
        EXPECT_FALSE(app->isIdleTimerDisabled());
        EXPECT_FALSE(app->isStatusBarHidden());
        EXPECT_EQ(slot->intermission(), nullptr);
        // Covers the ad and whatever was above it. A delegate proxy or overlay proxy that kept its
        // screen after the dismissal would make this time out.
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return weakAd.expired() && weakAbove.expired(); }));
    }
    // Checked once, after all cases, since the same opener served them all. A dismissal by the app
    // is not the user finishing a composer, so it must not be reported as one.
    EXPECT_EQ(opener->finishes, 0);
}

TEST_F(FullScreenViewControllerTest, ControllersItPresentsGoThroughItsPresenter) {
    auto c = controller();
    bool presented = false;
    c->presentFromViewControllerCompletion(root, [&] { presented = true; });
    ASSERT_TRUE(settle([&] { return presented; }));
    auto page = platform::ViewController::create();
    bool pageShown = false;
    // The call goes to the ad controller, which passes it on to its presenter; the page ends up
    // over the ad and the completion still reaches the caller.
    c->presentViewControllerAnimatedCompletion(page, true, [&] { pageShown = true; });
    ASSERT_TRUE(settle([&] { return pageShown; }));
    EXPECT_EQ(c->presentedViewController(), page);  // the modal presenter's presentation controller is c itself

    auto bare = DVAViewController::create();  // no presenter: dismissing does nothing
    bool dismissed = false;
    bare->dismissViewControllerAnimatedCompletion(true, [&] { dismissed = true; });
    pass(1);
    EXPECT_FALSE(dismissed);
    // Closes the ad with the page still over it, and waits, so that no span is left running when
    // the test ends.
    c->relinquishScreenWithCompletion(nullptr);
    ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 1; }));
}

// The forced orientation of an ad in each status-bar orientation, on a
// 320 × 480 screen: the view's frame after the turn covers the screen as
// the device shows it.
TEST(ForcedOrientation, TheQuarterTurnTableAndTheTranslationBeforeTheRotation) {
    const platform::Rect portrait{0, 0, 320, 480}, landscape{0, 0, 480, 320};
    struct Row {
        // A mask with one bit per orientation, as the rows show: 2 portrait, 4 upside down, 8
        // landscape right, 16 landscape left. So 24 is either landscape, 6 either portrait, and 30
        // all four.
        unsigned ad;
        InterfaceOrientation statusBar;
        bool legacy;
        // The bit of the status bar's orientation in each row but those with mask 30, where the ad
        // accepts everything and the whole mask is kept.
        unsigned supported;
        // Unknown when the ad's mask contains the status bar's orientation. For example 24
        // contains 16, so landscape left forces nothing, while 24 does not contain portrait's 2
        // and landscape right is forced.
        InterfaceOrientation forced;
        // Clockwise or not, an odd count swaps width and height. In the legacy rows that force
        // nothing, the count follows the status bar's orientation instead: landscape left gives 3,
        // upside down gives 2.
        int turns;
        // The frame after the transform, not the bounds. Bounds of 480 × 320 have their centre at
        // (240, 160); the translation by (-80, 80) moves it to (160, 240), and one quarter turn
        // about it gives the frame 0, 0, 320, 480.
        platform::Rect frame;
    } rows[] = {
        // The ad's orientation is shown: nothing turns.
        {24, InterfaceOrientation::LandscapeLeft, false, 16, InterfaceOrientation::Unknown, 0, landscape},
        {6, InterfaceOrientation::Portrait, false, 2, InterfaceOrientation::Unknown, 0, portrait},
        {30, InterfaceOrientation::Portrait, false, 30, InterfaceOrientation::Unknown, 0, portrait},
        // Landscape ad on a portrait device: one quarter turn into landscape bounds.
        {24, InterfaceOrientation::Portrait, false, 2, InterfaceOrientation::LandscapeRight, 1, portrait},
        {8, InterfaceOrientation::PortraitUpsideDown, false, 4, InterfaceOrientation::LandscapeRight, 1, portrait},
        // Portrait ad on a landscape device.
        {6, InterfaceOrientation::LandscapeLeft, false, 16, InterfaceOrientation::Portrait, 1, landscape},
        {2, InterfaceOrientation::LandscapeRight, false, 8, InterfaceOrientation::Portrait, 3, landscape},
        // Before OS 8 the turns come from [0, 0, 2, 1, 3] by the forced orientation.
        // (an odd count leaves portrait bounds, an even one keeps the bounds it turns).
        {24, InterfaceOrientation::Portrait, true, 2, InterfaceOrientation::LandscapeRight, 1, portrait},
        {8, InterfaceOrientation::PortraitUpsideDown, true, 4, InterfaceOrientation::LandscapeRight, 1, portrait},
        {6, InterfaceOrientation::LandscapeLeft, true, 16, InterfaceOrientation::Portrait, 0, portrait},
        {2, InterfaceOrientation::LandscapeRight, true, 8, InterfaceOrientation::Portrait, 0, portrait},
        {24, InterfaceOrientation::LandscapeLeft, true, 16, InterfaceOrientation::Unknown, 3, portrait},
        {24, InterfaceOrientation::LandscapeRight, true, 8, InterfaceOrientation::Unknown, 1, portrait},
        {6, InterfaceOrientation::PortraitUpsideDown, true, 4, InterfaceOrientation::Unknown, 2, portrait},
        {30, InterfaceOrientation::Portrait, true, 30, InterfaceOrientation::Unknown, 0, portrait},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "ad " << row.ad << " status bar " << static_cast<int>(row.statusBar)
                                          << (row.legacy ? " legacy" : ""));
        const platform::Rect oriented = platform::isLandscape(row.statusBar) ? landscape : portrait;
        auto decision = DVAModalOverlayPresenter::forcedOrientationForAdOrientations(row.ad, row.statusBar, oriented,
                                                                                     portrait, landscape, row.legacy);
        // Fatal, unlike the checks that follow, because they dereference the decision.
        ASSERT_TRUE(decision);
        EXPECT_EQ(decision->supportedOrientations, row.supported);
        EXPECT_EQ(decision->forcedOrientation, row.forced);
        EXPECT_EQ(decision->quarterTurns, row.turns);
        auto view = platform::View::create(decision->bounds);
        // The frame passed in is read before the transform is set, so it is the unturned one that
        // the translation is worked out from.
        view->setTransform(DVAModalOverlayPresenter::transformForQuarterTurns(decision->quarterTurns, view->frame()));
        EXPECT_TRUE(platform::nearlyEqual(view->frame(), row.frame, 1e-6)) << platform::toString(view->frame());
    }
    // A mask of 0 allows no orientation at all, and the answer is then no decision instead of a
    // default one.
    EXPECT_FALSE(DVAModalOverlayPresenter::forcedOrientationForAdOrientations(0, InterfaceOrientation::Portrait,
                                                                              portrait, portrait, landscape, false));
    // The translation comes before the rotation: (h − w) / 2, (w − h) / 2 of the unturned frame.
    auto t = DVAModalOverlayPresenter::transformForQuarterTurns(1, landscape);
    // A rotation leaves the origin where it is, so the result is the translation alone: (320 −
    // 480) / 2 = -80 and (480 − 320) / 2 = 80. In the other order the translation would be turned
    // as well and the point would land elsewhere.
    EXPECT_TRUE(platform::nearlyEqual(t.apply(platform::Point{0, 0}), platform::Point{-80, 80}, 1e-9));
}

} // namespace

namespace {

// The decision made at the start, for a portrait device, is out of date before the ad has
// appeared. The test runs with the application-orientation setting off and on, and each time the
// ad must appear, settle on the right orientations and leave.
TEST_F(FullScreenViewControllerTest, RotatingDuringTheTransitionNeitherCrashesNorStrandsTheSpan) {
    auto app = platform::Application::sharedApplication();
    for (bool onlyApplicationOrientations : {false, true}) {
        SCOPED_TRACE(onlyApplicationOrientations);
        // Each round has to start in portrait, since the one before it ended in landscape left and
        // there would be no rotation left to test.
        app->setStatusBarOrientation(InterfaceOrientation::Portrait);
        platform::UserDefaults::standard()->setBoolForKey(onlyApplicationOrientations,
                                                          kDVAViewControllerOnlySupportsApplicationOrientationKey);
        events->log.clear();
        auto c = DVAAdAppViewController::createWithAdView(nullptr);
        c->setSlot(slot);
        c->setAdOrientations(platform::InterfaceOrientationMaskLandscape);
        bool presented = false;
        c->presentFromViewControllerCompletion(root, [&] { presented = true; });
        app->setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);  // mid-transition
        // Asks for the orientation to be worked out again while the presentation is still running,
        // the moment this test is about.
        c->presenter()->setNeedsUpdateOrientation();
        ASSERT_TRUE(settle([&] { return presented; }));
        pass(1);
        if (!onlyApplicationOrientations) {
            EXPECT_EQ(c->supportedInterfaceOrientations(), platform::maskFor(InterfaceOrientation::LandscapeLeft));
            EXPECT_EQ(c->forcedAdOrientation(), InterfaceOrientation::Unknown);  // landscape is what the ad wants
        } else {
            // With the setting on, the controller reports the ad's whole landscape mask and not
            // just the bit of the current status bar orientation.
            EXPECT_EQ(c->supportedInterfaceOrientations(), unsigned(platform::InterfaceOrientationMaskLandscape));
        }
        c->relinquishScreenWithCompletion(nullptr);
        ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 1; }));
        EXPECT_EQ(root->presentedViewController(), nullptr);
    }
    // The status bar orientation and the user default belong to the whole process, so both are put
    // back for the tests that follow.
    app->setStatusBarOrientation(InterfaceOrientation::Portrait);
    platform::UserDefaults::standard()->removeObjectForKey(kDVAViewControllerOnlySupportsApplicationOrientationKey);
}

// The table's row for ad 24 on a portrait status bar, run through a real presentation: portrait
// stays the supported orientation while the view itself is turned.
TEST_F(FullScreenViewControllerTest, ALandscapeAdOnAPortraitDeviceIsTurnedIntoLandscapeBounds) {
    auto c = DVAAdAppViewController::createWithAdView(nullptr);
    c->setSlot(slot);
    c->setAdOrientations(platform::InterfaceOrientationMaskLandscape);
    bool presented = false;
    c->presentFromViewControllerCompletion(root, [&] { presented = true; });
    ASSERT_TRUE(settle([&] { return presented; }));
    pass(0.5);
    EXPECT_EQ(c->supportedInterfaceOrientations(), unsigned(platform::InterfaceOrientationMaskPortrait));
    EXPECT_EQ(c->forcedAdOrientation(), InterfaceOrientation::LandscapeRight);
    // The bounds are landscape and the frame is the portrait window, which together show the
    // quarter turn. The ad view is measured against the bounds, because it lies inside the turned
    // view and needs no turn of its own.
    EXPECT_EQ(c->view()->bounds().size, DVADevice::sharedInstance()->standardizedLandscapeScreenBounds().size);
    EXPECT_TRUE(platform::nearlyEqual(c->view()->frame(), window->bounds(), 1e-6));
    EXPECT_TRUE(platform::nearlyEqual(c->adView()->frame(), c->view()->bounds(), 1e-6));
    // The close button is there until the ad asks for its own close.
    EXPECT_EQ(c->closeButton()->superview(), c->view());
    EXPECT_EQ(c->closeButton()->accessibilityLabel(), std::optional<std::string>(kDVACloseButtonAccessibilityLabel));
    c->setUseCustomClose(true);
    EXPECT_EQ(c->closeButton()->superview(), nullptr);
    // Brings the button back before it is pressed below; that press is the only thing that closes
    // the ad in this test.
    c->setUseCustomClose(false);
    c->closeButton()->sendActionsForControlEvents(platform::ControlEventTouchUpInside);
    ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 1; }));
}

} // namespace

namespace {

// The slot goes away while its ad is being put on screen: the controller
// still appears and leaves, and the span ends once.
TEST_F(FullScreenViewControllerTest, ASlotReleasedDuringPresentationLeavesNoSpanRunning) {
    // Kept outside the loop, so the placement outlives both slots and only the slot goes away in
    // each round.
    auto placement = platform::View::create({0, 0, 320, 50});
    for (bool interstitial : {false, true}) {
        SCOPED_TRACE(interstitial);
        events->log.clear();
        auto s = DVASlot::create({0, 0, 320, 480});
        s->setPlacement(placement);
        std::shared_ptr<DVAAdAppViewController> c;
        if (interstitial) {
            c = DVAInterstitialViewController::createWithSlot(s);
        } else {
            c = DVAAdAppViewController::createWithAdView(nullptr);
            c->setSlot(s);
        }
        bool presented = false;
        c->presentFromViewControllerCompletion(root, [&] { presented = true; });
        std::weak_ptr<DVASlot> weakSlot = s;
        // The test's reference was the last one: neither the controller nor the running span may
        // own the slot, or the check on the next line fails.
        s.reset();
        EXPECT_TRUE(weakSlot.expired());
        ASSERT_TRUE(settle([&] { return presented; }));
        bool dismissed = false;
        c->relinquishScreenWithCompletion([&] { dismissed = true; });
        ASSERT_TRUE(settle([&] { return dismissed; }));
        // Leaves time for a second, late end of the span, which the counts below would then show.
        // Only the "full screen" entries are counted, as the slot released here is not the
        // fixture's.
        pass(0.2);
        EXPECT_EQ(events->count("will present full screen"), 1);
        EXPECT_EQ(events->count("did dismiss full screen"), 1);
        EXPECT_EQ(root->presentedViewController(), nullptr);
    }
}

} // namespace

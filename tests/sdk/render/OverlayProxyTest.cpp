// System screens in the slot's intermission: the overlay proxy, the store
// page delegate, and the composer delegate proxies that outlive their opener.
#include "FullScreenTestSupport.h"

#include "platform/services/MailComposeViewController.h"
#include "platform/services/MessageComposeViewController.h"
#include "platform/services/StoreProductViewController.h"
#include "sdk/render/DVAMailComposeDelegateProxy.h"
#include "sdk/render/DVAMessageComposeDelegateProxy.h"
#include "sdk/render/DVAOverlayProxy.h"
#include "sdk/render/DVASKStoreProductViewControllerDelegate.h"
#include "sdk/render/DVAViewController.h"

namespace {

using fullscreentest::ComposerOpener;
using fullscreentest::FullScreenTest;

class OverlayProxyTest : public FullScreenTest {};

TEST_F(OverlayProxyTest, PresentsDismissesAndPresentsAgainInTheSlotsIntermission) {
    auto page = platform::StoreProductViewController::create();
    auto proxy = DVAOverlayProxy::createWithViewController(page);
    ASSERT_TRUE(proxy);
    proxy->setSlot(slot);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        bool shown = false;
        proxy->presentFromViewControllerCompletion(root, [&] { shown = true; });
        auto intermission = proxy->intermission();
        ASSERT_TRUE(intermission);
        EXPECT_EQ(slotIntermission(), intermission);
        proxy->presentFromViewControllerCompletion(root, nullptr);  // already presented: ignored
        EXPECT_EQ(proxy->intermission(), intermission);
        ASSERT_TRUE(settle([&] { return shown; }));
        EXPECT_EQ(root->presentedViewController(), page);
        intermission.reset();

        bool gone = false;
        proxy->relinquishScreenWithCompletion([&] { gone = true; });
        ASSERT_TRUE(settle([&] { return gone; }));
        EXPECT_EQ(proxy->intermission(), nullptr);
        EXPECT_EQ(root->presentedViewController(), nullptr);
        EXPECT_EQ(events->count("slot did dismiss"), round);
        EXPECT_EQ(slot->intermission(), nullptr);  // every participant let go of it
    }
}

TEST_F(OverlayProxyTest, OneProxyPerControllerLivingAsLongAsItsController) {
    auto page = platform::StoreProductViewController::create();
    auto first = DVAOverlayProxy::createWithViewController(page);
    EXPECT_FALSE(DVAOverlayProxy::createWithViewController(page));
    EXPECT_FALSE(DVAOverlayProxy::createWithViewController(nullptr));
    EXPECT_EQ(DVAOverlayProxy::overlayProxyForViewController(page), first);
    std::weak_ptr<DVAOverlayProxy> weak = first;
    first.reset();
    EXPECT_FALSE(weak.expired());  // the controller owns it
    page.reset();
    EXPECT_TRUE(weak.expired());

    // A proxy outliving its controller: the dismissal that took the
    // controller away ended its span; its relinquish runs the completion and
    // tells the span nothing more.
    auto other = platform::ViewController::create();
    auto orphan = DVAOverlayProxy::createWithViewController(other);
    orphan->setSlot(slot);
    bool shown = false;
    orphan->presentFromViewControllerCompletion(root, [&] { shown = true; });
    ASSERT_TRUE(settle([&] { return shown; }));
    root->dismissViewControllerAnimatedCompletion(true);  // not through the proxy
    ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 1; }));
    other.reset();
    ASSERT_FALSE(orphan->viewController());
    bool done = false;
    orphan->relinquishScreenWithCompletion([&] { done = true; });
    EXPECT_TRUE(done);
    pass(1.0);
    EXPECT_EQ(events->count("slot will dismiss"), 1);
    EXPECT_EQ(events->count("slot did dismiss"), 1);
}

using Opener = ComposerOpener;

// The screens the opener shows through an overlay proxy, made as it makes
// them: a store page with the store page delegate, a composer with its
// delegate proxy in front of the opener.
struct ScreenCase {
    const char* name;
    std::function<platform::ViewControllerPtr(const std::shared_ptr<Opener>&)> make;
};

std::vector<ScreenCase> openerScreens() {
    return {
        {"store page",
         [](const std::shared_ptr<Opener>&) {
             auto page = platform::StoreProductViewController::create();
             page->setDelegate(DVASKStoreProductViewControllerDelegate::sharedInstance());
             return page;
         }},
        {"mail composer",
         [](const std::shared_ptr<Opener>& opener) {
             auto composer = std::make_shared<platform::MailComposeViewController>();
             auto proxy = DVAMailComposeDelegateProxy::associatedDelegateProxyForController(composer);
             proxy->setMailComposeDelegate(opener);
             return composer;
         }},
        {"message composer",
         [](const std::shared_ptr<Opener>& opener) {
             auto composer = std::make_shared<platform::MessageComposeViewController>();
             auto proxy = DVAMessageComposeDelegateProxy::associatedDelegateProxyForController(composer);
             proxy->setMessageComposeDelegate(opener);
             return composer;
         }},
    };
}

// A store page or composer opened from a banner's click, over the app, that
// the app dismisses itself from its root: nothing asks the proxy to
// relinquish, yet the span ends once the screen has gone, so the app hears
// "did dismiss", the idle timer is the app's again and banners refresh again
// (their timers stop while an ad covers the screen); a composer is let go
// of. A relinquish that comes later only runs its completion: the span was
// told once.
TEST_F(OverlayProxyTest, AScreenTheAppDismissesItselfEndsItsSpan) {
    // A banner that refreshes every 30 s (its owner refuses the loads themselves).
    struct RefusingOwner : DVASlotDelegate {
        std::optional<bool> slotShouldLoadRequestError(const DVASlotPtr&, const DVARequestPtr&,
                                                       platform::Error*) override {
            return false;
        }
    };
    auto owner = std::make_shared<RefusingOwner>();
    auto banner = DVASlot::create({0, 0, 320, 50});
    banner->setSlotDelegate(owner);
    banner->setReloadable(true);
    banner->loadRequest(nullptr);
    banner->setReloadInterval(30);
    banner->scheduleAdReloadTimer();
    ASSERT_TRUE(banner->reloadTimer());

    auto app = platform::Application::sharedApplication();
    auto opener = std::make_shared<Opener>();
    for (const auto& test : openerScreens()) {
        SCOPED_TRACE(test.name);
        events->log.clear();
        app->setIdleTimerDisabled(false);
        std::weak_ptr<platform::ViewController> weakScreen;
        std::shared_ptr<DVAOverlayProxy> proxy;  // held as a later caller would hold it
        {
            auto screen = test.make(opener);
            weakScreen = screen;
            proxy = DVAOverlayProxy::createWithViewController(screen);
            proxy->setSlot(slot);
            bool shown = false;
            proxy->presentFromViewControllerCompletion(root, [&] { shown = true; });
            ASSERT_TRUE(settle([&] { return shown; }));
        }
        EXPECT_TRUE(app->isIdleTimerDisabled());
        EXPECT_FALSE(banner->reloadTimer()) << "a banner refreshed under the screen";

        root->dismissViewControllerAnimatedCompletion(true);
        ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 1; })) << "the span never ended";
        EXPECT_EQ(proxy->intermission(), nullptr);
        EXPECT_EQ(slot->intermission(), nullptr);
        EXPECT_FALSE(app->isIdleTimerDisabled());
        EXPECT_TRUE(banner->reloadTimer()) << "banners no longer refresh";
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return weakScreen.expired(); })) << "the screen was kept";

        bool done = false;
        proxy->relinquishScreenWithCompletion([&] { done = true; });
        EXPECT_TRUE(done);
        pass(1.0);
        EXPECT_EQ(events->log, (std::vector<std::string>{"will present full screen", "slot will present",
                                                         "slot will dismiss", "did dismiss full screen",
                                                         "slot did dismiss"}));
    }
    EXPECT_EQ(opener->finishes, 0);  // nothing was sent
    banner->deactivateReloadTimer();
}

TEST_F(OverlayProxyTest, AScreenThatDoesNotGoOnScreenLeavesNoSpanRunning) {
    auto page = platform::StoreProductViewController::create();
    auto proxy = DVAOverlayProxy::createWithViewController(page);
    proxy->setSlot(slot);
    // No host to present from: no span starts, and the completion never runs.
    bool shown = false;
    proxy->presentFromViewControllerCompletion(nullptr, [&] { shown = true; });
    EXPECT_EQ(proxy->intermission(), nullptr);
    EXPECT_EQ(slot->intermission(), nullptr);
    EXPECT_TRUE(events->log.empty());

    // A host busy with another screen refuses it: the span that began ends at once.
    auto other = platform::ViewController::create();
    root->presentViewControllerAnimatedCompletion(other, false);
    ASSERT_TRUE(settle([&] { return root->presentedViewController() == other && !other->isBeingPresented(); }));
    proxy->presentFromViewControllerCompletion(root, [&] { shown = true; });
    EXPECT_EQ(proxy->intermission(), nullptr);
    EXPECT_EQ(slot->intermission(), nullptr);
    EXPECT_EQ(events->log, (std::vector<std::string>{"will present full screen", "slot will present", "slot will dismiss",
                                                     "did dismiss full screen", "slot did dismiss"}));
    pass(1.0);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(page->presentingViewController());
}

TEST_F(OverlayProxyTest, AStorePageOpenedFromAnExpandedAdSharesItsSpanAndStaysInTheForeground) {
    auto expanded = DVAViewController::create();
    expanded->setSlot(slot);
    bool shown = false;
    expanded->presentFromViewControllerCompletion(root, [&] { shown = true; });
    ASSERT_TRUE(settle([&] { return shown; }));
    auto page = platform::StoreProductViewController::create();
    page->setDelegate(DVASKStoreProductViewControllerDelegate::sharedInstance());
    auto proxy = DVAOverlayProxy::createWithViewController(page);
    proxy->setSlot(slot);
    bool pageShown = false;
    proxy->presentFromViewControllerCompletion(expanded, [&] { pageShown = true; });
    ASSERT_TRUE(settle([&] { return pageShown; }));
    EXPECT_EQ(proxy->intermission(), expanded->intermission());
    EXPECT_EQ(events->count("will present full screen"), 1);

    // Back from the background: the expanded ad leaves, and the store page
    // it presented goes off the screen with it; the span ends once.
    platform::NotificationCenter::defaultCenter()->post(platform::kApplicationWillEnterForegroundNotification);
    ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 1; }));
    EXPECT_EQ(expanded->intermission(), nullptr);
    EXPECT_EQ(proxy->intermission(), nullptr);
    EXPECT_EQ(root->presentedViewController(), nullptr);

    // A store page over the app itself stays: its proxy does not leave on the way back.
    pageShown = false;
    proxy->presentFromViewControllerCompletion(root, [&] { pageShown = true; });
    ASSERT_TRUE(settle([&] { return pageShown; }));
    platform::NotificationCenter::defaultCenter()->post(platform::kApplicationWillEnterForegroundNotification);
    pass(1.0);
    EXPECT_EQ(root->presentedViewController(), page);
    ASSERT_TRUE(proxy->intermission());
    EXPECT_EQ(events->count("slot will dismiss"), 1);

    page->finish();  // the user closes the store page: it leaves through its proxy
    ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 2; }));
    EXPECT_EQ(proxy->intermission(), nullptr);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(OverlayProxyTest, AStorePageWithoutAProxyIsDismissedDirectly) {
    struct Host : platform::ViewController {
        bool canBecomeFirstResponder() const override { return true; }
    };
    auto host = std::make_shared<Host>();
    bool shown = false;
    root->presentViewControllerAnimatedCompletion(host, false, [&] { shown = true; });
    ASSERT_TRUE(settle([&] { return shown; }));
    auto page = platform::StoreProductViewController::create();
    page->setDelegate(DVASKStoreProductViewControllerDelegate::sharedInstance());
    shown = false;
    host->presentViewControllerAnimatedCompletion(page, true, [&] { shown = true; });
    ASSERT_TRUE(settle([&] { return shown; }));
    EXPECT_FALSE(host->isFirstResponder());
    page->finish();
    ASSERT_TRUE(settle([&] { return host->presentedViewController() == nullptr; }));
    EXPECT_TRUE(host->isFirstResponder());
    host->dismissViewControllerAnimatedCompletion(false);
    ASSERT_TRUE(settle([&] { return root->presentedViewController() == nullptr; }));
}

// The same story for both composers: the finish goes to a living opener;
// once the opener is gone the proxy dismisses the composer and lets go of itself.
template <class Composer, class Proxy, class Finish>
void runComposerStory(FullScreenTest& test, const platform::ViewControllerPtr& root, Finish finish,
                      const std::function<void(Proxy&, const std::shared_ptr<Opener>&)>& setDelegate,
                      const std::function<std::shared_ptr<Composer>(Proxy&)>& attached,
                      const std::function<void(Proxy&, const std::shared_ptr<Composer>&)>& attach,
                      const std::function<bool(Composer&)>& hasDelegate) {
    auto composer = std::make_shared<Composer>();
    std::weak_ptr<Proxy> weak;
    auto opener = std::make_shared<Opener>();
    {
        auto proxy = Proxy::associatedDelegateProxyForController(composer);
        weak = proxy;
        setDelegate(*proxy, opener);
        EXPECT_TRUE(proxy->isProxying());
        EXPECT_TRUE(hasDelegate(*composer));
        // The same composer again changes nothing; another one detaches the first.
        attach(*proxy, composer);
        EXPECT_EQ(attached(*proxy), composer);
        auto other = std::make_shared<Composer>();
        attach(*proxy, other);
        EXPECT_FALSE(hasDelegate(*composer));
        attach(*proxy, composer);
    }
    ASSERT_FALSE(weak.expired());  // alive on its own while attached

    finish(*composer);
    EXPECT_EQ(opener->finishes, 1);  // forwarded, nothing else
    EXPECT_FALSE(weak.expired());

    bool shown = false;
    root->presentViewControllerAnimatedCompletion(composer, true, [&] { shown = true; });
    ASSERT_TRUE(test.settle([&] { return shown; }));
    opener.reset();  // the opener's ad view was released
    finish(*composer);
    ASSERT_TRUE(test.settle([&] { return root->presentedViewController() == nullptr && weak.expired(); }));
    EXPECT_FALSE(hasDelegate(*composer));
}

// A store page or composer shown over a full-screen ad that closes beneath
// it (its page asked, or its banner left the window) goes with the ad: it
// leaves the slot's span, which ends, and a composer is let go of.
TEST_F(OverlayProxyTest, AScreenOverAFullScreenAdThatClosesGoesWithIt) {
    auto opener = std::make_shared<Opener>();
    for (const auto& test : openerScreens()) {
        SCOPED_TRACE(test.name);
        events->log.clear();
        std::weak_ptr<DVAViewController> weakAd;
        std::weak_ptr<platform::ViewController> weakScreen;
        bool adShown = false, screenShown = false;
        {
            auto ad = DVAViewController::create();
            ad->setSlot(slot);
            weakAd = ad;
            ad->presentFromViewControllerCompletion(root, [&] { adShown = true; });
            ASSERT_TRUE(settle([&] { return adShown; }));
            auto screen = test.make(opener);
            weakScreen = screen;
            auto proxy = DVAOverlayProxy::createWithViewController(screen);
            proxy->setSlot(slot);
            proxy->presentFromViewControllerCompletion(ad, [&] { screenShown = true; });
            ASSERT_TRUE(settle([&] { return screenShown; }));
            ad->relinquishScreenWithCompletion(nullptr);
        }
        ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 1; }));
        EXPECT_EQ(events->count("did dismiss full screen"), 1);
        EXPECT_EQ(root->presentedViewController(), nullptr);
        EXPECT_EQ(slot->intermission(), nullptr);
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return weakAd.expired() && weakScreen.expired(); }));
    }
    EXPECT_EQ(opener->finishes, 0);  // nothing was sent
}

TEST_F(OverlayProxyTest, AMailComposerOutlivesItsOpenerUntilDismissed) {
    using Composer = platform::MailComposeViewController;
    runComposerStory<Composer, DVAMailComposeDelegateProxy>(
        *this, root, [](Composer& c) { c.finishWithResultError(platform::MailComposeResult::Sent); },
        [](DVAMailComposeDelegateProxy& p, const std::shared_ptr<Opener>& o) { p.setMailComposeDelegate(o); },
        [](DVAMailComposeDelegateProxy& p) { return p.mailComposeViewController(); },
        [](DVAMailComposeDelegateProxy& p, const std::shared_ptr<Composer>& c) { p.setMailComposeViewController(c); },
        [](Composer& c) { return c.mailComposeDelegate() != nullptr; });
}

TEST_F(OverlayProxyTest, AMessageComposerOutlivesItsOpenerUntilDismissed) {
    using Composer = platform::MessageComposeViewController;
    runComposerStory<Composer, DVAMessageComposeDelegateProxy>(
        *this, root, [](Composer& c) { c.finishWithResult(platform::MessageComposeResult::Cancelled); },
        [](DVAMessageComposeDelegateProxy& p, const std::shared_ptr<Opener>& o) { p.setMessageComposeDelegate(o); },
        [](DVAMessageComposeDelegateProxy& p) { return p.messageComposeViewController(); },
        [](DVAMessageComposeDelegateProxy& p, const std::shared_ptr<Composer>& c) {
            p.setMessageComposeViewController(c);
        },
        [](Composer& c) { return c.messageComposeDelegate() != nullptr; });
}

} // namespace

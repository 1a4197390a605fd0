// What a tap on an ad does, on real ad pages from the reference servers with
// synthetic touches: the guards (a touch under auto-click protection, the
// slot's state), the click recorded once with the slot (its count, its click
// pings, the owner's click and leave-application calls), other applications
// with the call confirmation, the URLs never handed on, the in-app browser,
// store pages, purchases, expansion and composers.
#include "sdk/render/DVAOpener.h"

#include "AdPageTestSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/MailComposeViewController.h"
#include "platform/services/MessageComposeViewController.h"
#include "platform/services/SafariViewController.h"
#include "platform/services/StoreProductViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/ad/DVAAutoClickProtection.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVAPageLogLimit.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/net/DVAClickTrackerCollection.h"
#include "sdk/render/DVAAdAppAdViewDelegate.h"
#include "sdk/render/DVAAdAppViewController.h"
#include "sdk/render/DVABrowserViewController.h"
#include "sdk/render/DVADebugOptionsViewController.h"
#include "sdk/render/DVAImages.h"
#include "sdk/render/DVAInAppPurchase.h"
#include "sdk/render/DVAOpenerZMSGHandler.h"
#include "sdk/request/DVASlot.h"

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;
using adpagetest::AdPageTest;

namespace {

// The owner's side of the slot: clicks, screens, departures and purchases.
struct OpenerOwner : DVASlotDelegate, DVASlotAdEventDelegate {
    struct Purchases : platform::Object, DVAInAppPurchaseDelegate {
        std::vector<std::shared_ptr<DVAInAppPurchase>> received;
        void didReceiveInAppPurchase(const std::shared_ptr<DVAInAppPurchase>& purchase) override {
            received.push_back(purchase);
        }
    };
    int clicks = 0, leaves = 0, presents = 0, dismissed = 0;
    std::shared_ptr<Purchases> purchases = std::make_shared<Purchases>();
    bool slotDidReceiveAdClick(const DVASlotPtr&) override { return ++clicks, true; }
    bool slotWillLeaveApplication(const DVASlotPtr&) override { return ++leaves, true; }
    bool slotWillPresentScreen(const DVASlotPtr&) override { return ++presents, true; }
    bool slotDidDismissScreen(const DVASlotPtr&) override { return ++dismissed, true; }
    std::optional<platform::ObjectPtr> inAppPurchaseDelegate() override { return platform::ObjectPtr(purchases); }
};

class OpenerTest : public AdPageTest {
protected:
    void SetUp() override {
        AdPageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        platform::Application::sharedApplication()->clearURLRecords();
        slot_ = DVASlot::create({0, 0, 320, 50});
        slot_->setSlotDelegate(owner_);
        slot_->setAdEventDelegate(owner_);
        adView_ = slot_->adView();
        adView_->setFrame({0, 100, 320, 50});
        adView_->setViewController(root_);
        root_->view()->addSubview(adView_);
        opener_ = slot_->adViewDelegate()->opener();
    }
    void TearDown() override {
        for (const auto& alert : platform::AlertView::visibleAlertViews()) alert->dismissWithClickedButtonIndexAnimated(0, false);
        platform::StoreProductViewController::setMissingItemIdentifiers({});
        // A browser presented on its own, outside a slot's full-screen span,
        // hides the status bar with nothing to show it again.
        platform::Application::sharedApplication()->setStatusBarHidden(statusBarWasHidden_);
        AdPageTest::TearDown();
    }

    // The reference server's banner with this creative, loaded as the slot's current ad.
    void loadBanner(const platform::Dictionary& creative) {
        server_->setScenario(platform::Dictionary{{"ad", creative}});
        startAd();
        adView_->loadRequest(platform::URLRequest(platform::URL::create(baseURL())));
        ASSERT_TRUE(waitFor([&] { return slot_->state() == DVASlotState::ValidAd && evaluate(adView_, "typeof KestraneBanner") == "object"; }));
    }
    // A test page with the message library, loaded as the slot's current ad.
    void loadPage(const std::string& body = "<p>ad</p>") {
        startAd();
        ASSERT_TRUE(loadHTML(adView_, adpagetest::page(body), baseURL()));
        ASSERT_TRUE(waitFor([&] { return slot_->state() == DVASlotState::ValidAd; }));
    }
    void startAd() {
        ad_ = DVAAd::create();
        ad_->addClickURLsFromArray({platform::URL::create(server_->baseURL() + "/clk?ad=1")});
        slot_->setLoadingAd(ad_);
        slot_->willStartAdRendering();
    }
    // A finger on the ad, as a person taps it.
    void touchAd() { window_->tap({160, 125}); }
    void send(const std::string& name, const std::string& parametersJSON) {
        evaluate(adView_, "send('" + name + "', " + parametersJSON + ")");
    }
    // The page's click: what the creative's own click handler does.
    void tapCreative() { evaluate(adView_, "KestraneBanner.tap()"); }
    long statistic(const char* key) const { return ad_->statistics()->objectForKeyedSubscript(key).integerValue(); }
    const std::vector<std::string>& opened() const { return platform::Application::sharedApplication()->openedURLs(); }
    bool presentedIs(const char* className) const {
        auto presented = root_->presentedViewController();
        return presented && presented->className() == className;
    }
    // The opener's in-app browser for `url`, once it is on screen (null if it never is).
    std::shared_ptr<DVABrowserViewController> openBrowser(const std::string& url) {
        opener_->openBrowserToURLSupportedOrientations(platform::URL::create(url), platform::InterfaceOrientationMaskAll);
        if (!waitFor([&] { return presentedIs("DVABrowserViewController"); })) return nullptr;
        return std::static_pointer_cast<DVABrowserViewController>(root_->presentedViewController());
    }
    std::vector<std::string> pageEvents() const {
        std::vector<std::string> names;
        std::string list = evaluate(adView_, "window.received.map(function(r){return r.name;}).join(',')");
        std::size_t start = 0;
        while (!list.empty() && start <= list.size()) {
            std::size_t comma = list.find(',', start);
            names.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return names;
    }

    std::shared_ptr<OpenerOwner> owner_ = std::make_shared<OpenerOwner>();
    DVASlotPtr slot_;
    const bool statusBarWasHidden_ = platform::Application::sharedApplication()->isStatusBarHidden();
    std::shared_ptr<DVAAdView> adView_;
    std::shared_ptr<DVAAd> ad_;
    std::shared_ptr<DVAOpener> opener_;
};

// One touched tap on an app-link creative leaves the app once: the slot
// counts one click, pings its click URLs once, tells the owner of the click
// and of the departure, and the system opens the rewritten click URL.
TEST_F(OpenerTest, ATouchedTapLeavesTheAppWithOneClick) {
    ASSERT_NO_FATAL_FAILURE(loadBanner({{"tap", "open"}, {"open_action", "app"}, {"landing_url", landingURL()}}));
    touchAd();
    ASSERT_TRUE(adView_->touched());
    tapCreative();
    ASSERT_TRUE(waitFor([&] { return !opened().empty(); }));
    EXPECT_NE(opened()[0].find("/click?"), std::string::npos) << opened()[0];
    EXPECT_TRUE(waitFor([&] { return server_->hitCount("/clk") == 1; }));
    platform::testing::spinMain(0.1);
    EXPECT_EQ(server_->hitCount("/clk"), 1u);
    EXPECT_EQ(statistic("pcc"), 1);
    EXPECT_TRUE(ad_->statistics()->objectForKeyedSubscript("pclb").boolValue());
    EXPECT_EQ(owner_->clicks, 1);
    EXPECT_EQ(owner_->leaves, 1);
    EXPECT_TRUE(opener_->didOpenAnotherApplication());
    EXPECT_EQ(opened().size(), 1u);
}

// Auto-click protection refuses every open action of an ad nobody touched,
// and lets them through after a touch or with the protection off.
TEST_F(OpenerTest, ProtectionRefusesOpenActionsWithoutATouch) {
    const struct {
        const char* what;
        bool protection, touch, opens;
    } rows[] = {
        {"protected, not touched", true, false, false},
        {"protected, touched", true, true, true},
        {"unprotected, not touched", false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        platform::Application::sharedApplication()->clearURLRecords();
        ASSERT_NO_FATAL_FAILURE(loadBanner({{"tap", "open"}, {"open_action", "app"}, {"landing_url", landingURL()}}));
        // Each refusal is reported to the server: the sign that a refused tap
        // has been handled (and cannot count in the next row).
        opener_->setAutoClickProtection(DVAAutoClickProtection::createWithDictionary(platform::Dictionary{
            {"enable_protection", row.protection}, {"reporting_urls", platform::Array{server_->baseURL() + "/refused"}}}));
        const std::size_t refusals = server_->hitCount("/refused");
        if (row.touch) touchAd();
        // A burst of taps: each one opens (or is refused) by itself.
        for (int i = 0; i < 3; ++i) tapCreative();
        if (row.opens) {
            ASSERT_TRUE(waitFor([&] { return opened().size() == 3; }));
            EXPECT_EQ(statistic("pcc"), 3);
            EXPECT_EQ(server_->hitCount("/refused"), refusals);
        } else {
            ASSERT_TRUE(waitFor([&] { return server_->hitCount("/refused") == refusals + 3; }));
            EXPECT_TRUE(opened().empty());
            EXPECT_EQ(statistic("pcc"), 0);
            EXPECT_EQ(owner_->leaves, 0);
        }
        owner_->leaves = 0;
    }
}

// With reporting templates, each refused open action is pinged to every
// template with the escaped navigation URL in place of the placeholder.
TEST_F(OpenerTest, ARefusedOpenActionIsReportedToTheProtectionsTemplates) {
    ASSERT_NO_FATAL_FAILURE(loadBanner({{"tap", "open"}, {"open_action", "app"}, {"landing_url", landingURL()}}));
    platform::Array templates{server_->baseURL() + "/spam-a?u=" + kDVANavigationURLPlaceholder,
                              server_->baseURL() + "/spam-b"};
    opener_->setAutoClickProtection(DVAAutoClickProtection::createWithDictionary(
        platform::Dictionary{{"enable_protection", true}, {"reporting_urls", templates}}));
    tapCreative();
    ASSERT_TRUE(waitFor([&] { return server_->hitCount("/spam-a") == 1 && server_->hitCount("/spam-b") == 1; }));
    const std::string query = server_->hits("/spam-a").front().query;
    EXPECT_EQ(query.rfind("u=zmsg%3A%2F%2Fad%2Fopen%3F", 0), 0u) << query;  // the refused message
    EXPECT_EQ(query.find_first_of(":/?&", 2), std::string::npos) << query;  // escaped as one parameter
    EXPECT_TRUE(opened().empty());
}

// Calls ask first: "Cancel" drops the request, "Call" opens it and later
// requests for the same URL open at once. The scheme is compared without
// case, so "TEL:555" asks too, also against a stored table spelled in capitals.
TEST_F(OpenerTest, CallsAskBeforeTheyOpen) {
    ASSERT_NO_FATAL_FAILURE(loadPage());
    auto tel = platform::URL::create("tel:555");
    opener_->openApp(tel);
    auto alerts = platform::AlertView::visibleAlertViews();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->message(), "555");
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "Cancel");
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(1), "Call");
    // The page repeating the request while the user is asked gets no second question.
    opener_->openApp(tel);
    EXPECT_EQ(platform::AlertView::visibleAlertViews().size(), 1u);
    alerts[0]->tapButtonWithTitle("Cancel");
    platform::testing::spinMain(0.05);
    EXPECT_TRUE(opened().empty());
    EXPECT_EQ(owner_->clicks, 0);

    opener_->openApp(tel);
    ASSERT_EQ(platform::AlertView::visibleAlertViews().size(), 1u);
    platform::AlertView::visibleAlertViews()[0]->tapButtonWithTitle("Call");
    ASSERT_TRUE(waitFor([&] { return opened().size() == 1; }));
    EXPECT_EQ(opened()[0], "tel:555");
    EXPECT_EQ(owner_->clicks, 1);
    opener_->openApp(tel);
    EXPECT_TRUE(platform::AlertView::visibleAlertViews().empty());
    ASSERT_TRUE(waitFor([&] { return opened().size() == 2; }));

    opener_->openApp(platform::URL::create("TEL:555"));
    ASSERT_EQ(platform::AlertView::visibleAlertViews().size(), 1u);
    EXPECT_EQ(platform::AlertView::visibleAlertViews()[0]->message(), "555");
    platform::AlertView::visibleAlertViews()[0]->tapButtonWithTitle("Cancel");

    platform::UserDefaults::standard()->setObjectForKey(platform::Dictionary{{"SMS", "Text"}},
                                                        kDVAClickthroughConfirmSchemesKey);
    EXPECT_EQ(opener_->confirmationMessageForURL(platform::URL::create("sms:1")), std::optional<std::string>("Text"));
    EXPECT_EQ(opener_->confirmationMessageForURL(tel), std::nullopt);
    platform::UserDefaults::standard()->removeObjectForKey(kDVAClickthroughConfirmSchemesKey);
}

// URLs the SDK never hands on are refused and record nothing; an unknown
// scheme goes to the system (which may or may not have an app for it).
TEST_F(OpenerTest, ScriptFileAndHugeURLsAreRefused) {
    ASSERT_NO_FATAL_FAILURE(loadPage());
    const std::string huge = landingURL() + "?q=" + std::string(2 * 1024 * 1024, 'a');
    const struct {
        const char* what;
        std::string url;
        bool opens;
    } rows[] = {
        {"javascript", "javascript:alert(1)", false},
        {"javascript in capitals", "JavaScript:alert(1)", false},
        {"file", "file:///etc/passwd", false},
        {"data", "data:text/html,x", false},
        {"about", "about:blank", false},
        {"megabytes", huge, false},
        {"unknown scheme", "kestrane-unknown://open?x=1", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        platform::Application::sharedApplication()->clearURLRecords();
        const int clicks = owner_->clicks;
        auto url = platform::URL::create(row.url);
        ASSERT_TRUE(url);
        opener_->openApp(url);
        opener_->openBrowserToURLSupportedOrientations(url, platform::InterfaceOrientationMaskAll);
        platform::testing::spinMain(0.05);
        EXPECT_EQ(opened().size(), row.opens ? 2u : 0u);
        EXPECT_EQ(owner_->clicks - clicks, row.opens ? 2 : 0);
        EXPECT_FALSE(root_->presentedViewController());
    }
}

// Every line a page causes goes through its ad view's log limit, the
// opener's too (its refusals, with the page's address, and its fixed lines):
// a page that asks again and again for what is refused puts a burst of lines
// into the log and counts the rest as dropped, and the allowance of pages
// without a view at hand is left alone.
TEST_F(OpenerTest, TheOpenersLinesGoThroughItsPagesLogLimit) {
    ASSERT_NO_FATAL_FAILURE(loadPage());
    opener_->setAdView(adView_);
    auto clicks = DVAOpenerZMSGHandler::createWithOpener(opener_);
    // The allowance does not fill up again meanwhile.
    platform::testing::ManualClockScope clock;
    const std::uint64_t elsewhere = DVAPageLogLimit::shared()->droppedCount();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 15; ++i) {
        opener_->openApp(platform::URL::create("javascript:alert(" + std::to_string(i) + ")"));
        clicks->adViewDidReceiveClickNotification(adView_,
                                                  platform::Dictionary{{"u", "kestrane-app://item/" + std::to_string(i)}});
    }
    DVALogger::sharedInstance()->waitForLogging();
    const std::string log = ::testing::internal::GetCapturedStderr();
    const auto lines = [&](const std::string& text) {
        std::size_t count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    };
    const std::size_t refusals = lines("A click URL the SDK does not open outside the app was refused: javascript:");
    const std::size_t fixed = lines("A click URL that is no web address was not pinged.");
    EXPECT_EQ(refusals + fixed, static_cast<std::size_t>(kDVAPageLogLineBurst)) << log;
    EXPECT_GT(fixed, 0u);
    EXPECT_EQ(adView_->pageLogLimit()->droppedCount(), 30 - static_cast<std::size_t>(kDVAPageLogLineBurst));
    EXPECT_EQ(DVAPageLogLimit::shared()->droppedCount(), elsewhere);
}

// The in-app browser: the landing page loads with the ad page's host as its
// only referrer, the toolbar follows the loads, "View in Safari" hands the
// page to the system, a repeated click opens no second browser, and "Done"
// gives the screen back to the app; the slot hears of both screens.
TEST_F(OpenerTest, TheInAppBrowserShowsTheLandingPage) {
    ASSERT_NO_FATAL_FAILURE(loadBanner({{"tap", "open"}, {"open_action", "browser"}, {"landing_url", landingURL()}}));
    touchAd();
    tapCreative();
    ASSERT_TRUE(waitFor([&] { return presentedIs("DVABrowserViewController"); }));
    auto browser = std::static_pointer_cast<DVABrowserViewController>(root_->presentedViewController());
    ASSERT_TRUE(waitFor([&] {
        return browser->adView() && browser->adView()->URL() &&
               browser->adView()->URL()->absoluteString() == landingURL() && !browser->adView()->isLoading();
    }));
    EXPECT_EQ(owner_->presents, 1);
    EXPECT_EQ(statistic("pcc"), 1);
    EXPECT_EQ(owner_->leaves, 0);
    EXPECT_EQ(server_->hitCount("/click"), 1u);

    // Loaded: reload in the middle, Safari on; no history yet.
    ASSERT_TRUE(waitFor([&] { return browser->toolbar()->items().size() == 9 && browser->toolbar()->items()[4] == browser->reloadButton(); }));
    EXPECT_TRUE(browser->safariButton()->isEnabled());
    EXPECT_FALSE(browser->backButton()->isEnabled());
    EXPECT_FALSE(browser->spinner()->isAnimating());
    EXPECT_EQ(browser->backButton()->accessibilityLabel(), std::optional<std::string>("Back"));
    // A second page: back becomes available; going back makes forward available.
    browser->adView()->loadRequest(platform::URLRequest(platform::URL::create(landingURL() + "?second=1")));
    ASSERT_TRUE(waitFor([&] { return browser->backButton()->isEnabled() && !browser->adView()->isLoading(); }));
    browser->toolbar()->items()[0]->performAction();
    ASSERT_TRUE(waitFor([&] { return browser->forwardButton()->isEnabled() && !browser->adView()->isLoading(); }));

    // The page repeating its click gets no second browser.
    tapCreative();
    platform::testing::spinMain(0.3);
    EXPECT_EQ(root_->presentedViewController(), browser);
    EXPECT_EQ(statistic("pcc"), 1);

    browser->safariButton()->performAction();
    ASSERT_TRUE(waitFor([&] { return !opened().empty(); }));
    EXPECT_EQ(opened().back(), landingURL());
    EXPECT_TRUE(ad_->statistics()->objectForKeyedSubscript("pcbo").boolValue());

    browser->doneButton()->performAction();
    ASSERT_TRUE(waitFor([&] { return !root_->presentedViewController() && owner_->dismissed == 1; }));
    EXPECT_FALSE(ad_->statistics()->objectForKeyedSubscript("tlanding_page_load_end").isNull());
    browser.reset();
    EXPECT_TRUE(waitFor([&] { return !ad_->statistics()->objectForKeyedSubscript("tlanding_page_load_dismiss").isNull(); }));
}

// The landing page goes with its web process: the browser's reload loads it
// again (told to the delegate as a reload, so no click), and "Done" still
// gives the screen back.
TEST_F(OpenerTest, TheBrowsersReloadBringsBackAPageThatWentWithItsWebProcess) {
    ASSERT_NO_FATAL_FAILURE(loadPage());
    touchAd();
    auto browser = openBrowser(landingURL());
    ASSERT_TRUE(browser);
    ASSERT_TRUE(waitFor([&] { return browser->adView() && browser->adView()->URL() && !browser->adView()->isLoading() &&
                                     evaluate(browser->adView(), "location.href") == landingURL(); }));
    ASSERT_EQ(server_->hitCount(adserver::kLandingPath), 1u);
    const std::string body = evaluate(browser->adView(), "document.body.innerHTML.length");

    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    // A blank page in the fresh process takes its place.
    ASSERT_TRUE(waitFor([&] { return evaluate(browser->adView(), "location.href") == "about:blank"; }));
    browser->reloadButton()->performAction();
    ASSERT_TRUE(waitFor([&] { return server_->hitCount(adserver::kLandingPath) == 2 && !browser->adView()->isLoading(); }));
    ASSERT_TRUE(waitFor([&] { return evaluate(browser->adView(), "document.body.innerHTML.length") == body; }));
    EXPECT_EQ(browser->adView()->URL()->absoluteString(), landingURL());
    EXPECT_EQ(opened().size(), 0u) << "the reload is no click";
    EXPECT_TRUE(browser->safariButton()->isEnabled());

    browser->doneButton()->performAction();
    ASSERT_TRUE(waitFor([&] { return !root_->presentedViewController(); }));
}

// The history goes with the web process: back and forward are turned off
// with it, though no load starts, finishes or fails.
TEST_F(OpenerTest, TheBrowsersBackAndForwardGoOffWithTheHistoryOfAnEndedWebProcess) {
    ASSERT_NO_FATAL_FAILURE(loadPage());
    touchAd();
    auto browser = openBrowser(landingURL());
    ASSERT_TRUE(browser);
    ASSERT_TRUE(waitFor([&] { return browser->adView() && browser->adView()->URL() && !browser->adView()->isLoading(); }));
    browser->adView()->loadRequest(platform::URLRequest(platform::URL::create(landingURL() + "?second=1")));
    ASSERT_TRUE(waitFor([&] { return browser->backButton()->isEnabled() && !browser->adView()->isLoading(); }));
    browser->backButton()->performAction();
    ASSERT_TRUE(waitFor([&] { return browser->forwardButton()->isEnabled() && !browser->adView()->isLoading(); }));

    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    ASSERT_TRUE(waitFor([&] { return !browser->backButton()->isEnabled() && !browser->forwardButton()->isEnabled(); }));
    EXPECT_FALSE(browser->adView()->canGoBack());
    EXPECT_FALSE(browser->adView()->canGoForward());
    EXPECT_EQ(browser->toolbar()->items()[4], browser->reloadButton());

    browser->doneButton()->performAction();
    ASSERT_TRUE(waitFor([&] { return !root_->presentedViewController(); }));
}

// Closing the browser while its page is still loading stops the load and
// leaves nothing behind.
TEST_F(OpenerTest, TheBrowserClosesWhileItsPageLoads) {
    server_->setScenario(platform::Dictionary{
        {"sinks", platform::Dictionary{{"/sink/slow", platform::Dictionary{{"hold", "slow"}, {"body", "<p>slow</p>"},
                                                                           {"content_type", "text/html"}}}}}});
    ASSERT_NO_FATAL_FAILURE(loadPage());
    touchAd();
    auto browser = openBrowser(server_->baseURL() + "/sink/slow");
    ASSERT_TRUE(browser);
    ASSERT_TRUE(waitFor([&] { return browser->view()->isUserInteractionEnabled(); }));
    ASSERT_TRUE(browser->adView()->isLoading());
    EXPECT_EQ(browser->toolbar()->items()[4], browser->spinnerContainingButton());
    EXPECT_TRUE(browser->spinner()->isAnimating());
    EXPECT_FALSE(browser->safariButton()->isEnabled());
    std::weak_ptr<DVABrowserViewController> weakBrowser = browser;
    browser->doneButtonPressed();
    browser.reset();
    ASSERT_TRUE(waitFor([&] { return !root_->presentedViewController() && owner_->dismissed == 1; }));
    EXPECT_TRUE(waitFor([&] { return weakBrowser.expired(); }));
}

// The browser's toolbar before any page and the referrer rule on its own:
// a URL given before the view exists waits for it and keeps its referrer.
TEST_F(OpenerTest, AURLGivenBeforeTheViewLoadsWhenTheBrowserAppears) {
    auto browser = DVABrowserViewController::create();
    browser->loadReferringURL(platform::URL::create(landingURL() + "?early=1"),
                              platform::URL::create("https://ads.example.test/path/page.html?secret=1"));
    EXPECT_EQ(browser->URLToLoad()->absoluteString(), landingURL() + "?early=1");
    browser->presentFromViewControllerCompletion(root_, nullptr);
    ASSERT_TRUE(waitFor([&] { return server_->hitCount(adserver::kLandingPath) == 1; }));
    EXPECT_EQ(server_->hits(adserver::kLandingPath)[0].header("Referer"), "ads.example.test");
    EXPECT_FALSE(browser->URLToLoad());
    ASSERT_TRUE(waitFor([&] { return !browser->isBeingPresented(); }));
    // 44 points of black-tinted toolbar on a phone held upright, one point below the bottom edge.
    const auto frame = browser->toolbar()->frame();
    EXPECT_EQ(frame.size.height, 44);
    EXPECT_EQ(frame.origin.y + frame.size.height, browser->view()->bounds().size.height + 1);
    EXPECT_TRUE(browser->toolbar()->tintColor()->isEqual(*platform::Color::blackColor()));
    browser->relinquishScreenWithCompletion(nullptr);
    ASSERT_TRUE(waitFor([&] { return !root_->presentedViewController(); }));
}

// "open" messages of the page: each kind reaches its opener operation; a
// message with missing or invalid parameters does nothing.
TEST_F(OpenerTest, OpenMessagesReachTheirOperations) {
    ASSERT_NO_FATAL_FAILURE(loadPage());
    touchAd();
    // No "a": the URL goes out as an app link, after click rewriting.
    send("open", "{u: 'kestrane-app://item/7'}");
    ASSERT_TRUE(waitFor([&] { return opened().size() == 1; }));
    EXPECT_EQ(opened()[0], "kestrane-app://item/7");
    // "call" goes through the confirmation.
    send("open", "{a: 'call', u: 'tel:123'}");
    ASSERT_TRUE(waitFor([&] { return platform::AlertView::visibleAlertViews().size() == 1; }));
    EXPECT_EQ(platform::AlertView::visibleAlertViews()[0]->message(), "123");
    platform::AlertView::visibleAlertViews()[0]->tapButtonWithTitle("Cancel");
    // "video" is "browser", and a browser for a non-web URL takes the app way.
    send("open", "{a: 'video', u: 'kestrane-app://video'}");
    ASSERT_TRUE(waitFor([&] { return opened().size() == 2; }));
    // Nothing: no URL, and "click" opens nothing but pings the URL once.
    send("open", "{a: 'browser'}");
    send("open", "{}");
    send("click", "{u: 'file:///etc/hosts'}");
    send("click", "{u: '" + server_->baseURL() + "/ping?tracked=1'}");
    ASSERT_TRUE(waitFor([&] { return server_->hitCount("/ping") == 1; }));
    platform::testing::spinMain(0.2);
    EXPECT_EQ(opened().size(), 2u);
    EXPECT_FALSE(root_->presentedViewController());
    EXPECT_EQ(statistic("pcc"), 2);
}

// Purchases: only quantities 1 to 10 reach the owner's purchase delegate,
// with the product, the quantity and the reporting templates unchanged.
TEST_F(OpenerTest, PurchaseMessagesAreHandedOn) {
    ASSERT_NO_FATAL_FAILURE(loadPage());
    touchAd();
    for (const char* quantity : {"0", "11", "x", ""}) send("open", std::string("{a: 'in_app_purchase', product_id: 'p1', quantity: '") + quantity + "'}");
    send("open", "{a: 'in_app_purchase', quantity: '2'}");
    send("open", "{a: 'in_app_purchase', product_id: 'p1', quantity: '2', report_urls: ' https://a.test/1\\n\\nhttps://a.test/2 '}");
    send("open", "{a: 'in_app_purchase', product_id: 'p9', quantity: '10'}");
    ASSERT_TRUE(waitFor([&] { return owner_->purchases->received.size() == 2; }));
    platform::testing::spinMain(0.2);
    ASSERT_EQ(owner_->purchases->received.size(), 2u);
    const auto& first = owner_->purchases->received[0];
    EXPECT_EQ(first->productID(), "p1");
    EXPECT_EQ(first->quantity(), 2);
    EXPECT_EQ(first->reportingURLStringFormats(), (std::vector<std::string>{"https://a.test/1", "https://a.test/2"}));
    EXPECT_EQ(owner_->purchases->received[1]->quantity(), 10);
    EXPECT_EQ(statistic("pcc"), 2);
}

// Store pages: one fetched ahead of the click shows at once and only once;
// waiting for a page that fails shows nothing at all; not waiting shows the
// page, and its failure closes it and opens the fallback URL.
TEST_F(OpenerTest, StorePagesFollowTheirFetches) {
    ASSERT_NO_FATAL_FAILURE(loadPage());
    touchAd();
    send("fetchAppStore", "{product_id: '42'}");
    ASSERT_TRUE(waitFor([&] { return opener_->hasCachedStoreProductViewControllerForProductID("42"); }));
    send("open", "{a: 'in_app_store', product_id: '42', wait_for_fetch: 'false'}");
    ASSERT_TRUE(waitFor([&] { return presentedIs(platform::kStoreProductViewControllerClassName); }));
    EXPECT_FALSE(opener_->hasCachedStoreProductViewControllerForProductID("42"));
    auto page = std::static_pointer_cast<platform::StoreProductViewController>(root_->presentedViewController());
    ASSERT_TRUE(waitFor([&] { return !page->isBeingPresented() && statistic("pcc") == 1; }));
    page->finish();
    ASSERT_TRUE(waitFor([&] { return !root_->presentedViewController() && owner_->dismissed == 1; }));

    platform::StoreProductViewController::setMissingItemIdentifiers({7});
    send("open", "{a: 'in_app_store', product_id: '7', u: 'https://store.example.test/app/7'}");
    platform::testing::spinMain(0.3);
    EXPECT_FALSE(root_->presentedViewController());
    EXPECT_TRUE(opened().empty());

    page.reset();
    send("open", "{a: 'in_app_store', product_id: '7', wait_for_fetch: 'no', u: 'https://store.example.test/app/7'}");
    ASSERT_TRUE(waitFor([&] { return opened().size() == 1; }));
    EXPECT_EQ(opened()[0], "https://store.example.test/app/7");
    ASSERT_TRUE(waitFor([&] { return !root_->presentedViewController(); }));
}

// Expansion: the page sees "expanding", then "expanded" once the ad is full
// screen, then "collapsed" and "default" when it closes, back in its place.
// Without a touch under protection it hears an "onError" instead.
TEST_F(OpenerTest, ExpandTellsThePageEachState) {
    ASSERT_NO_FATAL_FAILURE(loadPage());
    opener_->setAutoClickProtection(DVAAutoClickProtection::createWithAutoClickProtectionEnabled(true));
    send("open", "{a: 'expand'}");
    ASSERT_TRUE(waitFor([&] { return pageEvents().size() == 1; }));
    EXPECT_EQ(pageEvents()[0], "onError");
    EXPECT_NE(evaluate(adView_, "JSON.stringify(window.received[0].parameters)").find(kDVAExpandNotAllowedMessage),
              std::string::npos);

    touchAd();
    evaluate(adView_, "window.received = []");
    send("open", "{a: 'expand', custom_close: 'true'}");
    ASSERT_TRUE(waitFor([&] { return presentedIs("DVAExpandedAdAppViewController"); }));
    auto expanded = std::static_pointer_cast<DVAAdAppViewController>(root_->presentedViewController());
    EXPECT_EQ(expanded->adView(), adView_);
    EXPECT_FALSE(expanded->useCustomClose());
    // Expanded, the page answers to the full-screen controller's own delegate; collapsed, to the banner's again.
    ASSERT_TRUE(expanded->adViewDelegate());
    EXPECT_EQ(adView_->delegate(), expanded->adViewDelegate());
    EXPECT_EQ(expanded->adViewDelegate()->opener()->slot(), slot_);
    ASSERT_TRUE(waitFor([&] { return pageEvents() == std::vector<std::string>{"expanding", "onStateChanged"}; }));
    EXPECT_NE(evaluate(adView_, "JSON.stringify(window.received[1].parameters)").find("expanded"), std::string::npos);
    expanded->closeButtonPressed();
    ASSERT_TRUE(waitFor([&] { return pageEvents().size() == 4; }));
    EXPECT_EQ(pageEvents()[2], "collapsed");
    EXPECT_NE(evaluate(adView_, "JSON.stringify(window.received[3].parameters)").find("default"), std::string::npos);
    EXPECT_EQ(adView_->superview(), root_->view());
    EXPECT_EQ(adView_->frame().origin.y, 100);
    EXPECT_EQ(adView_->delegate(), slot_->adViewDelegate());
}

// Composers are filled in from their URLs; one asked for while a full-screen
// ad ignores touches waits for it, polled a bounded number of times.
TEST_F(OpenerTest, ComposersWaitForTheScreenABoundedTime) {
    platform::testing::ManualClockScope clock;
    // Moves the clock on in small steps until the predicate holds (transitions run on it).
    auto settle = [&](const std::function<bool()>& predicate) { return clock.settle(predicate, 20s); };
    ASSERT_NO_FATAL_FAILURE(loadPage());
    touchAd();
    auto cover = DVAViewController::create();
    cover->setSlot(slot_);
    cover->presentFromViewControllerCompletion(root_, nullptr);
    ASSERT_TRUE(settle([&] { return root_->presentedViewController() == cover && cover->view()->isUserInteractionEnabled(); }));
    cover->view()->setUserInteractionEnabled(false);

    opener_->openEmailComposer(platform::URL::create("mailto:me@example.test?cc=x,y&Subject=Hi&body=Hello%20there"));
    platform::testing::spinMain(0.05);
    EXPECT_EQ(cover->presentedViewController(), nullptr);
    clock.advance(kDVAComposerRetryInterval);
    platform::testing::spinMain(0.05);
    EXPECT_EQ(cover->presentedViewController(), nullptr);
    cover->view()->setUserInteractionEnabled(true);
    ASSERT_TRUE(settle([&] { return cover->presentedViewController() && !cover->presentedViewController()->isBeingPresented(); }));
    auto mail = std::dynamic_pointer_cast<platform::MailComposeViewController>(cover->presentedViewController());
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->toRecipients(), std::vector<std::string>{"me@example.test"});
    EXPECT_EQ(mail->ccRecipients(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(mail->subject(), std::optional<std::string>("Hi"));
    EXPECT_EQ(mail->messageBody(), std::optional<std::string>("Hello there"));
    EXPECT_FALSE(mail->messageBodyIsHTML());
    mail->finishWithResultError(platform::MailComposeResult::Sent);
    EXPECT_TRUE(settle([&] { return !cover->presentedViewController(); }));

    // A screen that never accepts touches: the composer is given up. Each
    // step waits for the retry it made due, so none is run late.
    cover->view()->setUserInteractionEnabled(false);
    opener_->openSmsComposer(platform::URL::create("sms:1,2?body=hi"));
    for (int i = 0; i <= kDVAComposerMaxAttempts + 5; ++i)
        ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(kDVAComposerRetryInterval));
    cover->view()->setUserInteractionEnabled(true);
    clock.advance(1.0s);
    platform::testing::spinMain(0.05);
    EXPECT_FALSE(cover->presentedViewController());
    EXPECT_EQ(statistic("pcc"), 1);
    // The cover's screen ends with the test (a full-screen screen left up
    // would keep the idle timer off for the tests after it).
    cover->relinquishScreenWithCompletion(nullptr);
    EXPECT_TRUE(settle([&] { return !root_->presentedViewController(); }));
}

// With the custom browser chosen the landing page goes to the system's
// in-app browser; an expansion asked for while another full-screen ad is on
// top is dropped without a word.
TEST_F(OpenerTest, TheSystemBrowserAndExpansionUnderAnotherScreen) {
    ASSERT_NO_FATAL_FAILURE(loadPage());
    touchAd();
    platform::UserDefaults::standard()->setObjectForKey(true, kDVAShowLandingPageInCustomBrowserKey);
    send("open", "{a: 'browser', u: '" + landingURL() + "?safari=1'}");
    ASSERT_TRUE(waitFor([&] { return presentedIs(platform::kSafariViewControllerClassName); }));
    auto safari = std::static_pointer_cast<platform::SafariViewController>(root_->presentedViewController());
    EXPECT_EQ(safari->URL()->absoluteString(), landingURL() + "?safari=1");
    EXPECT_EQ(statistic("pcc"), 1);
    ASSERT_TRUE(waitFor([&] { return !safari->isBeingPresented(); }));
    root_->dismissViewControllerAnimatedCompletion(false);
    ASSERT_TRUE(waitFor([&] { return !root_->presentedViewController(); }));
    platform::UserDefaults::standard()->removeObjectForKey(kDVAShowLandingPageInCustomBrowserKey);

    auto cover = DVAViewController::create();
    cover->presentFromViewControllerCompletion(root_, nullptr);
    ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == cover && !cover->isBeingPresented(); }));
    evaluate(adView_, "window.received = []");
    send("open", "{a: 'expand'}");
    send("click", "{u: '" + server_->baseURL() + "/ping?after=1'}");
    ASSERT_TRUE(waitFor([&] { return server_->hitCount("/ping") == 1; }));
    platform::testing::spinMain(0.1);
    EXPECT_FALSE(cover->presentedViewController());
    EXPECT_TRUE(pageEvents().empty());
    EXPECT_EQ(statistic("pcc"), 1);
    cover->relinquishScreenWithCompletion(nullptr);
    ASSERT_TRUE(waitFor([&] { return !root_->presentedViewController(); }));
}

// A page's alert and the debug options screen cover the app as screens of
// the ad's slot: the owner hears each come and go, and while one is up the
// slot is in its intermission (so a banner does not refresh under it).
TEST_F(OpenerTest, AnAlertAndTheDebugScreenAreFullScreenScreensOfTheSlot) {
    ASSERT_NO_FATAL_FAILURE(loadPage());
    evaluate(adView_, "setTimeout(function() { alert('hello'); window.after = 1; }, 0);");
    std::shared_ptr<platform::AlertController> alert;
    ASSERT_TRUE(waitFor([&] {
        alert = std::dynamic_pointer_cast<platform::AlertController>(root_->presentedViewController());
        return alert && !alert->isBeingPresented();
    }));
    EXPECT_EQ(owner_->presents, 1);
    EXPECT_TRUE(slot_->intermission());
    EXPECT_TRUE(alert->tapActionWithTitle("OK"));
    ASSERT_TRUE(waitFor([&] { return owner_->dismissed == 1 && evaluate(adView_, "String(window.after)") == "1"; }));
    EXPECT_FALSE(slot_->intermission());

    adView_->handleGesture(nullptr);
    auto screen = std::dynamic_pointer_cast<DVADebugOptionsViewController>(root_->presentedViewController());
    ASSERT_TRUE(screen);
    EXPECT_EQ(owner_->presents, 2);
    EXPECT_TRUE(slot_->intermission());
    ASSERT_TRUE(waitFor([&] { return !screen->isBeingPresented(); }));
    screen->closeButtonPressed();
    ASSERT_TRUE(waitFor([&] { return owner_->dismissed == 2 && !root_->presentedViewController(); }));
    EXPECT_FALSE(slot_->intermission());
}

// The message readers: orientations, custom close, URLs.
TEST(OpenerZMSGHandlerTest, ParameterReaders) {
    auto handler = DVAOpenerZMSGHandler::createWithOpener(DVAOpener::create());
    const struct {
        const char* o;
        unsigned mask;
    } orientations[] = {{"p", 6}, {"l", 24}, {"x", 30}, {"", 30}};
    for (const auto& row : orientations)
        EXPECT_EQ(handler->orientationFromParams(platform::Dictionary{{"o", row.o}}), row.mask) << row.o;
    EXPECT_EQ(handler->orientationFromParams({}), 30u);
    auto app = platform::Application::sharedApplication();
    app->setStatusBarOrientation(platform::InterfaceOrientation::LandscapeLeft);
    EXPECT_EQ(handler->orientationFromParams(platform::Dictionary{{"o", "c"}}), 24u);
    app->setStatusBarOrientation(platform::InterfaceOrientation::Portrait);
    EXPECT_EQ(handler->orientationFromParams(platform::Dictionary{{"o", "c"}}), 6u);
    EXPECT_TRUE(handler->shouldUseCustomClose(platform::Dictionary{{"custom_close", "1"}}));
    EXPECT_FALSE(handler->shouldUseCustomClose(platform::Dictionary{{"custom_close", "true"}}));
    EXPECT_FALSE(handler->URLFromParams({}));
    EXPECT_TRUE(handler->URLFromParams(platform::Dictionary{{"u", "https://a.test/x"}}));
}

// An opener without a slot (the in-app browser's, or one whose ad view
// delegate has gone) has no slot to rewrite a click or app URL: a page's
// "click" pings nothing and its app links open nothing.
TEST(OpenerZMSGHandlerTest, WithoutASlotClicksAndAppLinksDoNothing) {
    auto handler = DVAOpenerZMSGHandler::createWithOpener(DVAOpener::create());
    auto app = platform::Application::sharedApplication();
    app->clearURLRecords();
    const std::size_t trackers = DVAClickTrackerCollection::sharedInstance()->trackers().size();
    handler->adViewDidReceiveClickNotification(nullptr, platform::Dictionary{{"u", "https://127.0.0.1:9/click"}});
    for (const platform::Dictionary& open : {platform::Dictionary{{"u", "kestrane-app://item/7"}},
                                             platform::Dictionary{{"a", "app"}, {"u", "kestrane-app://item/8"}},
                                             platform::Dictionary{{"a", "call"}, {"u", "tel:123"}}})
        handler->adViewDidReceiveOpenNotification(nullptr, open);
    platform::testing::spinMain(0.2);
    EXPECT_EQ(DVAClickTrackerCollection::sharedInstance()->trackers().size(), trackers);
    EXPECT_TRUE(app->openedURLs().empty());
    EXPECT_TRUE(platform::AlertView::visibleAlertViews().empty()) << "no call is offered";
}

// An ad-app screen whose loaded ad sent the user to another application
// stays when the user comes back, once; the next return closes it as usual.
// Before its page has loaded, the screen closes on return and the flag stays.
TEST_F(OpenerTest, AFullScreenAdStaysOnceAfterLeavingForAnotherApp) {
    ASSERT_NO_FATAL_FAILURE(loadPage());
    auto screen = DVAAdAppViewController::createWithAdView(nullptr);
    screen->setSlot(slot_);
    screen->loadHTMLBaseURL(adpagetest::page("<p>web app</p>"), platform::URL::create(baseURL()));
    screen->presentFromViewControllerCompletion(root_, nullptr);
    ASSERT_TRUE(waitFor([&] { return screen->adViewDelegate() != nullptr; }))
        << "the screen's page answers to a delegate of its own";
    auto opener = screen->adViewDelegate()->opener();
    EXPECT_FALSE(screen->isLoaded());
    opener->openApp(platform::URL::create("kestrane-app://early"));
    ASSERT_TRUE(opener->didOpenAnotherApplication());
    EXPECT_TRUE(screen->shouldDismissOnApplicationEnteringForeground()) << "not loaded yet";
    EXPECT_TRUE(opener->didOpenAnotherApplication());

    ASSERT_TRUE(waitFor([&] { return screen->isLoaded(); }));
    EXPECT_FALSE(screen->shouldDismissOnApplicationEnteringForeground());
    EXPECT_FALSE(opener->didOpenAnotherApplication());
    EXPECT_TRUE(screen->shouldDismissOnApplicationEnteringForeground());
    screen->relinquishScreenWithCompletion(nullptr);
    ASSERT_TRUE(waitFor([&] { return !root_->presentedViewController(); }));
}

// The drawn images: sizes in points at scale 2, white arrowheads on a clear
// ground pointing each way, a close button with an opaque disc.
TEST(EmbeddedImagesTest, ArrowsCloseButtonAndBlank) {
    auto back = DVABackButtonImage();
    auto forward = DVAForwardButtonImage();
    auto close = DVACloseButtonImage();
    auto blank = DVABlankImage();
    ASSERT_TRUE(back && forward && close && blank);
    EXPECT_EQ(back->size().width, 27);
    EXPECT_EQ(back->pixelWidth(), 54);
    EXPECT_EQ(back->scale(), 2.0);
    EXPECT_EQ(forward->size().height, 27);
    EXPECT_EQ(close->size().width, 25);
    EXPECT_EQ(close->pixelHeight(), 50);
    EXPECT_EQ(blank->size().width, 10);
    EXPECT_EQ(blank->scale(), 1.0);
    // The back arrow's tip is on the left, the forward arrow's on the right.
    EXPECT_GT(back->pixelColor(18, 27)->alpha(), 0.9);
    EXPECT_EQ(back->pixelColor(36, 27)->alpha(), 0.0);
    EXPECT_GT(forward->pixelColor(36, 27)->alpha(), 0.9);
    EXPECT_EQ(forward->pixelColor(18, 27)->alpha(), 0.0);
    EXPECT_EQ(back->pixelColor(0, 0)->alpha(), 0.0);
    EXPECT_GT(close->pixelColor(25, 10)->alpha(), 0.8);
    EXPECT_EQ(close->pixelColor(0, 0)->alpha(), 0.0);
    EXPECT_EQ(blank->pixelColor(5, 5)->alpha(), 0.0);
}

} // namespace

namespace {

// A page that repeats its open while what it opened is up (a store page,
// waiting for the product or not, a web app, a mail or message composer)
// gets one screen and one click; once that screen is closed, the next open
// shows one again.
TEST_F(OpenerTest, ARepeatedOpenShowsOneScreen) {
    ASSERT_NO_FATAL_FAILURE(loadPage());
    touchAd();
    auto top = [&] {
        platform::ViewControllerPtr controller = root_;
        while (controller->presentedViewController()) controller = controller->presentedViewController();
        return controller;
    };
    long clicks = 0;
    // The page's open, as a script message or as a navigation of its own.
    for (std::string open : {"send('open', {a: 'in_app_store', product_id: '42'})",
                             "send('open', {a: 'in_app_store', product_id: '42', wait_for_fetch: 'false'})",
                             "send('open', {a: 'webapp', html: '<p>web app</p>'})",
                             "send('open', {a: 'webapp', u: location.href + '#app'})",
                             "location.href = 'mailto:me@example.test?subject=Hi'", "location.href = 'sms:1,2?body=hi'"}) {
        SCOPED_TRACE(open);
        owner_->dismissed = 0;
        evaluate(adView_, open);
        evaluate(adView_, open);
        platform::ViewControllerPtr shown;
        ASSERT_TRUE(waitFor([&] {
            shown = root_->presentedViewController();
            return shown && !shown->isBeingPresented() && statistic("pcc") > clicks;
        }));
        platform::testing::spinMain(0.5);
        EXPECT_EQ(top(), shown) << "one screen";
        EXPECT_EQ(statistic("pcc"), ++clicks);
        if (auto page = std::dynamic_pointer_cast<platform::StoreProductViewController>(shown)) page->finish();
        else if (auto mail = std::dynamic_pointer_cast<platform::MailComposeViewController>(shown))
            mail->finishWithResultError(platform::MailComposeResult::Cancelled);
        else if (auto message = std::dynamic_pointer_cast<platform::MessageComposeViewController>(shown))
            message->finishWithResult(platform::MessageComposeResult::Cancelled);
        else std::static_pointer_cast<DVAViewController>(shown)->relinquishScreenWithCompletion(nullptr);
        ASSERT_TRUE(waitFor([&] { return !root_->presentedViewController() && owner_->dismissed == 1; }));
        EXPECT_FALSE(slot_->intermission());
    }
}

} // namespace

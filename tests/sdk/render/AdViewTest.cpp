// The ad view over a real web view: page commands, SDK events and their
// queue, the orientation script, cancelled loads, the user agent, saved
// state and script alerts.
#include "sdk/render/DVAAdView.h"

#include "AdPageTestSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/URLError.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Color.h"
#include "platform/web/WebScrollView.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/render/DVABrowserAdView.h"
#include "sdk/render/DVABrowserViewController.h"
#include "sdk/web/DVAWebViewConfiguration.h"

#include <gtest/gtest.h>

#include <limits>

using namespace std::chrono_literals;
using adpagetest::AdPageTest;

namespace {

struct FailureRecorder : DVAAdViewDelegateProtocol {
    std::vector<std::int64_t> failures;
    bool adViewDidFailLoadWithError(const std::shared_ptr<DVAAdView>&, const platform::Error& error) override {
        failures.push_back(error.code);
        return true;
    }
};

TEST(AdViewCommandTest, PageCommandsHaveTheirTwoForms) {
    const struct {
        std::string name;
        std::optional<platform::Dictionary> parameters;
        std::string expected;
    } cases[] = {
        {"onshow", std::nullopt, "ZORO_ReceiveMessage('onshow');"},
        {"volume", platform::Dictionary{{"v", 1}}, "ZORO_ReceiveMessage('volume', {\"v\":1});"},
        {"empty", platform::Dictionary{}, "ZORO_ReceiveMessage('empty', {});"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DVAAdView::JSCommandForNotificationNameUserInfo(c.name, c.parameters), c.expected) << c.name;
}

// Scripts wait "/dovade/ads/zads:js_async_delay_time" seconds in the page
// when that is a positive number up to ten seconds: a longer wait would outlast
// the SDK core page's call time-outs, so every load would fail.
TEST(AdViewCommandTest, TheConfiguredDelayWrapsScriptsOnlyWhenItIsAUsableNumber) {
    const std::string wrapped250 = "setTimeout(function(){X}, 250);";
    const struct {
        std::optional<platform::Value> delay;  // nullopt: not set
        std::string expected;
    } rows[] = {
        {std::nullopt, "X"},
        {platform::Value(0.25), wrapped250},
        {platform::Value("0.25"), wrapped250},
        {platform::Value(0), "X"},
        {platform::Value(-1), "X"},
        {platform::Value("abc"), "X"},
        {platform::Value(std::numeric_limits<double>::quiet_NaN()), "X"},
        {platform::Value(std::numeric_limits<double>::infinity()), "X"},
        {platform::Value("inf"), "X"},
        {platform::Value("10"), "setTimeout(function(){X}, 10000);"},
        {platform::Value("10.001"), "X"},
        {platform::Value(1e300), "X"},
    };
    auto defaults = platform::UserDefaults::standard();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.delay ? row.delay->description() : "not set");
        if (row.delay) defaults->setObjectForKey(*row.delay, "/dovade/ads/zads:js_async_delay_time");
        else defaults->removeObjectForKey("/dovade/ads/zads:js_async_delay_time");
        EXPECT_EQ(DVAAdView::scriptWithConfiguredDelay("X"), row.expected);
    }
    defaults->removeObjectForKey("/dovade/ads/zads:js_async_delay_time");
}

class AdViewTest : public AdPageTest {
protected:
    void SetUp() override {
        AdPageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        adView_ = DVAAdView::create({0, 0, 320, 50});
    }
    int receivedCount() { return std::stoi("0" + evaluate(adView_, "String(window.received.length)")); }
    std::shared_ptr<DVAAdView> adView_;
};

TEST_F(AdViewTest, SDKEventsWaitForTheLoadAtMostTwenty) {
    // Events sent while the page loads wait for it.
    adView_->loadHTMLStringBaseURL(adpagetest::page(""), platform::URL::create(baseURL()));
    for (int i = 0; i < 21; ++i)
        adView_->dispatchSDKEventParameters("onStateChanged", platform::Dictionary{{"i", i}, {"version", "x"}});
    EXPECT_EQ(adView_->waitingSDKEventCount(), kDVAAdViewMaxWaitingSDKEvents);
    ASSERT_TRUE(waitFor([&] { return adView_->hasLoadedAtLeastOnce(); }));
    ASSERT_TRUE(waitFor([&] { return receivedCount() == 20; }));
    EXPECT_EQ(evaluate(adView_, "window.received[0].name"), "onStateChanged");
    // The caller's "version" wins; "device" is added.
    EXPECT_EQ(evaluate(adView_, "window.received[0].parameters.version"), "x");
    EXPECT_EQ(evaluate(adView_, "window.received[0].parameters.device"),
              DVADevice::sharedInstance()->deviceSubmodel().value_or(""));
    // Once the page has loaded, events go through at once.
    adView_->dispatchSDKEventParameters("onshow", std::nullopt);
    ASSERT_TRUE(waitFor([&] { return receivedCount() == 21; }));
    EXPECT_EQ(evaluate(adView_, "window.received[20].parameters.version"), DVARequest::sdkVersion());
    // Waiting or not, events reach the page in the order they were sent.
    for (int i = 21; i < 60; ++i) adView_->dispatchSDKEventParameters("onStateChanged", platform::Dictionary{{"i", i}});
    ASSERT_TRUE(waitFor([&] { return receivedCount() == 60; }));
    std::string expected;
    for (int i = 0; i < 60; ++i)
        if (i != 20) expected += (expected.empty() ? "" : ",") + std::to_string(i);
    EXPECT_EQ(evaluate(adView_, "[...window.received.slice(0, 20), ...window.received.slice(21)]"
                                ".map(e => e.parameters.i).join(',')"),
              expected);
}

TEST_F(AdViewTest, NewContentDiscardsWaitingEventsAndTheNewPageGetsItsOwn) {
    // A full queue of events for no page yet: new content discards them all,
    // and they no longer take the places of the new page's own events.
    for (std::size_t i = 0; i < kDVAAdViewMaxWaitingSDKEvents; ++i)
        adView_->dispatchSDKEventParameters("expanding", std::nullopt);
    adView_->loadHTMLStringBaseURL(adpagetest::page(""), platform::URL::create(baseURL()));
    EXPECT_EQ(adView_->waitingSDKEventCount(), 0u);
    adView_->dispatchSDKEventParameters("collapsed", std::nullopt);
    ASSERT_TRUE(waitFor([&] { return adView_->hasLoadedAtLeastOnce(); }));
    ASSERT_TRUE(waitFor([&] { return receivedCount() == 1; }));
    platform::testing::spinMain(0.1);
    EXPECT_EQ(receivedCount(), 1);
    EXPECT_EQ(evaluate(adView_, "window.received[0].name"), "collapsed");
}

TEST_F(AdViewTest, ScriptsRunInCallOrderOnTheMainRunLoop) {
    ASSERT_TRUE(loadHTML(adView_, adpagetest::page(""), baseURL()));
    evaluate(adView_, "window.order = []");
    for (int i = 0; i < 5; ++i) adView_->executeJavaScriptAsynchronouslyFromString("window.order.push(" + std::to_string(i) + ");");
    // Never inside the call.
    EXPECT_EQ(evaluate(adView_, "String(window.order.length)"), "0");
    ASSERT_TRUE(waitFor([&] { return evaluate(adView_, "window.order.join(',')") == "0,1,2,3,4"; }));
}

TEST_F(AdViewTest, OrientationIsToldOncePerChange) {
    ASSERT_TRUE(loadHTML(adView_, adpagetest::page("", "<script>window.changes = 0;"
                                                       "window.addEventListener('orientationchange', function() { window.changes++; });"
                                                       "</script>"),
                         baseURL()));
    auto state = [&] { return evaluate(adView_, "window.orientation + '/' + window.changes"); };
    adView_->forceRotateHTMLToOrientation(platform::InterfaceOrientation::LandscapeRight);
    ASSERT_TRUE(waitFor([&] { return state() == "90/1"; }));
    adView_->forceRotateHTMLToOrientation(platform::InterfaceOrientation::LandscapeRight);
    adView_->setHTMLWindowOrientationShouldDispatchOrientationChangeEvent(static_cast<platform::InterfaceOrientation>(5), true);
    adView_->setHTMLWindowOrientationShouldDispatchOrientationChangeEvent(platform::InterfaceOrientation::Unknown, true);
    // Without the event.
    adView_->didRotateToOrientation(platform::InterfaceOrientation::LandscapeLeft);
    ASSERT_TRUE(waitFor([&] { return state() == "-90/1"; }));
    adView_->forceRotateHTMLToOrientation(platform::InterfaceOrientation::PortraitUpsideDown);
    ASSERT_TRUE(waitFor([&] { return state() == "180/2"; }));
    EXPECT_EQ(adView_->orientation(), platform::InterfaceOrientation::PortraitUpsideDown);
}

TEST_F(AdViewTest, CancelledLoadsAreSilentUnlessTheSettingSaysOtherwise) {
    auto recorder = std::make_shared<FailureRecorder>();
    adView_->setDelegate(recorder);
    const platform::Error cancelled(platform::kURLErrorDomain, platform::URLErrorCancelled, {});
    const platform::Error timedOut(platform::kURLErrorDomain, platform::URLErrorTimedOut, {});
    adView_->webViewDidFailLoadWithError(adView_->webView(), cancelled);
    adView_->webViewDidFailLoadWithError(adView_->webView(), timedOut);
    EXPECT_EQ(recorder->failures, (std::vector<std::int64_t>{platform::URLErrorTimedOut}));
    platform::UserDefaults::standard()->setObjectForKey("true", "/dovade/ads/use_cancelled_url_error");
    adView_->webViewDidFailLoadWithError(adView_->webView(), cancelled);
    EXPECT_EQ(recorder->failures.back(), platform::URLErrorCancelled);
}

TEST_F(AdViewTest, TheFirstUserAgentIsKept) {
    // Process-wide: each test runs in a process of its own under CTest.
    if (DVAAdViewHasCapturedUserAgent()) GTEST_SKIP() << "an earlier test of this process gave the user agent";
    platform::URLRequest first(platform::URL::create(baseURL()));
    first.setValueForHTTPHeaderField("Kestrane-First", "User-Agent");
    platform::URLRequest second(platform::URL::create(baseURL()));
    second.setValueForHTTPHeaderField("Kestrane-Second", "User-Agent");
    adView_->webViewShouldStartLoadWithRequestNavigationType(adView_->webView(), first, DVAWebViewNavigationType::Other);
    adView_->webViewShouldStartLoadWithRequestNavigationType(adView_->webView(), second, DVAWebViewNavigationType::Other);
    EXPECT_TRUE(DVAAdViewHasCapturedUserAgent());
    EXPECT_EQ(DVADevice::sharedInstance()->userAgentString(), "Kestrane-First");
}

TEST_F(AdViewTest, RestoreBringsBackTheFirstSave) {
    auto first = platform::View::create({0, 0, 100, 100});
    auto second = platform::View::create({0, 0, 100, 100});
    auto delegate = DVAAdViewDelegate::create();
    adView_->restoreState();  // nothing saved: nothing happens
    first->addSubview(adView_);
    adView_->setFrame({1, 2, 30, 40});
    adView_->setDelegate(delegate);
    adView_->setViewController(root_);
    adView_->saveState();
    second->addSubview(adView_);
    adView_->setFrame({0, 0, 320, 480});
    adView_->setDelegate(nullptr);
    adView_->setAutoresizingMask(0);
    adView_->saveState();  // kept: the first save holds
    adView_->restoreState();
    EXPECT_EQ(adView_->superview(), first);
    EXPECT_EQ(adView_->frame(), (platform::Rect{1, 2, 30, 40}));
    EXPECT_EQ(adView_->delegate(), delegate);
    EXPECT_EQ(adView_->viewController(), root_);
    EXPECT_EQ(adView_->autoresizingMask(), unsigned(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight));
    EXPECT_FALSE(adView_->hasSavedState());
}

// A page's alert() blocks it until the alert is answered; with nothing to
// show it from, the page goes on at once.
TEST_F(AdViewTest, AlertsAreShownFromTheViewControllerOrCompletedAtOnce) {
    auto delegate = DVAAdViewDelegate::create();
    adView_->setDelegate(delegate);
    ASSERT_TRUE(loadHTML(adView_, adpagetest::page(""), baseURL()));
    const std::string alertThenMark = "setTimeout(function() { alert('hello'); window.after = (window.after || 0) + 1; }, 0);";

    // No view controller.
    evaluate(adView_, alertThenMark);
    ASSERT_TRUE(waitFor([&] { return evaluate(adView_, "String(window.after)") == "1"; }));
    EXPECT_FALSE(root_->presentedViewController());

    // A view controller that is busy presenting something else refuses it.
    adView_->setViewController(root_);
    auto other = platform::ViewController::create();
    root_->presentViewControllerAnimatedCompletion(other, false);
    ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == other; }));
    evaluate(adView_, alertThenMark);
    ASSERT_TRUE(waitFor([&] { return evaluate(adView_, "String(window.after)") == "2"; }));
    root_->dismissViewControllerAnimatedCompletion(false);
    ASSERT_TRUE(waitFor([&] { return !root_->presentedViewController(); }));

    // Shown, and the page waits for "OK".
    evaluate(adView_, alertThenMark);
    std::shared_ptr<platform::AlertController> alert;
    ASSERT_TRUE(waitFor([&] {
        alert = std::dynamic_pointer_cast<platform::AlertController>(root_->presentedViewController());
        return alert != nullptr && !alert->isBeingPresented();
    }));
    EXPECT_EQ(alert->message(), "hello");
    EXPECT_TRUE(alert->tapActionWithTitle("OK"));
    ASSERT_TRUE(waitFor([&] { return evaluate(adView_, "String(window.after)") == "3"; }));
}

// A fluid ad in the WebKit flavour takes its frame 0.02 s after each
// layout (or "/dovade/ads/wv_content_size_delay"); others at once.
// The ad view's size questions, its scroll view and its opacity are its web
// view's; a background colour goes to the web view only.
TEST_F(AdViewTest, SizesOpacityAndBackgroundAreTheWebViews) {
    ASSERT_TRUE(loadHTML(adView_, adpagetest::page("<div style='width:10px;height:900px'></div>"), baseURL()));
    const auto& webView = adView_->webView();
    ASSERT_TRUE(webView->scrollView());
    EXPECT_EQ(adView_->scrollView(), webView->scrollView());
    ASSERT_TRUE(waitFor([&] { return adView_->contentSize().height >= 900; }));
    EXPECT_EQ(adView_->contentSize(), webView->scrollView()->contentSize());
    EXPECT_EQ(adView_->intrinsicContentSize(), webView->intrinsicContentSize());
    EXPECT_EQ(adView_->sizeThatFits({100, 100}), webView->sizeThatFits({100, 100}));

    adView_->setOpaque(true);
    EXPECT_TRUE(adView_->isOpaque());
    EXPECT_TRUE(webView->isOpaque());
    adView_->setOpaque(false);
    EXPECT_FALSE(webView->isOpaque());
    auto isRed = [](const platform::ColorPtr& c) { return c && c->red8() == 255 && c->green8() == 0 && c->alpha() == 1; };
    adView_->setBackgroundColor(platform::Color::redColor());
    EXPECT_TRUE(isRed(adView_->backgroundColor()));
    EXPECT_TRUE(isRed(webView->backgroundColor()));
    const platform::ColorPtr own = adView_->layer()->backgroundColor();
    EXPECT_TRUE(!own || own->alpha() == 0) << "the ad view's own background stays clear";
}

// New content starts on clear colours, whatever the content before it left:
// the web view's colour (given through the ad view) and the ad view's own
// layer colour (a video page's "background" command sets it).
TEST_F(AdViewTest, NewContentClearsTheWebViewsAndTheLayersColour) {
    auto isClear = [](const platform::ColorPtr& c) { return !c || c->alpha() == 0; };
    ASSERT_TRUE(loadHTML(adView_, adpagetest::page(""), baseURL()));
    adView_->setBackgroundColor(platform::Color::redColor());
    adView_->layer()->setBackgroundColor(platform::Color::redColor());
    ASSERT_FALSE(isClear(adView_->webView()->backgroundColor()));
    ASSERT_FALSE(isClear(adView_->layer()->backgroundColor()));
    adView_->loadHTMLStringBaseURL(adpagetest::page(""), platform::URL::create(baseURL()));
    EXPECT_TRUE(isClear(adView_->webView()->backgroundColor())) << "the web view kept its colour";
    EXPECT_TRUE(isClear(adView_->layer()->backgroundColor())) << "the ad view's layer kept its colour";
    EXPECT_TRUE(waitFor([&] { return !adView_->isLoading(); }));
}

// The in-app browser's ad view takes only the in-app browser as its view
// controller, also when it is set through an ad view pointer.
TEST_F(AdViewTest, TheBrowsersAdViewFiltersItsViewControllerThroughAnyPointer) {
    std::shared_ptr<DVAAdView> adView = DVABrowserAdView::create({0, 0, 320, 480});
    adView->setViewController(root_);
    EXPECT_EQ(adView->viewController(), nullptr);
    auto browser = DVABrowserViewController::create();
    adView->setViewController(browser);
    EXPECT_EQ(adView->viewController(), browser);
}

TEST_F(AdViewTest, AFluidWebKitAdFollowsItsBoundsAfterTheDelay) {
    platform::testing::ManualClockScope clock;
    auto configuration = DVAWebViewConfiguration::create();
    configuration->setWebViewClassKey(kDVAWebViewClassKeyWebKit);
    auto fluid = DVAAdView::create({0, 0, 320, 50}, configuration);
    ASSERT_FALSE(fluid->webView()->contentSizeUpdatesSynchronously());
    fluid->setIsFluidAdView(true);
    fluid->setFrame({0, 0, 320, 120});
    fluid->updateWebViewFrame();
    platform::testing::spinMain(0.05);
    EXPECT_EQ(fluid->webView()->frame().size.height, 50);
    clock.advance(0.02s);
    EXPECT_TRUE(waitFor([&] { return fluid->webView()->frame().size.height == 120; }));

    const struct {
        const char* what;
        bool fluid;
        const char* delay;
    } atOnce[] = {{"not fluid", false, nullptr}, {"negative delay", true, "-1"}};
    for (const auto& row : atOnce) {
        SCOPED_TRACE(row.what);
        if (row.delay) platform::UserDefaults::standard()->setObjectForKey(std::string(row.delay), "/dovade/ads/wv_content_size_delay");
        auto adView = DVAAdView::create({0, 0, 320, 50}, configuration);
        adView->setIsFluidAdView(row.fluid);
        adView->setFrame({0, 0, 320, 90});
        adView->updateWebViewFrame();
        EXPECT_EQ(adView->webView()->frame().size.height, 90);
    }

    // A delay that is no time a page means ("inf", "1e12") is the default one,
    // and the waiting frame change does not keep an ad view that went away.
    for (const char* delay : {"inf", "1e12"}) {
        SCOPED_TRACE(delay);
        platform::UserDefaults::standard()->setObjectForKey(std::string(delay), "/dovade/ads/wv_content_size_delay");
        auto adView = DVAAdView::create({0, 0, 320, 50}, configuration);
        adView->setIsFluidAdView(true);
        adView->setFrame({0, 0, 320, 70});
        adView->updateWebViewFrame();
        clock.advance(0.02s);
        EXPECT_TRUE(waitFor([&] { return adView->webView()->frame().size.height == 70; }));
    }
    platform::UserDefaults::standard()->removeObjectForKey("/dovade/ads/wv_content_size_delay");
    std::weak_ptr<DVAAdView> gone;
    {
        auto adView = DVAAdView::create({0, 0, 320, 50}, configuration);
        adView->setIsFluidAdView(true);
        adView->setFrame({0, 0, 320, 80});
        adView->updateWebViewFrame();
        gone = adView;
    }
    EXPECT_TRUE(gone.expired()) << "the queued frame change holds the ad view weakly";
    clock.advance(0.02s);  // and finds none when it runs
    auto ran = std::make_shared<bool>(false);
    platform::DispatchQueue::main()->after(0.02s, [ran] { *ran = true; });
    clock.advance(0.02s);
    EXPECT_TRUE(waitFor([&] { return *ran; }));
}

} // namespace

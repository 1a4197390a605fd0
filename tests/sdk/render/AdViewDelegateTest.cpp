// The ad view delegate's navigation policy through real navigations of a
// page, the click test on a manual clock, the rendered-content check, and the
// dispatch of script messages: in the order the page sent them, to the first
// handler that knows them, and re-posted as notifications when none does.
#include "sdk/render/DVAAdViewDelegate.h"

#include "AdPageTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/MailComposeViewController.h"
#include "platform/ui/Application.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/render/DVABannerAdViewDelegate.h"
#include "sdk/render/DVAOpener.h"
#include "sdk/request/DVASlot.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using adpagetest::AdPageTest;
using adpagetest::RecordingAdViewDelegate;

namespace {

constexpr const char* kRenderedContentCheckKey = "/dovade/ads/zads:rendered_content_check:enabled";

class AdViewDelegateTest : public AdPageTest {
protected:
    void SetUp() override {
        AdPageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        adView_ = DVAAdView::create({0, 0, 320, 50});
        delegate_ = RecordingAdViewDelegate::create();
        adView_->setDelegate(delegate_);
        openedBefore_ = platform::Application::sharedApplication()->openedURLs().size();
    }
    // Whether the URL was opened since this test began (the list is the process's).
    bool opened(const std::string& url) const {
        const auto& urls = platform::Application::sharedApplication()->openedURLs();
        const auto since = urls.begin() + static_cast<std::ptrdiff_t>(std::min(openedBefore_, urls.size()));
        return std::find(since, urls.end(), url) != urls.end();
    }
    // Loads a fresh page, has it navigate to the URL and waits for the decision.
    std::optional<bool> navigate(const std::string& url) {
        EXPECT_TRUE(loadHTML(adView_, adpagetest::page(""), baseURL()));
        evaluate(adView_, "setTimeout(function() { window.location.href = '" + url + "'; }, 0);");
        waitFor([&] { return delegate_->decisionFor(url).has_value(); });
        return delegate_->decisionFor(url);
    }
    // A slot whose ad view, in the window, shows a page with this body from
    // its top left corner and has made the ad valid.
    std::shared_ptr<DVASlot> slotShowing(const std::shared_ptr<DVAAd>& ad, const std::string& body) {
        auto slot = DVASlot::create({0, 0, 320, 50});
        window_->addSubview(slot->adView());
        slot->setLoadingAd(ad);
        slot->willStartAdRendering();
        EXPECT_TRUE(loadHTML(slot->adView(), adpagetest::page(body, "<style>body { margin: 0 }</style>"), baseURL()));
        EXPECT_TRUE(waitFor([&] { return slot->state() == DVASlotState::ValidAd; }));
        return slot;
    }
    // The names of unhandled messages posted with this ad view, in order.
    void observePosts(const std::vector<std::string>& names) {
        for (const auto& name : names)
            tokens_.push_back(platform::NotificationCenter::defaultCenter()->addObserverForName(
                name, adView_.get(), nullptr, [this](const platform::Notification& n) {
                    posted_.push_back(n.name);
                    postedInfo_.push_back(n.userInfo);
                }));
    }
    void TearDown() override {
        for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter()->removeObserver(token.get());
        // A mail composer the policy opened is closed as its user would.
        if (auto mail = std::dynamic_pointer_cast<platform::MailComposeViewController>(root_->presentedViewController())) {
            waitFor([&] { return !mail->isBeingPresented(); });
            mail->finishWithResultError(platform::MailComposeResult::Cancelled);
            waitFor([&] { return !root_->presentedViewController(); });
        }
        AdPageTest::TearDown();
    }

    std::shared_ptr<DVAAdView> adView_;
    std::shared_ptr<RecordingAdViewDelegate> delegate_;
    std::vector<platform::ObjectPtr> tokens_;
    std::vector<std::string> posted_;
    std::vector<platform::Dictionary> postedInfo_;
    std::size_t openedBefore_ = 0;
};

// Each rule of the policy, one row, through a navigation the page makes.
TEST_F(AdViewDelegateTest, NavigationPolicyRules) {
    const std::string landing = landingURL();
    const std::string deeplink = "deeplink+://navigate?primaryUrl=kestrane-none%3A%2F%2Fx&fallbackUrl=" +
                                 dva_stringByEscapingAsURLParameter(landing + "?fallback=1") +
                                 "&fallbackTrackingUrl=" + dva_stringByEscapingAsURLParameter(server_->baseURL() + "/sink/fallback-track");
    const struct {
        const char* rule;
        std::string url;
        bool allowed;
        std::string opened;  // what the opener handed to the system, if anything
    } rows[] = {
        {"script message", "zmsg://ad/policyProbe?a=1", false, ""},
        {"mail composer", "mailto:someone@example.com", false, ""},
        {"other app", "kestrane-other://5550100", false, "kestrane-other://5550100"},
        {"deeplink+ falls back", deeplink, false, landing + "?fallback=1"},
        {"about", "about:blank", true, ""},
        {"web page before any click", landing, true, ""},
    };
    observePosts({"policyProbe"});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(navigate(row.url), row.allowed);
        if (!row.opened.empty()) {
            EXPECT_TRUE(waitFor([&] { return opened(row.opened); }));
        }
    }
    EXPECT_TRUE(waitFor([&] { return posted_ == std::vector<std::string>{"policyProbe"}; }));
    EXPECT_EQ(postedInfo_.at(0).get("a").stringValue(), "1");
    EXPECT_TRUE(waitFor([&] { return server_->hitCount("/sink/fallback-track") == 1; }));

    // Disabled, "deeplink+" is just another app's URL.
    platform::UserDefaults::standard()->setObjectForKey(false, "/dovade/ads/deeplinkplus_enabled");
    const std::string disabled = "deeplink+://navigate?primaryUrl=https%3A%2F%2Fexample.com%2F";
    EXPECT_EQ(navigate(disabled), false);
    EXPECT_TRUE(waitFor([&] { return opened(disabled); }));
}

TEST_F(AdViewDelegateTest, FileURLsAndSamePageFragmentsNeverLoad) {
    ASSERT_TRUE(loadHTML(adView_, adpagetest::page(""), baseURL()));
    auto decide = [&](const std::string& url, DVAWebViewNavigationType type) {
        return delegate_->adViewShouldStartLoadWithRequestNavigationType(adView_, platform::URLRequest(platform::URL::create(url)),
                                                                         type);
    };
    EXPECT_EQ(decide("file:///etc/hosts", DVAWebViewNavigationType::Other), false);
    const std::string current = adView_->URL()->absoluteString();
    EXPECT_EQ(decide(current + "#section", DVAWebViewNavigationType::LinkClicked), false);
    // The same fragment navigation of another type goes on to the later rules.
    EXPECT_EQ(decide(current + "#section", DVAWebViewNavigationType::Other), true);
}

// The first handler that knows a name takes it; a message nobody knows is
// posted after the offering, in the order the page sent them.
TEST_F(AdViewDelegateTest, MessagesReachHandlersInListOrderAndInTheOrderSent) {
    struct Probe : DVAZMSGHandler {
        std::vector<std::string> taken;
        const DVAZMSGActionTable* actionBlockDictionary() const override {
            static const DVAZMSGActionTable table{{"probe", [](DVAZMSGHandler& h, const DVAAdViewPtr&, const platform::Dictionary& p) {
                                                       static_cast<Probe&>(h).taken.push_back(p.get("n").stringValue());
                                                   }}};
            return &table;
        }
    };
    auto first = std::make_shared<Probe>();
    auto second = std::make_shared<Probe>();
    delegate_->addZMSGHandler(first);
    delegate_->addZMSGHandler(second);
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back("unknown" + std::to_string(i));
    observePosts(names);

    ASSERT_TRUE(loadHTML(adView_, adpagetest::page(""), baseURL()));
    evaluate(adView_, "for (var i = 0; i < 30; i++) { send('unknown' + i, {}); if (i % 10 == 0) send('probe', {n: i}); }");
    ASSERT_TRUE(waitFor([&] { return posted_.size() == names.size(); }));
    EXPECT_EQ(posted_, names);
    EXPECT_EQ(first->taken, (std::vector<std::string>{"0", "10", "20"}));
    EXPECT_TRUE(second->taken.empty());
}

TEST_F(AdViewDelegateTest, MalformedAndOversizedMessagesAreDropped) {
    ASSERT_TRUE(loadHTML(adView_, adpagetest::page(""), baseURL()));
    observePosts({"after"});
    adView_->setPageLimits({.byteBurst = 4.0 * kDVAMaxZMSGURLLength});
    const std::string huge(kDVAMaxZMSGURLLength, 'x');
    delegate_->handleZMSGURLAdView(platform::URL::create("zmsg://ad/after?big=" + huge), adView_);
    delegate_->handleZMSGURLAdView(platform::URL::create("zmsg://ad/"), adView_);
    delegate_->handleZMSGURLAdView(platform::URL::create("zmsg://ad/after?%zz=%%&a"), adView_);
    delegate_->handleZMSGURLAdView(platform::URL::create("zmsg://ad/after?n=last"), adView_);
    ASSERT_TRUE(waitFor([&] { return !posted_.empty() && postedInfo_.back().get("n").stringValue() == "last"; }));
    for (const auto& info : postedInfo_) EXPECT_FALSE(info.find("big"));
}

// Within its budget's allowances, a page's messages that wait for the main
// thread are bounded; the excess is dropped.
TEST_F(AdViewDelegateTest, AFloodOfMessagesIsBounded) {
    ASSERT_TRUE(loadHTML(adView_, adpagetest::page(""), baseURL()));
    adView_->pageBudget()->setLimits({.messageBurst = 1e6});
    const std::size_t pending = adView_->pageBudget()->limits().pendingMessages;
    observePosts({"flood"});
    const std::size_t sent = pending * 4;
    for (std::size_t i = 0; i < sent; ++i) delegate_->handleZMSGURLAdView(platform::URL::create("zmsg://ad/flood"), adView_);
    ASSERT_TRUE(waitFor([&] { return posted_.size() >= pending; }));
    platform::testing::spinMain(0.2);
    EXPECT_LE(posted_.size(), pending);
    EXPECT_FALSE(adView_->isPageStopped());
    // Once offered, messages are taken again.
    delegate_->handleZMSGURLAdView(platform::URL::create("zmsg://ad/flood"), adView_);
    const std::size_t before = posted_.size();
    EXPECT_TRUE(waitFor([&] { return posted_.size() == before + 1; }));
}

// A message still on its way when its ad view delegate goes (the slot let
// go of the ad) is dropped: a store page it asked for does not come up over
// the app, and nothing is posted. While the delegate lives the same message
// shows the store page.
TEST_F(AdViewDelegateTest, AMessageStillOnItsWayWhenItsDelegateGoesIsDropped) {
    observePosts({"unknownAfterRelease"});
    const auto store = platform::URL::create("zmsg://ad/open?a=in_app_store&product_id=42&wait_for_fetch=false");
    delegate_->handleZMSGURLAdView(store, adView_);
    ASSERT_TRUE(waitFor([&] {
        auto page = root_->presentedViewController();
        return page && !page->isBeingPresented();
    }));
    root_->dismissViewControllerAnimatedCompletion(false, nullptr);
    ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));

    delegate_->handleZMSGURLAdView(store, adView_);
    delegate_->handleZMSGURLAdView(platform::URL::create("zmsg://ad/unknownAfterRelease"), adView_);
    adView_->setDelegate(nullptr);
    delegate_.reset();
    platform::testing::spinMain(0.5);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_TRUE(posted_.empty());
}

// The click test: slot state, navigation type, 0.15 s after the load and a touch.
TEST(AdViewDelegateClickTest, ClickNeedsStateTypeTimeAndTouch) {
    platform::Error error;
    if (!platform::WebEngine::shared().start(&error)) GTEST_SKIP() << error.localizedDescription();
    platform::testing::ManualClockScope clock;
    auto slot = DVASlot::create({0, 0, 320, 50});
    auto delegate = std::static_pointer_cast<DVABannerAdViewDelegate>(slot->adViewDelegate());
    auto load = [&] {
        slot->setLoadingAd(DVAAd::create());
        slot->didLoadAdHTMLInWebView();  // the load time
    };
    const struct {
        const char* what;
        DVASlotState state;
        DVAWebViewNavigationType type;
        double after;
        bool touched;
        bool click;
    } rows[] = {
        {"a touched link 0.15 s after the load", DVASlotState::ValidAd, DVAWebViewNavigationType::LinkClicked, 0.15, true, true},
        {"script navigation counts as well", DVASlotState::ValidAd, DVAWebViewNavigationType::Other, 0.2, true, true},
        {"too early", DVASlotState::ValidAd, DVAWebViewNavigationType::LinkClicked, 0.1, true, false},
        {"not touched", DVASlotState::ValidAd, DVAWebViewNavigationType::LinkClicked, 1.0, false, false},
        {"back/forward", DVASlotState::ValidAd, DVAWebViewNavigationType::BackForward, 1.0, true, false},
        {"reload", DVASlotState::ValidAd, DVAWebViewNavigationType::Reload, 1.0, true, false},
        {"idle slot", DVASlotState::Idle, DVAWebViewNavigationType::LinkClicked, 1.0, true, true},
        {"failed slot", DVASlotState::Failed, DVAWebViewNavigationType::LinkClicked, 1.0, true, true},
        {"rendering", DVASlotState::Rendering, DVAWebViewNavigationType::LinkClicked, 1.0, true, false},
        {"SDK core failed", DVASlotState::SDKCoreFailed, DVAWebViewNavigationType::LinkClicked, 1.0, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        slot->setState(DVASlotState::Idle);
        load();
        slot->setState(row.state);
        slot->adView()->setTouched(row.touched);
        clock.advance(platform::Seconds(row.after));
        EXPECT_EQ(delegate->shouldTreatNavigationTypeAsClick(row.type), row.click);
    }
    slot->setState(DVASlotState::Invalidated);
    EXPECT_FALSE(delegate->shouldTreatNavigationTypeAsClick(DVAWebViewNavigationType::LinkClicked));
}

// A touched http link of a loaded ad is a click: the slot counts it and the
// click URL leaves through the opener; an allow-listed URL loads in place.
TEST_F(AdViewDelegateTest, ALoadedAdTurnsATouchedLinkIntoAClick) {
    platform::testing::ManualClockScope clock;
    auto slot = DVASlot::create({0, 0, 320, 50});
    auto adView = slot->adView();
    auto ad = DVAAd::create();
    slot->setLoadingAd(ad);
    slot->willStartAdRendering();
    ASSERT_TRUE(loadHTML(adView, adpagetest::page("<a id='out' href='" + landingURL() + "?click=1'>out</a>"
                                                  "<a id='inside' href='" + landingURL() + "?inside=1'>in</a>"),
                         baseURL()));
    ASSERT_TRUE(waitFor([&] { return slot->state() == DVASlotState::ValidAd; }));
    clock.advance(1.0s);
    adView->setTouched(true);
    evaluate(adView, "document.getElementById('out').click()");
    ASSERT_TRUE(waitFor([&] { return opened(landingURL() + "?click=1"); }));
    EXPECT_EQ(ad->statistics()->objectForKeyedSubscript("pcc").integerValue(), 1);
    ASSERT_TRUE(slot->adViewDelegate()->opener()->referringURL());
    EXPECT_EQ(slot->adViewDelegate()->opener()->referringURL()->absoluteString(), adView->URL()->absoluteString());

    evaluate(adView, "send('navigation', {whitelist: 'true', regex: 'inside=1$'})");
    ASSERT_TRUE(waitFor([&] { return adView->whitelistedNavigatableURLPatterns() != nullptr; }));
    evaluate(adView, "document.getElementById('inside').click()");
    ASSERT_TRUE(waitFor([&] { return adView->URL() && adView->URL()->absoluteString() == landingURL() + "?inside=1"; }));
    EXPECT_FALSE(opened(landingURL() + "?inside=1"));
}

// With the rendered-content check on, a touched link of a loaded ad is a click
// only once the ad view shows more than its clear background: the bare
// background of a page that draws nothing lets the view's clear colour
// through, so its link is no click and loads in place.
TEST_F(AdViewDelegateTest, WithTheRenderedContentCheckOnlyADrawnAdTurnsALinkIntoAClick) {
    platform::UserDefaults::standard()->setObjectForKey(std::string("true"), kRenderedContentCheckKey);
    for (const bool drawn : {false, true}) {
        SCOPED_TRACE(drawn ? "a drawn ad" : "a blank ad");
        platform::testing::ManualClockScope clock;
        const std::string colour = drawn ? "background:#c02020" : "";
        auto slot = slotShowing(DVAAd::create(), "<div style='width:320px;height:50px;" + colour + "'></div>");
        ASSERT_FALSE(HasFailure());
        auto adView = slot->adView();
        clock.advance(1.0s);
        adView->setTouched(true);
        const std::string url = landingURL() + (drawn ? "?drawn=1" : "?blank=1");
        EXPECT_EQ(slot->adViewDelegate()->adViewShouldStartLoadWithRequestNavigationType(
                      adView, platform::URLRequest(platform::URL::create(url)), DVAWebViewNavigationType::LinkClicked),
                  std::optional<bool>(!drawn));
        if (drawn) {
            EXPECT_TRUE(waitFor([&] { return opened(url); }));
        } else {
            EXPECT_FALSE(opened(url));
        }
        adView->removeFromSuperview();
    }
    platform::UserDefaults::standard()->removeObjectForKey(kRenderedContentCheckKey);
}

// The check looks at the page as it is at each navigation: an ad that draws
// after a first navigation was let through blank turns the next link into a
// click.
TEST_F(AdViewDelegateTest, WithTheRenderedContentCheckAnAdThatDrawsLaterTurnsTheNextLinkIntoAClick) {
    platform::UserDefaults::standard()->setObjectForKey(std::string("true"), kRenderedContentCheckKey);
    platform::testing::ManualClockScope clock;
    auto slot = slotShowing(DVAAd::create(), "<div id='ad' style='width:320px;height:50px'></div>");
    ASSERT_FALSE(HasFailure());
    auto adView = slot->adView();
    clock.advance(1.0s);
    adView->setTouched(true);
    auto decide = [&](const std::string& url) {
        return slot->adViewDelegate()->adViewShouldStartLoadWithRequestNavigationType(
            adView, platform::URLRequest(platform::URL::create(url)), DVAWebViewNavigationType::LinkClicked);
    };
    EXPECT_EQ(decide(landingURL() + "?blank=1"), std::optional<bool>(true));
    evaluate(adView, "document.getElementById('ad').style.background = '#c02020'");
    ASSERT_EQ(decide(landingURL() + "?drawn=1"), std::optional<bool>(false));
    EXPECT_TRUE(waitFor([&] { return opened(landingURL() + "?drawn=1"); }));
    EXPECT_FALSE(opened(landingURL() + "?blank=1"));
    platform::UserDefaults::standard()->removeObjectForKey(kRenderedContentCheckKey);
}

// The check asks the engine for the page as it is at the tap, not for the
// picture the view kept since the load finished: an ad that draws only after
// its load has finished turns its very first link into a click.
TEST_F(AdViewDelegateTest, WithTheRenderedContentCheckAnAdThatDrawsAfterItsLoadTurnsItsFirstLinkIntoAClick) {
    platform::UserDefaults::standard()->setObjectForKey(std::string("true"), kRenderedContentCheckKey);
    platform::testing::ManualClockScope clock;
    auto ad = DVAAd::create();
    const std::string url = landingURL() + "?late=1";
    auto slot = slotShowing(ad, "<div id='ad' style='width:320px;height:50px'></div><a id='out' href='" + url + "'></a>");
    ASSERT_FALSE(HasFailure());
    auto adView = slot->adView();
    // The view's picture of the page, taken once the load finished: still blank.
    ASSERT_TRUE(adView->webView()->webView()->snapshotNow());
    evaluate(adView, "setTimeout(function() { document.getElementById('ad').style.background = '#c02020';"
                     " window.drawn = true; }, 0)");
    ASSERT_TRUE(waitFor([&] { return evaluate(adView, "String(window.drawn === true)") == "true"; }));
    clock.advance(1.0s);
    adView->setTouched(true);
    evaluate(adView, "document.getElementById('out').click()");
    ASSERT_TRUE(waitFor([&] { return opened(url); }));
    EXPECT_EQ(ad->statistics()->objectForKeyedSubscript("pcc").integerValue(), 1);
    ASSERT_TRUE(adView->URL());
    EXPECT_NE(adView->URL()->absoluteString(), url) << "the landing page loaded inside the banner";
    adView->removeFromSuperview();
    platform::UserDefaults::standard()->removeObjectForKey(kRenderedContentCheckKey);
}

} // namespace

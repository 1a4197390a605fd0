// The search banners against the reference servers' search ad page in the
// real web engine: the page's height and failure messages, cancelled loads,
// link taps (only after a touch, with the click signal), refused requests,
// bounded heights, and the public fluid search banner that works without a
// slot and turns the page's events into the banner delegate's calls.
#include "tests/sdk/core/BridgeTestSupport.h"
#include "tests/sdk/render/AdPageBystanders.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/testing/StateScopes.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVADynamicHeightSearchRequest.h"
#include "sdk/ad/DVASignals.h"
#include "sdk/formats/DVADynamicHeightSearchBannerView.h"
#include "sdk/formats/DVASearchBannerView.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVARequestError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using platform::testing::runMainUntil;

// Each callback is reduced to a short string, so a test can compare kind, order and value of the
// calls with one vector comparison. Landing URLs go to their own list and leave events alone,
// which keeps the waits on events.size() from being satisfied by a link tap.
class RecordingSearchDelegate : public DVADynamicHeightSearchBannerViewDelegate {
public:
    bool bannerViewDidReceiveAd(const std::shared_ptr<DVADynamicHeightSearchBannerView>&) override {
        events.push_back("ad");
        return true;
    }
    bool bannerViewDidUpdateDesiredContentSize(const std::shared_ptr<DVADynamicHeightSearchBannerView>&,
                                               platform::Size size) override {
        // Heights are rounded to whole points for the event text, so 60.6 is recorded as "size 61"
        // and 0.75 as "size 1". The unrounded size stays available in sizes.
        events.push_back("size " + std::to_string(static_cast<int>(std::lround(size.height))));
        sizes.push_back(size);
        return true;
    }
    bool bannerViewDidFailToReceiveAdWithError(const std::shared_ptr<DVADynamicHeightSearchBannerView>&,
                                               const platform::Error& error) override {
        // The code becomes part of the event, so a failure with code 2 reads "fail 2". Tests that
        // can't predict the code compare just the "fail " prefix.
        events.push_back("fail " + std::to_string(error.code));
        errors.push_back(error);
        return true;
    }
    std::optional<bool> bannerViewDidReceiveLandingPageURL(const std::shared_ptr<DVADynamicHeightSearchBannerView>&,
                                                           const platform::URLPtr& url) override {
        landings.push_back(url);
        return true;
    }
    std::vector<std::string> events;
    std::vector<platform::Size> sizes;
    std::vector<platform::Error> errors;
    std::vector<platform::URLPtr> landings;
};

// One object plays both delegate roles so that ad, size, failure and leave calls land in a single
// ordered list. A banner must be given it through setDelegate and again through setAdSizeDelegate;
// with the first call alone, no "size" events are recorded.
class RecordingSearchBannerDelegate : public DVABannerViewDelegate, public DVAAdSizeDelegate {
public:
    bool adViewDidReceiveAd(const std::shared_ptr<DVABannerView>&) override {
        events.push_back("ad");
        return true;
    }
    bool adViewDidFailToReceiveAdWithError(const std::shared_ptr<DVABannerView>&, const platform::Error& error) override {
        events.push_back("fail " + std::to_string(error.code));
        errors.push_back(error);
        return true;
    }
    bool adViewWillLeaveApplication(const std::shared_ptr<DVABannerView>&) override {
        events.push_back("leave");
        return true;
    }
    bool adViewWillChangeAdSizeTo(const std::shared_ptr<DVABannerView>&, DVAAdSize size) override {
        events.push_back("size " + std::to_string(static_cast<int>(std::lround(size.size.height))));
        return true;
    }
    std::vector<std::string> events;
    std::vector<platform::Error> errors;
};

// Shared setup for the search view tests: a window to host and tap the views, and one recording
// delegate that the fixture keeps alive for the whole test. A test sets the scenario, builds a
// view, loads a request, then runs the main loop until the expected events arrive.
class SearchBannerViewTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // A skip or fatal failure inside the base SetUp returns from that function alone, so it
        // has to be checked here before the rest of the setup goes on.
        if (IsSkipped() || HasFatalFailure()) return;
        DVASignalsStart("test-sdk-1");
        window_->makeKeyAndVisible();
    }
    // Views leave the window before the base fixture is torn down. The loop asks for the subview
    // list afresh on each pass because removing a view changes that list.
    void TearDown() override {
        while (!window_->subviews().empty()) window_->subviews().back()->removeFromSuperview();
        BridgeTest::TearDown();
    }
    // The argument is the text of a JSON object and is nested under the "search" key; {"height":
    // 120} becomes {"search": {"height": 120}}. Tests that use it call it before loadRequest, so
    // the page is served with the scenario in place.
    void setSearchScenario(const std::string& searchJSON) {
        server_->setScenario(bridgetest::json("{\"search\": " + searchJSON + "}"));
    }
    // Builds a view of width 320 and height 0, wired to the fixture's delegate and placed in the
    // window. A test that taps must first give it a real height. ASSERT macros can't be used in a
    // function that returns a value, so a failed creation is noted with EXPECT and null is
    // returned; callers assert on the pointer.
    std::shared_ptr<DVADynamicHeightSearchBannerView> searchView() {
        auto view = DVADynamicHeightSearchBannerView::createWithFrame({{0, 0}, {320, 0}});
        EXPECT_TRUE(view);
        if (!view) return nullptr;
        view->setAdUnitID(std::string("unit/search"));
        view->setDelegate(delegate_);
        window_->addSubview(view);
        return view;
    }
    // Returns a new request on each call, so a test may change its own without affecting others.
    // The query "torch" shows up again in the page's settings and in the click link.
    static std::shared_ptr<DVADynamicHeightSearchRequest> searchRequest() {
        auto request = DVADynamicHeightSearchRequest::request();
        request->setQuery(std::string("torch"));
        return request;
    }
    // The page's own record of the messages it sent.
    static std::string sentMessages(const std::shared_ptr<DVADynamicHeightSearchBannerView>& view) {
        // Until the page's script object exists this yields an empty string, which isn't JSON, so
        // callers must look for content before parsing it.
        return view->adWebView()->stringByEvaluatingJavaScriptFromString(
            "window.KestraneSearchPage ? JSON.stringify(window.KestraneSearchPage.sent) : ''");
    }

    std::shared_ptr<platform::Window> window_ = platform::Window::create(platform::Rect{{0, 0}, {320, 480}});
    // Views built by searchView() in one test share this recorder, so tests that load in a loop
    // clear its lists at the start of each pass.
    std::shared_ptr<RecordingSearchDelegate> delegate_ = std::make_shared<RecordingSearchDelegate>();
};

// Two heights in one load give three events: the ad is announced once, ahead of the first size,
// and the second height adds a size alone.
TEST_F(SearchBannerViewTest, ThePageOfTheRequestsURLLoadsAndItsHeightReportsTheAdThenTheSize) {
    setSearchScenario(R"({"messages": ["zmsg://adResized?height=120", "zmsg://adResized?height=80"]})");
    auto view = searchView();
    ASSERT_TRUE(view);
    auto request = searchRequest();
    view->loadRequest(request);
    // Checked before the main loop has run again, so this is the state that loadRequest itself
    // sets.
    EXPECT_EQ(view->adState(), DVASearchAdState::Loading);
    ASSERT_TRUE(runMainUntil([&] { return delegate_->events.size() >= 3; }, 60.0)) << delegate_->events.size();
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"ad", "size 120", "size 80"}));
    EXPECT_EQ(delegate_->sizes.front().width, 320);
    EXPECT_EQ(view->adState(), DVASearchAdState::Resized);
    // The latest height wins: 80, not the earlier 120.
    EXPECT_EQ(view->currentAdSize().height, 80);
    // What loaded is the request's own page URL, fragment and all.
    ASSERT_TRUE(view->adWebView()->request());
    EXPECT_EQ(view->adWebView()->request()->URL()->absoluteString(),
              request->CSADynamicHeightSearchRequestURLWithAdUnitID("unit/search")->absoluteString());
    EXPECT_EQ(server_->hitCount(adserver::kSearchAdPagePath), 1u);
    EXPECT_EQ(view->adWebView()->stringByEvaluatingJavaScriptFromString("window.KestraneSearchPage.settings.query || ''"),
              "torch");
}

// Every row loads a new view and compares the full list of delegate events and the final state.
// Both failure messages first collapse the view to height 0 and then report their code.
TEST_F(SearchBannerViewTest, PageMessagesByTable) {
    struct Case {
        const char* messages;
        std::vector<std::string> events;
        DVASearchAdState state;
    };
    const std::vector<Case> cases = {
        // A zero height first: resized, but no ad is reported, not even for a later positive height.
        {R"(["zmsg://adResized?height=0", "zmsg://adResized?height=60"])", {"size 0", "size 60"}, DVASearchAdState::Resized},
        {R"(["zmsg://noAdLoaded"])", {"size 0", "fail 1"}, DVASearchAdState::Failed},
        {R"(["zmsg://scriptLoadFailed"])", {"size 0", "fail 2"}, DVASearchAdState::Failed},
        // A height after a failure still counts: the ad is reported and the view is resized.
        {R"(["zmsg://scriptLoadFailed", "zmsg://adResized?height=60"])", {"size 0", "fail 2", "ad", "size 60"},
         DVASearchAdState::Resized},
        // Unknown messages and heights that are no number or below zero are refused; huge ones are bounded.
        {R"(["zmsg://somethingElse?height=9", "zmsg://adResized?height=nan", "zmsg://adResized?height=-5",
             "zmsg://adResized?height=1e300"])",
         {"ad", "size 4096"}, DVASearchAdState::Resized},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messages);
        delegate_->events.clear();
        setSearchScenario(std::string(R"({"messages": )") + c.messages + "}");
        auto view = searchView();
        ASSERT_TRUE(view);
        view->loadRequest(searchRequest());
        // The number of messages the page should send, which can differ from the number of events:
        // the last row sends four messages and expects two events.
        const auto count = bridgetest::json(c.messages).asArray()->size();
        // Waits until the page has sent the whole row. The search for "zmsg" comes first because
        // && then skips the parse while the record is still empty.
        ASSERT_TRUE(runMainUntil([&] { return sentMessages(view).find("zmsg") != std::string::npos &&
                                              bridgetest::json(sentMessages(view)).asArray()->size() == count; }, 60.0));
        // A message sent by the page need not have reached the delegate yet, so the events get a
        // wait of their own.
        ASSERT_TRUE(runMainUntil([&] { return delegate_->events.size() >= c.events.size(); }, 60.0));
        // The wait above ends as soon as enough events are there. The extra turn lets a surplus
        // one arrive, which the exact comparison then catches.
        platform::testing::spinMain(0.1);
        EXPECT_EQ(delegate_->events, c.events);
        EXPECT_EQ(view->adState(), c.state);
        view->removeFromSuperview();
    }
}

// A user whose language writes "1,5" gets the page's heights as the page wrote them.
TEST_F(SearchBannerViewTest, HeightsAreReadWithAPointUnderAUserLocale) {
    // German number formatting uses a comma, so a parser that follows the locale would stop at the
    // point and read "0.75" as 0 and "60.6" as 60. The first would then give "size 0" and no ad.
    platform::testing::ThreadLocaleScope userLocale("de_DE.UTF-8");
    KESTRANE_REQUIRE_LOCALE(userLocale);
    setSearchScenario(R"({"messages": ["zmsg://adResized?height=0.75", "zmsg://adResized?height=60.6"]})");
    auto view = searchView();
    ASSERT_TRUE(view);
    view->loadRequest(searchRequest());
    ASSERT_TRUE(runMainUntil([&] { return delegate_->events.size() >= 3; }, 60.0));
    platform::testing::spinMain(0.1);
    // With the fractions kept, 0.75 is above zero and so announces the ad, then rounds to 1, and
    // 60.6 rounds to 61.
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"ad", "size 1", "size 61"}));
}

// Hands the same cancellation to the same view twice, with the setting changed in between, so the
// setting alone accounts for the different outcome.
TEST_F(SearchBannerViewTest, ACancelledLoadIsIgnoredUnlessTheSettingSaysOtherwise) {
    platform::testing::UserDefaultsScope setting({kDVAUseCancelledURLErrorKey});
    auto view = searchView();
    ASSERT_TRUE(view);
    view->loadRequest(searchRequest());
    // In this error domain -999 is the code for a cancelled load.
    const platform::Error cancelled("NSURLErrorDomain", -999);
    // The callback is invoked directly, right after loadRequest and without running the main loop,
    // so no page event can mix with it and the view is still loading.
    view->webViewDidFailLoadWithError(view->adWebView(), cancelled);
    EXPECT_TRUE(delegate_->events.empty());
    EXPECT_EQ(view->adState(), DVASearchAdState::Loading);
    platform::UserDefaults::standard()->setBoolForKey(true, kDVAUseCancelledURLErrorKey);
    // The setting was turned on after the view was created and its load begun, so it has to take
    // effect at the moment of the failure.
    view->webViewDidFailLoadWithError(view->adWebView(), cancelled);
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"size 0", "fail -999"}));
    EXPECT_EQ(view->adState(), DVASearchAdState::Failed);
}

// Covers both halves of recovery: the loss of the page collapses and fails the view, and the same
// view, not a new one, can then load and announce an ad again.
TEST_F(SearchBannerViewTest, AShownAdWhoseWebProcessEndsFailsAndTheNextLoadShowsAnAdAgain) {
    setSearchScenario(R"({"height": 120})");
    auto view = searchView();
    ASSERT_TRUE(view);
    view->loadRequest(searchRequest());
    ASSERT_TRUE(runMainUntil([&] { return delegate_->events.size() >= 2; }, 60.0));
    ASSERT_EQ(delegate_->events, (std::vector<std::string>{"ad", "size 120"}));

    // The page goes with its process: what showed is blank now.
    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    ASSERT_TRUE(runMainUntil([&] { return delegate_->events.size() >= 4; }, 60.0)) << delegate_->events.size();
    EXPECT_EQ(delegate_->events[2], "size 0");
    // rfind with position 0 can match at the start alone, so this is a prefix test. The code after
    // "fail " is left open.
    EXPECT_EQ(delegate_->events[3].rfind("fail ", 0), 0u) << delegate_->events[3];
    EXPECT_EQ(view->adState(), DVASearchAdState::Failed);
    EXPECT_EQ(view->currentAdSize().height, 0);
    // Gives a second report of the same ending time to arrive before the count is checked.
    platform::testing::spinMain(0.2);
    EXPECT_EQ(delegate_->events.size(), 4u) << "the end is reported once";

    delegate_->events.clear();
    view->loadRequest(searchRequest());
    ASSERT_TRUE(runMainUntil([&] { return delegate_->events.size() >= 2; }, 60.0));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"ad", "size 120"}));
    EXPECT_EQ(view->adState(), DVASearchAdState::Resized);
}

// The search ad page is an ad's page: in a web process of its own and under
// an ad page's budget. One that loops once shown is ended alone (within the
// liveness bound, or the hang check's grace on a machine too busy to give it
// a core), and one that downloads past its allowance before a tap is stopped,
// the log naming the ad unit; either way the shown ad fails, while the SDK
// core page, another ad and the pages of the shared process go on in their
// processes.
TEST_F(SearchBannerViewTest, AShownAdWhosePageLoopsOrDownloadsTooMuchIsEndedAloneAndFails) {
    // The bystander pages are up before the search page misbehaves, so their survival can be
    // checked after every case.
    adpagetest::AdPageBystanders bystanders;
    ASSERT_TRUE(bystanders.load());
    setSearchScenario(R"({"height": 120})");
    auto view = searchView();
    ASSERT_TRUE(view);
    for (const auto& test : adpagetest::hostilePageCases(server_->baseURL(), "unit/search")) {
        SCOPED_TRACE(test.name);
        delegate_->events.clear();
        // The view is reused across the cases, so from the second pass on this load also shows
        // that it recovers from the failure before it.
        view->loadRequest(searchRequest());
        ASSERT_TRUE(runMainUntil([&] { return delegate_->events.size() >= 2; }, 60.0));
        ASSERT_EQ(delegate_->events, (std::vector<std::string>{"ad", "size 120"}));
        ::testing::internal::CaptureStderr();
        // The evaluation below is synchronous and must return "1"; this sets how long it may take
        // to do so.
        view->adWebView()->setSynchronousEvaluationTimeout(platform::testing::kEventWaitSeconds);
        EXPECT_EQ(view->adWebView()->stringByEvaluatingJavaScriptFromString(test.script), "1");
        const double grace = platform::WebEngine::shared().hangGracePeriod().count();
        // The outcome is stored instead of asserted at once. A failed ASSERT returns from the
        // test, and doing that here would leave stderr captured.
        const bool failed = runMainUntil([&] { return delegate_->events.size() >= 4; },
                                         grace + platform::testing::kEventWaitSeconds);
        // Pending log lines have to be written before the captured text is taken, or the search
        // for the expected line could miss them.
        DVALogger::sharedInstance()->waitForLogging();
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(failed) << delegate_->events.size();
        EXPECT_EQ(delegate_->events[2], "size 0");
        EXPECT_EQ(delegate_->events[3].rfind("fail ", 0), 0u) << delegate_->events[3];
        EXPECT_EQ(view->adState(), DVASearchAdState::Failed);
        // Cases with no expected log text are checked by their events and state alone.
        if (!test.logged.empty()) {
            EXPECT_NE(log.find(test.logged), std::string::npos) << log;
        }
        EXPECT_TRUE(bystanders.goOn());
    }
}

// Covers three refusals: a search request with the child-directed tag set, an ordinary request,
// and a null one. All report through the delegate, so a caller needn't expect a callback from
// inside loadRequest.
TEST_F(SearchBannerViewTest, RefusedRequestsFailWithCode12OnALaterTurn) {
    auto view = searchView();
    ASSERT_TRUE(view);
    auto childDirected = searchRequest();
    // The tag is set to false and the request is still refused: having set it at all is what
    // counts, since the same request without it loads in the other tests.
    childDirected->tagForChildDirectedTreatment(false);
    // A braced list in a range-for needs one element type, hence the explicit conversion of the
    // search request and the typed null.
    for (const DVARequestPtr& request : {DVARequestPtr(childDirected), DVARequest::request(), DVARequestPtr()}) {
        delegate_->errors.clear();
        view->loadRequest(request);
        EXPECT_TRUE(delegate_->errors.empty()) << "reported on a later main-queue turn";
        ASSERT_TRUE(runMainUntil([&] { return !delegate_->errors.empty(); }));
        EXPECT_EQ(delegate_->errors.front().code, 12);
    }
    // The errors are cleared on every pass, so this one belongs to the null request. Its text
    // names the request class that is needed.
    EXPECT_NE(delegate_->errors.front().localizedDescription().find("DVADynamicHeightSearchRequest"), std::string::npos);
    EXPECT_EQ(server_->hitCount(adserver::kSearchAdPagePath), 0u);
}

// The same scripted click is made twice, before and after a touch, so the touch is the sole
// difference between no landing URL and one.
TEST_F(SearchBannerViewTest, ALinkTapYieldsTheLandingURLWithTheClickSignalButAScriptedClickYieldsNothing) {
    setSearchScenario(R"({"height": 120})");
    auto view = searchView();
    ASSERT_TRUE(view);
    view->loadRequest(searchRequest());
    ASSERT_TRUE(runMainUntil([&] { return view->adState() == DVASearchAdState::Resized; }, 60.0));
    // The view was created with no height; without this frame the tap at (40, 30) would fall
    // outside it.
    view->setFrame({{0, 0}, {320, 120}});

    // The page follows a link by itself: nobody touched the ad.
    view->adWebView()->stringByEvaluatingJavaScriptFromString("document.getElementById('ad-link-0').click()");
    // No event is expected, so there is no condition to wait for; a fixed span gives a wrong one
    // the chance to show up.
    platform::testing::spinMain(0.3);
    EXPECT_TRUE(delegate_->landings.empty());

    // The tap supplies the touch and the scripted click then follows a known link, so the test
    // doesn't depend on where the page lays out its links.
    window_->tap({40, 30});
    view->adWebView()->stringByEvaluatingJavaScriptFromString("document.getElementById('ad-link-0').click()");
    ASSERT_TRUE(runMainUntil([&] { return !delegate_->landings.empty(); }));
    const std::string landing = delegate_->landings.front()->absoluteString();
    EXPECT_NE(landing.find("/click?ai=search-0-torch"), std::string::npos) << landing;
    // The leading "&" checks that the signal is joined as a further parameter to a URL that
    // already has a query.
    EXPECT_NE(landing.find(std::string("&") + kDVAClickSignalKey + "="), std::string::npos) << landing;
    EXPECT_EQ(server_->hitCount("/click"), 0u) << "the view itself opens nothing";
}

// Follows one fluid banner through load, tap and failure. The banner passes its ad unit ID and
// requests to an inner search view and turns that view's callbacks into its own delegates' calls.
TEST_F(SearchBannerViewTest, AFluidSearchBannerHasNoSlotAndTranslatesThePagesEvents) {
    setSearchScenario(R"({"height": 120})");
    auto banner = DVASearchBannerView::createWithFrameAdSize({{0, 0}, {320, 50}}, kDVAAdSizeFluid);
    ASSERT_TRUE(banner->dynamicHeightAdView());
    EXPECT_FALSE(banner->slot());
    auto bannerDelegate = std::make_shared<RecordingSearchBannerDelegate>();
    banner->setDelegate(bannerDelegate);
    // Needed for the size events: without this second role the wait for two events after the load
    // would not be met.
    banner->setAdSizeDelegate(bannerDelegate);
    banner->setAdUnitID(std::string("unit/search"));
    EXPECT_FALSE(banner->adUnitID()) << "no slot holds the ID";
    EXPECT_EQ(banner->dynamicHeightAdView()->adUnitID(), "unit/search");
    window_->addSubview(banner);

    banner->loadRequest(searchRequest());
    ASSERT_TRUE(runMainUntil([&] { return bannerDelegate->events.size() >= 2; }, 60.0));
    EXPECT_EQ(bannerDelegate->events, (std::vector<std::string>{"ad", "size 120"}));
    // The page's height is applied to the inner view, while the outer banner keeps 50 until the
    // test sets a new frame itself.
    EXPECT_EQ(banner->dynamicHeightAdView()->frame().size.height, 120);
    EXPECT_EQ(banner->frame().size.height, 50) << "the banner's own frame is the publisher's";

    // A tap on an http(s) link opens it and the publisher hears the app is left.
    banner->setFrame({{0, 0}, {320, 120}});
    // The application object is shared, so URLs opened earlier must be dropped for the count of
    // one below to mean this tap.
    platform::Application::sharedApplication()->clearURLRecords();
    window_->tap({40, 30});
    banner->dynamicHeightAdView()->adWebView()->stringByEvaluatingJavaScriptFromString(
        "document.getElementById('ad-link-0').click()");
    ASSERT_TRUE(runMainUntil([&] { return bannerDelegate->events.size() >= 3; }));
    EXPECT_EQ(bannerDelegate->events.back(), "leave");
    ASSERT_EQ(platform::Application::sharedApplication()->openedURLs().size(), 1u);
    EXPECT_NE(platform::Application::sharedApplication()->openedURLs().front().find("csg="), std::string::npos);

    // Failures reach the publisher as request errors with the page's codes.
    banner->loadRequest(DVARequest::request());
    // Waits on the error list, because the event list already holds the ad, size and leave entries
    // from the steps before.
    ASSERT_TRUE(runMainUntil([&] { return !bannerDelegate->errors.empty(); }));
    EXPECT_EQ(bannerDelegate->errors.front().code, 12);
    EXPECT_EQ(bannerDelegate->errors.front().domain, "com.dovade.ads");
}

// Both links are followed after a touch, so what happens next depends on the scheme: the
// javascript link is dropped and the tel link waits for the user's answer.
TEST_F(SearchBannerViewTest, LinksWithOtherSchemesFollowTheOpenersRules) {
    setSearchScenario(R"json({"height": 120, "ads": [{"title": "Script", "href": "javascript:void(0)"},
                                                  {"title": "Call", "href": "tel:5550100"}]})json");
    // The frame is 120 high from the start, so the taps at (40, 30) land inside without resizing
    // the banner first.
    auto banner = DVASearchBannerView::createWithFrameAdSize({{0, 0}, {320, 120}}, kDVAAdSizeFluid);
    ASSERT_TRUE(banner->dynamicHeightAdView());
    auto bannerDelegate = std::make_shared<RecordingSearchBannerDelegate>();
    banner->setDelegate(bannerDelegate);
    banner->setAdUnitID(std::string("unit/search"));
    window_->addSubview(banner);
    banner->loadRequest(searchRequest());
    // The recorder isn't set as size delegate here, so a single event is enough to know that the
    // ad has arrived or the load has failed.
    ASSERT_TRUE(runMainUntil([&] { return !bannerDelegate->events.empty(); }, 60.0));
    platform::Application::sharedApplication()->clearURLRecords();
    // The script link goes first, so once the call's alert is visible the refused link has had its
    // turn too. A fresh tap precedes each click.
    for (const char* link : {"ad-link-0", "ad-link-1"}) {
        window_->tap({40, 30});
        banner->dynamicHeightAdView()->adWebView()->stringByEvaluatingJavaScriptFromString(
            std::string("document.getElementById('") + link + "').click()");
    }
    // The call's question: both links have been followed by now.
    ASSERT_TRUE(runMainUntil([] { return !platform::AlertView::visibleAlertViews().empty(); }));
    // Checked while the alert is still unanswered, to show that neither link has opened anything
    // or reported leaving the app.
    EXPECT_TRUE(platform::Application::sharedApplication()->openedURLs().empty())
        << "a script URL is refused and a call asks first";
    EXPECT_EQ(std::count(bannerDelegate->events.begin(), bannerDelegate->events.end(), "leave"), 0);

    // Once the user agrees, the call opens the phone app: the app is left.
    ASSERT_EQ(platform::AlertView::visibleAlertViews().size(), 1u);
    ASSERT_TRUE(platform::AlertView::visibleAlertViews()[0]->tapButtonWithTitle("Call"));
    ASSERT_TRUE(runMainUntil([] { return !platform::Application::sharedApplication()->openedURLs().empty(); }));
    EXPECT_EQ(platform::Application::sharedApplication()->openedURLs(), std::vector<std::string>{"tel:5550100"});
    // One "leave" in total: it comes from the agreed call, and the refused script link adds none.
    EXPECT_EQ(std::count(bannerDelegate->events.begin(), bannerDelegate->events.end(), "leave"), 1);
}

// The size chosen at creation decides the kind of banner: a fixed size gives a slot, which holds
// the ad unit ID, and no search view, while fluid gives the search view. Nothing is loaded here.
TEST_F(SearchBannerViewTest, AFixedSizeSearchBannerIsAnOrdinaryBannerAndAZeroFrameHidesTheSearchView) {
    auto plain = DVASearchBannerView::createWithAdSize(kDVAAdSizeBanner);
    EXPECT_TRUE(plain->slot());
    EXPECT_FALSE(plain->dynamicHeightAdView());
    plain->setAdUnitID(std::string("unit/banner"));
    EXPECT_EQ(plain->adUnitID(), "unit/banner");

    auto fluid = DVASearchBannerView::createWithFrameAdSize({{0, 0}, {320, 50}}, kDVAAdSizeFluid);
    ASSERT_TRUE(fluid->dynamicHeightAdView());
    // A frame of height 0 is enough to hide the search view, even with the width still at 320.
    fluid->setFrame({{0, 0}, {320, 0}});
    EXPECT_TRUE(fluid->dynamicHeightAdView()->isHidden());
    // Giving the banner an area again must bring the search view back, so hiding is not a one-way
    // step. The width changes from 320 to 300 as well, which makes the web view's resize visible.
    fluid->setFrame({{0, 0}, {300, 90}});
    EXPECT_FALSE(fluid->dynamicHeightAdView()->isHidden());
    EXPECT_EQ(fluid->dynamicHeightAdView()->adWebView()->frame().size.width, 300) << "the web view follows the width";
}

} // namespace

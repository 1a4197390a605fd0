// Ad network script ads in a slot's real ad view, with the rendering checks
// on the manual clock: passback recognition, success only once the page has
// drawn (checked every 0.2 s), the give-up at the 101st blank check, a
// passback or a failed load during the checks, a page that delays its load
// report, an empty script, and the ordinary delegate a later standard ad
// gets. The ad view's page is see-through: a page that draws nothing shows as
// clear as the ad view's own background, and counts as blank.
#include "SlotTestSupport.h"

#include "platform/net/URLError.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Color.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Window.h"
#include "platform/web/WebEngine.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/render/DVAAdNetworkJavaScriptAdViewDelegate.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/values/DVARequestError.h"
#include "sdk/web/DVAUIKitWebView.h"


#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using platform::Dictionary;

constexpr const char* kBlankPage =
    "<!DOCTYPE html><html><head><meta name='viewport' content='width=320'></head>"
    "<body style='margin:0'><div id='slot'></div></body></html>";
constexpr const char* kPassbackURL = "https://Ads.Example/pass/back/";

class SlotScriptAdTest : public slottest::ManualClockSlotTest {
protected:
    DVARequestPtr scriptAdRequest(const std::string& html, bool withPassbackURL = true) {
        Dictionary ad{{"ad_html", html},
                      {"ad_base_url", server_->baseURL() + adserver::kLandingPath},
                      {"ad_is_javascript", 1}};
        if (withPassbackURL) ad.set("ad_passback_url", kPassbackURL);
        return inlineAdRequest(ad);
    }
    // Loads the script ad and waits until its page has loaded and the checks have begun.
    std::shared_ptr<DVAAdNetworkJavaScriptAdViewDelegate> loadScriptAd(const std::string& html = kBlankPage) {
        const auto& slot = this->slot();
        // On screen, as a banner is: off screen the page lives in the placeholder window.
        window_->makeKeyAndVisible();
        window_->addSubview(slot->adView());
        slot->loadRequest(scriptAdRequest(html));
        auto delegate = std::dynamic_pointer_cast<DVAAdNetworkJavaScriptAdViewDelegate>(slot->adViewDelegate());
        if (!delegate) {
            ADD_FAILURE() << "the script ad has no script delegate";
            return nullptr;
        }
        if (!waitFor([&] { return delegate->renderingCheckHasStarted(); })) {
            ADD_FAILURE() << "the rendering checks did not start; slot state " << static_cast<int>(slot->state());
            return nullptr;
        }
        return delegate;
    }
    // Loads the script ad, draws it and waits until the slot has it as its valid ad.
    void showScriptAd(std::shared_ptr<DVAAdNetworkJavaScriptAdViewDelegate>& delegate) {
        delegate = loadScriptAd();
        ASSERT_TRUE(delegate);
        draw();
        clock_->advance(kDVAAdNetworkJavaScriptCheckInterval * 1.05);
        ASSERT_TRUE(waitFor([&] { return owner_->successes == 1; }));
    }
    std::string evaluate(const std::string& script) {
        auto view = std::static_pointer_cast<DVAUIKitWebView>(slot_->adView()->webView())->platformWebView();
        return view->stringByEvaluatingJavaScriptFromString(script);
    }
    // Draws 40 points of the banner's 320: an eighth of its pixels.
    void draw() {
        evaluate("Object.assign(document.getElementById('slot').style, "
                 "{width: '40px', height: '50px', background: '#c02020'}); 'drawn'");
    }
    // The page's "delayPageLoaded" message with one of "start", "stop" or "cancel".
    void delayPageLoad(const std::string& what) {
        evaluate("window.location.href = 'zmsg://ad/delayPageLoaded?" + what + "=1'; 'sent'");
    }
    // One check interval on the clock; waits until the delegate has made that many blank checks or stopped.
    bool check(const std::shared_ptr<DVAAdNetworkJavaScriptAdViewDelegate>& delegate, std::uint32_t count) {
        clock_->advance(kDVAAdNetworkJavaScriptCheckInterval * 1.05);
        return waitFor([&] { return delegate->checkRenderingCount() >= count || !delegate->isCheckingRendering(); });
    }

    std::shared_ptr<platform::Window> window_ = platform::Window::create(platform::Rect(0, 0, 320, 480));
};

TEST_F(SlotScriptAdTest, PassbackNavigationsAreRecognised) {
    struct Case {
        const char* url;
        bool withPassbackURL;
        bool passback;
    };
    const std::vector<Case> cases = {
        {"PASSBACK://nofill", true, true},
        {"passback:", false, true},
        {"https://ads.example/pass/back", true, true},
        {"HTTPS://ADS.EXAMPLE/pass/back/?reason=none", true, true},
        {"https://ads.example/other/path", true, false},
        {"https://other.example/pass/back/", true, false},
        {"https://ads.example/Pass/Back/", true, false},
        {"https://ads.example/pass/back/", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto delegate = DVAAdNetworkJavaScriptAdViewDelegate::createWithSlotPassbackURL(
            slot(), c.withPassbackURL ? platform::URL::create(kPassbackURL) : nullptr);
        EXPECT_EQ(delegate->isPassbackRequest(platform::URLRequest::withURLString(c.url)), c.passback);
    }
    auto delegate = DVAAdNetworkJavaScriptAdViewDelegate::createWithSlot(slot());
    EXPECT_EQ(delegate->adViewShouldStartLoadWithRequestNavigationType(slot()->adView(), platform::URLRequest(),
                                                                       DVAWebViewNavigationType::Other),
              std::optional<bool>(false))
        << "a navigation without URL";
    EXPECT_FALSE(delegate->wasPassbackReceived());
}

TEST_F(SlotScriptAdTest, AnAdThatDrawsOnTheFifthCheckSucceedsOnceAboutOneSecondAfterItsPage) {
    auto delegate = loadScriptAd();
    ASSERT_TRUE(delegate);
    const auto& slot = this->slot();
    EXPECT_EQ(slot->state(), DVASlotState::Rendering);
    EXPECT_TRUE(delegate->isCheckingRendering());
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 0u) << "a script ad is not fetched";
    for (std::uint32_t i = 1; i <= 4; ++i) {
        ASSERT_TRUE(check(delegate, i));
        EXPECT_EQ(delegate->checkRenderingCount(), i);
    }
    EXPECT_EQ(owner_->successes, 0) << "a loaded page that shows nothing is no ad yet";
    draw();
    clock_->advance(kDVAAdNetworkJavaScriptCheckInterval * 1.05);
    ASSERT_TRUE(waitFor([&] { return owner_->successes > 0; }));
    EXPECT_EQ(delegate->checkRenderingCount(), 4u);
    EXPECT_FALSE(delegate->isCheckingRendering());
    EXPECT_EQ(slot->state(), DVASlotState::ValidAd);
    EXPECT_TRUE(slot->ad() && slot->ad()->hasAdNetworkJavaScript());
    EXPECT_FALSE(slot->adView()->isHidden());

    // Later ticks and another finished load of the same view start nothing again.
    delegate->adViewDidFinishLoad(slot->adView());
    EXPECT_FALSE(delegate->isCheckingRendering());
    clock_->advance(2s);
    platform::testing::spinMain(0.1);
    EXPECT_EQ(owner_->successes, 1);
    EXPECT_TRUE(owner_->failures.empty());
}

// A banner's ad view stays hidden until its ad has loaded: the checks look
// at what the page draws all the same.
TEST_F(SlotScriptAdTest, AnAdInABannersHiddenAdViewSucceedsOnceItDraws) {
    slot()->adView()->configureAsBannerAdView();
    auto delegate = loadScriptAd();
    ASSERT_TRUE(delegate);
    ASSERT_TRUE(slot()->adView()->isHidden());
    ASSERT_TRUE(check(delegate, 1));
    EXPECT_EQ(owner_->successes, 0);
    draw();
    clock_->advance(kDVAAdNetworkJavaScriptCheckInterval * 1.05);
    ASSERT_TRUE(waitFor([&] { return owner_->successes > 0 || delegate->checkRenderingCount() > 1; }));
    EXPECT_EQ(owner_->successes, 1);
    EXPECT_EQ(delegate->checkRenderingCount(), 1u);
    EXPECT_EQ(slot()->state(), DVASlotState::ValidAd);
    EXPECT_FALSE(slot()->adView()->isHidden());
}

// A colour an earlier ad of the banner gave its ad view (a video page's
// "background" command colours the view behind the page) goes with the next
// load: a script ad's page that draws nothing is blank at its checks, not
// taken for drawn because that colour still shows through it.
TEST_F(SlotScriptAdTest, AColourAnEarlierAdGaveTheAdViewIsNotTakenForTheNextAdsDrawing) {
    const auto& slot = this->slot();
    window_->makeKeyAndVisible();
    window_->addSubview(slot->adView());
    const std::string colouring =
        std::string(kBlankPage) + "<script>location.href = 'zmsg://ad/video?action=background&color=2050c0'</script>";
    slot->loadRequest(inlineAdRequest(
        Dictionary{{"ad_html", colouring}, {"ad_base_url", server_->baseURL() + adserver::kLandingPath}}));
    const auto layerColour = [&] { return slot->adView()->layer()->backgroundColor(); };
    ASSERT_TRUE(waitFor([&] { return owner_->successes == 1 && layerColour() && layerColour()->alpha() > 0; }))
        << "the earlier ad never coloured its ad view";

    auto delegate = loadScriptAd();
    ASSERT_TRUE(delegate);
    EXPECT_TRUE(!layerColour() || layerColour()->alpha() == 0) << "the new load clears the colour";
    ASSERT_TRUE(check(delegate, 1));
    EXPECT_EQ(delegate->checkRenderingCount(), 1u) << "the first check found the page blank";
    EXPECT_EQ(owner_->successes, 1);
    EXPECT_EQ(slot->state(), DVASlotState::Rendering);
    draw();
    clock_->advance(kDVAAdNetworkJavaScriptCheckInterval * 1.05);
    ASSERT_TRUE(waitFor([&] { return owner_->successes == 2; }));
    EXPECT_EQ(slot->state(), DVASlotState::ValidAd);
}

TEST_F(SlotScriptAdTest, AnAdThatNeverDrawsFailsAtTheHundredAndFirstCheck) {
    auto delegate = loadScriptAd();
    ASSERT_TRUE(delegate);
    for (std::uint32_t i = 1; i <= kDVAAdNetworkJavaScriptMaxChecks && delegate->isCheckingRendering(); ++i) {
        ASSERT_TRUE(check(delegate, i)) << "check " << i;
        if (i < kDVAAdNetworkJavaScriptMaxChecks) {
            EXPECT_TRUE(delegate->isCheckingRendering()) << "check " << i;
        }
    }
    EXPECT_EQ(delegate->checkRenderingCount(), kDVAAdNetworkJavaScriptMaxChecks);
    EXPECT_FALSE(delegate->isCheckingRendering());
    ASSERT_TRUE(waitForFailures(1));
    // The check's "Ad check timed out." goes to the web view failure
    // handling, which reports the load as a network failure.
    EXPECT_EQ(owner_->failures[0].code, kDVAErrorNetworkError);
    EXPECT_EQ(owner_->failures[0].localizedDescription(), "Request Error: A network error occurred.");
    EXPECT_EQ(slot()->state(), DVASlotState::Failed);
    clock_->advance(1s);
    platform::testing::spinMain(0.1);
    EXPECT_EQ(delegate->checkRenderingCount(), kDVAAdNetworkJavaScriptMaxChecks);
    EXPECT_EQ(owner_->failures.size(), 1u);
    EXPECT_EQ(owner_->successes, 0);
}

// A page whose script loops from a timer of its own gives the checks no
// picture: its process is taken for hung and ended, and the load fails then
// rather than after a hundred checks that each wait for the picture in vain.
// The page asks the server for an image, synchronously, just before it
// loops: the first check is made only once the loop holds the process, so
// that its picture is the question the process leaves unanswered.
TEST_F(SlotScriptAdTest, AnAdWhosePageHangsFailsWhenItsProcessIsEnded) {
    platform::testing::HangGracePeriodScope hangCheck(1s);
    auto delegate = loadScriptAd(std::string(kBlankPage) +
                                 "<script>setTimeout(function() { var entered = new XMLHttpRequest(); "
                                 "entered.open('GET', '" + server_->baseURL() + adserver::kCreativeImagePath +
                                 "?loop', false); entered.send(); for (;;) {} }, 0)</script>");
    ASSERT_TRUE(delegate);
    ASSERT_TRUE(waitFor([&] { return server_->hitCount(adserver::kCreativeImagePath, "loop") > 0; }));
    ASSERT_TRUE(check(delegate, 1));
    ASSERT_TRUE(waitForFailures(1));
    EXPECT_EQ(owner_->failures[0].code, kDVAErrorNetworkError);
    EXPECT_EQ(slot()->state(), DVASlotState::Failed);
    // The next check finds the load over and stops.
    clock_->advance(kDVAAdNetworkJavaScriptCheckInterval * 1.05);
    ASSERT_TRUE(waitFor([&] { return !delegate->isCheckingRendering(); }));
    EXPECT_LT(delegate->checkRenderingCount(), 3u);
    EXPECT_EQ(owner_->successes, 0);
    EXPECT_EQ(owner_->failures.size(), 1u);
}

TEST_F(SlotScriptAdTest, APassbackDuringTheChecksFailsTheLoadAndNothingFollows) {
    slot()->setReloadable(true);
    auto delegate = loadScriptAd();
    ASSERT_TRUE(delegate);
    ASSERT_TRUE(check(delegate, 1));
    evaluate("window.location.href = 'https://ads.example/pass/back?why=nofill'; 'sent'");
    ASSERT_TRUE(waitForFailures(1));
    EXPECT_EQ(owner_->failures[0].code, kDVAErrorNoFill);
    EXPECT_EQ(owner_->failures[0].localizedDescription(), "Passback URL received.");
    EXPECT_TRUE(delegate->wasPassbackReceived());
    EXPECT_FALSE(delegate->isCheckingRendering());
    EXPECT_EQ(slot()->state(), DVASlotState::Failed);
    EXPECT_TRUE(slot()->reloadTimer()) << "the slot tries again after its reload interval";
    // Content drawn afterwards makes no success.
    draw();
    for (int i = 0; i < 3; ++i) {
        clock_->advance(kDVAAdNetworkJavaScriptCheckInterval * 1.05);
        platform::testing::spinMain(0.05);
    }
    EXPECT_EQ(owner_->successes, 0);
    EXPECT_EQ(owner_->failures.size(), 1u);
}

// A load that fails while its page is being checked has ended: the checks
// stop with it, and no "Ad check timed out." follows as a second failure.
TEST_F(SlotScriptAdTest, ALoadThatFailsDuringTheChecksFailsOnceAndTheChecksEnd) {
    const platform::Error processEnded(platform::kURLErrorDomain, platform::URLErrorNetworkConnectionLost, {});
    using Delegate = std::shared_ptr<DVAAdNetworkJavaScriptAdViewDelegate>;
    const struct {
        const char* what;
        std::function<void(const Delegate&)> fail;
    } rows[] = {
        {"the web process ends",
         [&](const Delegate& delegate) { delegate->adViewWebContentProcessDidTerminate(slot()->adView(), processEnded); }},
        {"the page fails",
         [&](const Delegate& delegate) { delegate->adViewDidFailLoadWithError(slot()->adView(), processEnded); }},
        {"the page cancels its delayed load", [&](const Delegate&) { delayPageLoad("cancel"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::size_t failuresBefore = owner_->failures.size();
        auto delegate = loadScriptAd();
        ASSERT_TRUE(delegate);
        ASSERT_TRUE(check(delegate, 1));
        ASSERT_TRUE(delegate->isCheckingRendering());
        row.fail(delegate);
        ASSERT_TRUE(waitForFailures(failuresBefore + 1));
        EXPECT_EQ(slot()->state(), DVASlotState::Failed);
        // Past the last check's time, one check interval at a time.
        for (std::uint32_t i = 1; i <= kDVAAdNetworkJavaScriptMaxChecks && delegate->isCheckingRendering(); ++i)
            ASSERT_TRUE(check(delegate, delegate->checkRenderingCount() + 1)) << "check " << i;
        clock_->advance(21s);
        platform::testing::spinMain(0.1);
        EXPECT_FALSE(delegate->isCheckingRendering());
        EXPECT_LT(delegate->checkRenderingCount(), kDVAAdNetworkJavaScriptMaxChecks);
        EXPECT_EQ(owner_->failures.size(), failuresBefore + 1);
        EXPECT_EQ(slot()->state(), DVASlotState::Failed);
    }
    EXPECT_EQ(owner_->successes, 0);
}

// A page that holds back its load report is reported once the delay ends,
// also when it drew while the delay was on.
TEST_F(SlotScriptAdTest, AnAdThatDrawsDuringAPageLoadDelayIsReportedWhenTheDelayEnds) {
    auto delegate = loadScriptAd();
    ASSERT_TRUE(delegate);
    delayPageLoad("start");
    ASSERT_TRUE(waitFor([&] { return delegate->isLoadDelayed(); }));
    draw();
    clock_->advance(kDVAAdNetworkJavaScriptCheckInterval * 1.05);
    ASSERT_TRUE(waitFor([&] { return !delegate->isCheckingRendering(); }));
    EXPECT_EQ(owner_->successes, 0) << "the delay holds the report";
    EXPECT_EQ(slot()->state(), DVASlotState::Rendering);

    delayPageLoad("stop");
    ASSERT_TRUE(waitFor([&] { return owner_->successes > 0; }));
    EXPECT_EQ(slot()->state(), DVASlotState::ValidAd);
    EXPECT_FALSE(slot()->adView()->isHidden());
    clock_->advance(2s);
    platform::testing::spinMain(0.1);
    EXPECT_EQ(owner_->successes, 1);
    EXPECT_TRUE(owner_->failures.empty());
}

// A check of a load the slot has since replaced (it runs while the main loop
// turns for the engine's picture) says nothing about the load that replaced
// it; the current load's own check reports it.
TEST_F(SlotScriptAdTest, AReplacedLoadsCheckSaysNothingAboutTheLoadThatReplacedIt) {
    owner_->preempt = true;
    auto first = loadScriptAd();
    ASSERT_TRUE(first);
    auto second = loadScriptAd();
    ASSERT_TRUE(second);
    ASSERT_NE(first, second);
    ASSERT_EQ(slot()->state(), DVASlotState::Rendering);
    draw();
    first->checkIsContentRenderedInAdView();
    platform::testing::spinMain(0.1);
    EXPECT_EQ(owner_->successes, 0);
    EXPECT_EQ(slot()->state(), DVASlotState::Rendering);
    ASSERT_TRUE(check(second, 1));
    ASSERT_TRUE(waitFor([&] { return owner_->successes == 1; }));
    EXPECT_EQ(slot()->state(), DVASlotState::ValidAd);
}

// The script ad stays in the ad view, under its delegate, while the next
// load asks the SDK core page for its URL: a passback the old page sends
// then is about the old ad, not about the load in progress.
TEST_F(SlotScriptAdTest, APassbackOfTheShownAdLeavesTheNextLoadAlone) {
    std::shared_ptr<DVAAdNetworkJavaScriptAdViewDelegate> delegate;
    ASSERT_NO_FATAL_FAILURE(showScriptAd(delegate));

    const auto& slot = this->slot();
    slot->loadRequest(nullptr);
    ASSERT_EQ(slot->state(), DVASlotState::AdURLRequested);
    ASSERT_EQ(slot->adViewDelegate(), delegate);
    EXPECT_EQ(delegate->adViewShouldStartLoadWithRequestNavigationType(
                  slot->adView(), platform::URLRequest::withURLString("passback:"), DVAWebViewNavigationType::Other),
              std::optional<bool>(false))
        << "the passback never navigates";
    ASSERT_TRUE(waitFor([&] { return owner_->successes == 2 || !owner_->failures.empty(); }));
    EXPECT_TRUE(owner_->failures.empty());
    EXPECT_EQ(owner_->successes, 2);
    EXPECT_EQ(slot->state(), DVASlotState::ValidAd);
}

// A script ad whose load another load has replaced before its page finished:
// the finished page starts no checks and moves the new load to no state.
TEST_F(SlotScriptAdTest, APageOfAReplacedScriptAdStartsNoChecks) {
    owner_->preempt = true;
    const auto& slot = this->slot();
    slot->loadRequest(scriptAdRequest(kBlankPage));
    auto delegate = std::dynamic_pointer_cast<DVAAdNetworkJavaScriptAdViewDelegate>(slot->adViewDelegate());
    ASSERT_TRUE(delegate);
    slot->loadRequest(nullptr);
    ASSERT_EQ(slot->state(), DVASlotState::AdURLRequested);
    delegate->adViewDidFinishLoad(slot->adView());
    EXPECT_EQ(slot->state(), DVASlotState::AdURLRequested);
    EXPECT_FALSE(delegate->isCheckingRendering());
    ASSERT_TRUE(waitFor([&] { return owner_->successes == 1 || !owner_->failures.empty(); }));
    EXPECT_TRUE(owner_->failures.empty());
    EXPECT_EQ(slot->state(), DVASlotState::ValidAd);
    ASSERT_TRUE(slot->ad());
    EXPECT_FALSE(slot->ad()->hasAdNetworkJavaScript());
}

TEST_F(SlotScriptAdTest, AnEmptyScriptFailsWithCodeTwoAndArmsTheReloadTimer) {
    const auto& slot = this->slot();
    slot->setReloadable(true);
    slot->loadRequest(scriptAdRequest(""));
    ASSERT_TRUE(waitForFailures(1));
    EXPECT_EQ(owner_->failures[0].code, kDVAErrorNetworkError);
    EXPECT_EQ(owner_->failures[0].localizedDescription(), "Empty ad HTML.");
    EXPECT_EQ(slot->state(), DVASlotState::Failed);
    EXPECT_TRUE(slot->reloadTimer());
    EXPECT_FALSE(std::dynamic_pointer_cast<DVAAdNetworkJavaScriptAdViewDelegate>(slot->adViewDelegate()));
}

TEST_F(SlotScriptAdTest, AStandardAdAfterAScriptAdLoadsUnderAnOrdinaryDelegate) {
    std::shared_ptr<DVAAdNetworkJavaScriptAdViewDelegate> delegate;
    ASSERT_NO_FATAL_FAILURE(showScriptAd(delegate));

    // The next load is an ordinary ad from the servers: its page load must end the load.
    const auto& slot = this->slot();
    slot->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return owner_->successes == 2 || !owner_->failures.empty(); }));
    EXPECT_EQ(owner_->successes, 2);
    EXPECT_TRUE(owner_->failures.empty());
    ASSERT_TRUE(slot->adViewDelegate());
    EXPECT_EQ(slot->adViewDelegate()->className(), "DVABannerAdViewDelegate");
    EXPECT_EQ(slot->adView()->delegate(), std::static_pointer_cast<DVAAdViewDelegateProtocol>(slot->adViewDelegate()));
    EXPECT_EQ(slot->state(), DVASlotState::ValidAd);
    EXPECT_FALSE(slot->ad()->hasAdNetworkJavaScript());

    // A script ad again gets a script delegate of its own.
    slot->loadRequest(scriptAdRequest(kBlankPage));
    auto next = std::dynamic_pointer_cast<DVAAdNetworkJavaScriptAdViewDelegate>(slot->adViewDelegate());
    ASSERT_TRUE(next);
    EXPECT_NE(next, delegate);
}

} // namespace

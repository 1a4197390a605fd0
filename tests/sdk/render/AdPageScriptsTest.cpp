// Scripts the SDK sends a page (DVAAdView::executeJavaScriptAsynchronouslyFromString)
// go to it without waiting: a page busy in long tasks, or stuck in a request
// its server holds, holds neither another view's load nor a call of the SDK
// core page, and runs what it was sent, in order, once it gets to it. A page
// that does not run what it was sent is stopped through the ad view's stop
// path once more of it waits than may, or the oldest has waited too long.
#include "AdPageTestSupport.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Timer.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVALogger.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

using adpagetest::AdPageTest;
using adpagetest::RecordingAdViewDelegate;

namespace {

constexpr const char* kHeldPath = "/sink/held";

// A page that keeps the numbers of the viewability units it runs, in the order
// it runs them, and can be made busy: runTasks() runs tasks of 1.8 s back to
// back until window.busy is false; waitForRequest(url) waits in a synchronous
// request.
constexpr const char* kBusyPageHead = R"(<script>
window.units = [];
window.ZORO_updateActiveView = function(unit) { window.units.push(unit.n); };
window.busy = false;
window.runTasks = function() {
  window.busy = true;
  (function task() {
    if (!window.busy) return;
    var end = Date.now() + 1800;
    while (Date.now() < end) {}
    setTimeout(task, 0);
  })();
};
window.waitForRequest = function(url) {
  var request = new XMLHttpRequest();
  request.open('GET', url, false);
  try { request.send(); } catch (error) {}
};
</script>)";

// An ad-URL call of the SDK core page; `onAnswer` runs when its URL comes.
class AdURLCall : public bridgetest::RecordingRequestDelegate {
public:
    void loadAdURLWithParameters(const platform::Dictionary& parameters) override {
        RecordingRequestDelegate::loadAdURLWithParameters(parameters);
        if (onAnswer) onAnswer();
    }
    std::function<void()> onAnswer;
};

class AdPageScriptsTest : public AdPageTest {
protected:
    void TearDown() override {
        if (server_) server_->release(holdKey_);
        AdPageTest::TearDown();
    }

    // Requests to heldURL() are held until the test releases `key`.
    void holdRequests(const std::string& key) {
        holdKey_ = key;
        server_->setScenario(platform::Dictionary{
            {"sinks", platform::Dictionary{{kHeldPath, platform::Dictionary{{"hold", key}}}}}});
    }
    std::string heldURL() const { return server_->baseURL() + kHeldPath; }

    // Starts `script` in the page and returns at once: the test's own
    // evaluation, which the ad view does not count.
    static void start(const std::shared_ptr<DVAAdView>& adView, const std::string& script) {
        adView->webView()->webView()->evaluateJavaScriptCompletionHandler(script);
    }
    // The page's answer, as text, once it comes.
    static std::string answer(const std::shared_ptr<DVAAdView>& adView, const std::string& script) {
        auto text = std::make_shared<std::optional<std::string>>();
        adView->webView()->webView()->evaluateJavaScriptCompletionHandler(
            script, [text](platform::Value value, std::optional<platform::Error>) { *text = value.stringValue(); });
        waitFor([&] { return text->has_value(); });
        return text->value_or("");
    }
    // A viewability unit as the slot sends it, numbered.
    static std::string unit(int number) {
        return "ZORO_updateActiveView({\"n\": " + std::to_string(number) + ", \"isVisible\": true})";
    }

    // A page that waits in a request is starved, not hung: the hang check's
    // grace must not end it within the test.
    platform::testing::HangGracePeriodScope hangCheck_{platform::Seconds(600)};
    std::string holdKey_ = "held";
};

// While one ad page is busy and takes viewability units four times a second,
// another ad view's load finishes and the SDK core page answers a call, both
// while that page is still busy (had the app waited on it, only the test's
// giving up after a minute would have let them through); let go, the busy
// page runs every unit it was sent, in order.
TEST_F(AdPageScriptsTest, ABusyOrStuckPageHoldsNoOtherViewsLoadAndNoSDKCorePageCall) {
    // The SDK core page has loaded and answered once before any page is busy.
    auto controller = DVASDKCoreController::sharedInstance();
    auto first = std::make_shared<AdURLCall>();
    controller->buildAdURL(first);
    ASSERT_TRUE(waitFor([&] { return first->answers() >= 1; }));
    ASSERT_EQ(first->adURLs.size(), 1u);

    struct Case {
        const char* name;
        std::string busyScript;  // what makes the page busy
    } cases[] = {
        {"tasks of 1.8 s back to back", "runTasks()"},
        {"a synchronous request its server holds", "waitForRequest('" + heldURL() + "')"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        holdRequests("held-" + std::to_string(++round));
        // The busy page runs in the web process pages share, where no
        // liveness watch ends long tasks, and without a CPU allowance or a
        // bound on what it leaves unrun that a slow machine could reach: the
        // test is about what its scripts hold.
        auto busyDelegate = RecordingAdViewDelegate::create();
        auto busy = DVAAdView::create({0, 0, 320, 50});
        busy->setDelegate(busyDelegate);
        ASSERT_TRUE(loadHTML(busy, adpagetest::page("", kBusyPageHead), baseURL()));
        constexpr double kUnbounded = std::numeric_limits<double>::infinity();
        busy->setPageLimits({.CPUSecondsPerWindow = kUnbounded,
                             .CPUSecondsInAll = kUnbounded,
                             .unrunScripts = std::numeric_limits<std::size_t>::max(),
                             .unrunScriptSeconds = kUnbounded});
        start(busy, c.busyScript);

        int sent = 0;
        bool gaveUp = false;
        auto units = platform::Timer::create(platform::Seconds(0.25), true, [&](const auto&) {
            if (!gaveUp) busy->executeJavaScriptAsynchronouslyFromString(unit(++sent));
        });
        platform::RunLoop::main().addTimer(units, platform::kRunLoopCommonModes);
        // Were the app waiting on the busy page, this would end the wait: the
        // units stop, and the page is let go and stopped.
        auto giveUp = platform::Timer::create(platform::Seconds(platform::testing::kEventWaitSeconds), false,
                                              [&](const auto&) {
                                                  gaveUp = true;
                                                  server_->release(holdKey_);
                                                  busy->pageBudget()->stop("the test gave up on it");
                                                  busy->stopPageOverBudget();
                                              });
        platform::RunLoop::main().addTimer(giveUp, platform::kRunLoopCommonModes);
        ASSERT_TRUE(waitFor([&] { return sent >= 2; }));

        // Another ad view loads, in a process of its own, and the SDK core page answers a call.
        struct Outcome {
            bool done = false;
            bool busyPageLetGo = false;  // the test had given up, or the busy page was stopped
        };
        Outcome loaded;
        Outcome answered;
        auto busyPageLetGo = [&] { return gaveUp || busy->isPageStopped() || !busyDelegate->ends.empty(); };
        auto otherDelegate = RecordingAdViewDelegate::create();
        otherDelegate->onFinish = [&] {
            if (!loaded.done) loaded = {true, busyPageLetGo()};
        };
        auto other = DVAAdView::create({0, 0, 320, 50});
        other->runInOwnWebProcess();
        other->setDelegate(otherDelegate);
        other->loadHTMLStringBaseURL(adpagetest::page("<p>another ad</p>"), platform::URL::create(baseURL()));
        auto call = std::make_shared<AdURLCall>();
        call->onAnswer = [&] {
            if (!answered.done) answered = {true, busyPageLetGo()};
        };
        controller->buildAdURL(call);
        const bool bothCame = waitFor([&] { return loaded.done && answered.done; }, 2 * platform::testing::kEventWaitSeconds);
        units->invalidate();
        giveUp->invalidate();
        ASSERT_TRUE(bothCame) << "load " << loaded.done << ", call " << answered.done << ", other answers "
                              << call->answers();
        EXPECT_FALSE(loaded.busyPageLetGo) << "the other view's load finished only once the busy page was let go";
        EXPECT_FALSE(answered.busyPageLetGo) << "the SDK core page's call was answered only once the busy page was let go";
        ASSERT_FALSE(gaveUp);

        // Let go, the page runs what it was sent, in order.
        start(busy, "window.busy = false");
        server_->release(holdKey_);
        ASSERT_TRUE(waitFor([&] { return busy->pageBudget()->unrunScripts() == 0; }));
        std::string expected = "[";
        for (int number = 1; number <= sent; ++number) expected += (number > 1 ? "," : "") + std::to_string(number);
        EXPECT_EQ(answer(busy, "JSON.stringify(window.units)"), expected + "]");
        EXPECT_FALSE(busy->isPageStopped());
        EXPECT_TRUE(busyDelegate->ends.empty());
    }
}

// A page that does not run the scripts sent to it (here, one that waits in a
// request its server holds) is stopped as one over its budget: when more
// would wait than may, or when the oldest has waited past its bound. The log
// names the ad and says why, its delegate hears the page is gone, and an
// empty page takes its place.
TEST_F(AdPageScriptsTest, APageThatDoesNotRunItsScriptsIsStopped) {
    struct Case {
        const char* name;
        DVAAdPageLimits limits;
        int scripts;
        const char* reason;
    } cases[] = {
        {"more waiting than may", {.unrunScripts = 4}, 5, "its page left 4 of the scripts sent to it ("},
        {"the oldest waiting past its bound", {.unrunScriptSeconds = 2}, 1,
         "its page left a script sent to it unrun for 2 s (1 waiting)"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        holdRequests("stuck-" + std::to_string(++round));
        auto delegate = RecordingAdViewDelegate::create();
        auto stuck = DVAAdView::create({0, 0, 320, 50});
        stuck->runInOwnWebProcess();
        stuck->setDelegate(delegate);
        auto ad = DVAAd::create();
        ad->setAdUnitID("stuck-unit");
        ad->setAdHTML(adpagetest::page("", kBusyPageHead));
        ad->setAdBaseURL(platform::URL::create(baseURL()));
        stuck->setAd(ad);
        ASSERT_TRUE(waitFor([&] { return !stuck->isLoading() && evaluate(stuck, "typeof window.send") == "function"; }));
        stuck->setPageLimits(c.limits);
        // Evaluations run in the order they were sent: every script after
        // this one waits behind the request.
        start(stuck, "waitForRequest('" + heldURL() + "')");
        ::testing::internal::CaptureStderr();
        for (int number = 1; number <= c.scripts; ++number) stuck->executeJavaScriptAsynchronouslyFromString(unit(number));
        const bool stopped = waitFor([&] { return !delegate->ends.empty(); });
        DVALogger::sharedInstance()->waitForLogging();
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(stopped);
        EXPECT_EQ(delegate->ends[0].code, kDVAAdViewErrorPageStopped);
        EXPECT_NE(log.find("Stopped the ad of ad unit stuck-unit"), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_TRUE(stuck->isPageStopped());
        EXPECT_TRUE(waitFor([&] { return stuck->URL() && stuck->URL()->absoluteString() == "about:blank" && !stuck->isLoading(); }));
        server_->release(holdKey_);
    }
}

} // namespace

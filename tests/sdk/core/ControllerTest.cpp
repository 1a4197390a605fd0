// The SDK core controller against the reference servers' page: ad-URL jobs,
// script calls, time-outs, refreshes and the one-hour staleness rule.
#include "BridgeTestSupport.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "sdk/web/DVANotification.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace {

using namespace bridgetest;

struct Completion {
    int calls = 0;
    platform::Value result;
    std::optional<platform::Error> error;
    bool onMain = false;
    DVASDKCoreController::CompletionBlock block() {
        return [this](const platform::Value& r, const std::optional<platform::Error>& e) {
            ++calls;
            result = r;
            error = e;
            onMain = platform::DispatchQueue::main()->isCurrent();
        };
    }
};

class ControllerTest : public BridgeTest {
protected:
    std::shared_ptr<DVASDKCoreController> makeController(const std::string& scenario = "{}") {
        server_->setScenario(json(scenario));
        return DVASDKCoreController::create();
    }
    // The page functions the controller called, other than the per-load set-up.
    std::string calls(const std::shared_ptr<DVASDKCoreController>& controller) {
        return evaluate(controller->activeSDKCoreWebView(),
                        "JSON.stringify(window.KestraneSDKCore.state.calls.filter(function (name) {"
                        " return name !== 'ZORO_getSdkConstants' && name !== 'ZORO_reloadSavedState'; }))");
    }
    // Where the page's load stands in the view and the engine, for failure reports.
    static std::string loadState(const std::shared_ptr<DVASDKCoreWebView>& page) {
        const auto& adView = page ? page->adView() : nullptr;
        const auto& webView = adView && adView->webView() ? adView->webView()->webView() : nullptr;
        return webView && webView->core() ? webView->core()->loadStateDescription() : "none";
    }
    std::string hitList() const {
        std::string list;
        for (const adserver::Hit& hit : server_->hits())
            list += " " + std::to_string(hit.time) + " " + hit.path + " (" + std::to_string(hit.status) + ")";
        return list;
    }
    // Runs one ad-URL job to its answer.
    void serve(const std::shared_ptr<DVASDKCoreController>& controller,
               const std::shared_ptr<RecordingRequestDelegate>& delegate) {
        int before = delegate->answers();
        controller->buildAdURL(delegate);
        ASSERT_TRUE(waitFor([&] { return delegate->answers() > before; }))
            << "page loads " << pageLoads() << ", page state " << controller->activeSDKCoreWebView()->state()
            << ", view: " << loadState(controller->activeSDKCoreWebView()) << "; the server's hits:" << hitList();
    }
};

TEST_F(ControllerTest, FirstJobLoadsThePageAndSendsGetAdAfterItLoaded) {
    auto controller = makeController();
    EXPECT_EQ(pageLoads(), 0u);  // creating the controller loads nothing
    auto first = std::make_shared<RecordingRequestDelegate>();
    auto second = std::make_shared<RecordingRequestDelegate>();
    controller->buildAdURL(first);
    controller->buildAdURL(second);
    ASSERT_TRUE(waitFor([&] { return first->adURLs.size() == 1 && second->adURLs.size() == 1; }));
    EXPECT_EQ(pageLoads(), 1u);
    EXPECT_EQ(first->requestID, "1");
    EXPECT_EQ(second->requestID, "2");
    EXPECT_EQ(first->adURLs[0].get("request_id").stringValue(), "1");
    EXPECT_NE(first->adURLs[0].get("url").stringValue().find("/mads/zma?"), std::string::npos);
    EXPECT_EQ(calls(controller), R"(["ZORO_getAd","ZORO_getAd"])");
    auto counts = controller->pendingCounts();
    EXPECT_EQ(counts.waitingDelegates + counts.sentAdURLCalls, 0u);
}

// The page takes the largest burst the SDK itself makes, all at once: every
// call is answered with its own ad URL, none fails and the page goes on.
// Each call runs as a script into the page while the page's answers to the
// calls before it wait for the app, so those answers must all fit what the
// page's view holds meanwhile.
TEST_F(ControllerTest, ThePageAnswersTheLargestBurstOfTheSDKAllAtOnce) {
    auto controller = makeController(R"({"page": {"message_interval_ms": 0}})");
    serve(controller, std::make_shared<RecordingRequestDelegate>());  // loads the page
    std::vector<std::shared_ptr<RecordingRequestDelegate>> delegates;
    for (std::size_t i = 0; i < kDVASDKCoreLargestBurst; ++i) {
        delegates.push_back(std::make_shared<RecordingRequestDelegate>());
        controller->buildAdURL(delegates.back());
    }
    auto answered = [&] {
        return std::all_of(delegates.begin(), delegates.end(), [](const auto& d) { return d->answers() > 0; });
    };
    ASSERT_TRUE(waitFor(answered, 120.0));
    std::size_t wrong = 0;
    for (const auto& delegate : delegates)
        if (delegate->failed || delegate->adURLs.size() != 1 ||
            delegate->adURLs[0].get("request_id").stringValue() != delegate->requestID)
            ++wrong;
    EXPECT_EQ(wrong, 0u);
    EXPECT_FALSE(controller->activeSDKCoreWebView()->adView()->isPageStopped());
}

TEST_F(ControllerTest, MediationParametersAndExperimentIDs) {
    // The page answers this adapter-less request with an ad URL rather than the ad itself.
    auto controller = makeController(R"({"ad_units": {"unit/m": {"get_ad": {"adapterless_reply": "loadAdURL"}}}})");
    auto delegate = std::make_shared<RecordingRequestDelegate>(
        platform::Dictionary{{"slotname", "unit/m"}, {"dovade-ad-url-mediation", "1"}, {"eid", "e1,e2"}});
    serve(controller, delegate);
    ASSERT_EQ(delegate->adURLs.size(), 1u);
    EXPECT_NE(delegate->adURLs[0].get("url").stringValue().find("adapterless=1"), std::string::npos);
    EXPECT_EQ(calls(controller), R"(["ZORO_getAdapterLessMediationAd"])");
    const auto& ids = delegate->recorder->experimentIDs();
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(ids.end() - 2, ids.end()), (std::vector<std::string>{"e1", "e2"}));
}

TEST_F(ControllerTest, ReloadsALoadedPageOnlyWhenOlderThanAnHourAndNotPaused) {
    platform::testing::ManualClockScope clock;
    auto controller = makeController();
    auto delegate = std::make_shared<RecordingRequestDelegate>();
    serve(controller, delegate);
    ASSERT_EQ(pageLoads(), 1u);

    clock.advance(3600.0s);  // exactly 3,600,000 ms: still fresh
    serve(controller, delegate);
    EXPECT_EQ(pageLoads(), 1u);

    controller->SDKCoreZMSGHandlerDidReceivePauseSDKCoreRefreshAction(nullptr);
    clock.advance(0.002s);  // stale, but paused
    serve(controller, delegate);
    EXPECT_EQ(pageLoads(), 1u);

    controller->SDKCoreZMSGHandlerDidReceiveResumeSDKCoreRefreshAction(nullptr);  // resume: stale, so reload
    ASSERT_TRUE(waitFor([&] { return pageLoads() == 2; }));
    EXPECT_FALSE(controller->isRefreshPaused());
    serve(controller, delegate);
    EXPECT_EQ(pageLoads(), 2u);
    EXPECT_EQ(delegate->adURLs.size(), 4u);
    EXPECT_EQ(delegate->failed, 0);
}

// However long the page is kept (its refresh paused, many slots), it is
// never stopped at its total of navigations: past half of it, the page takes
// no more jobs, and once the calls it has taken are answered it is loaded
// anew in a fresh engine view, where the waiting jobs go. No call fails for
// it. The totals are lowered for the test; calls go in bursts, so that some
// are always in flight when the page passes its half.
TEST_F(ControllerTest, APageIsRenewedBeforeItsTotalOfNavigationsWithNoCallFailed) {
    auto controller = makeController();
    serve(controller, std::make_shared<RecordingRequestDelegate>());  // loads the page
    controller->SDKCoreZMSGHandlerDidReceivePauseSDKCoreRefreshAction(nullptr);
    const auto page = controller->activeSDKCoreWebView();
    const auto& core = page->adView()->webView()->webView()->core();
    DVAAdPageLimits limits = kDVASDKCorePageLimits;
    limits.pageNavigations = 60;
    page->adView()->setPageLimits(limits);
    const std::size_t loads = pageLoads();
    auto* firstEngineView = core->engineView();
    std::uint64_t mostNavigations = 0;
    std::vector<std::shared_ptr<RecordingRequestDelegate>> delegates;
    for (int round = 0; round < 16; ++round) {
        const std::size_t start = delegates.size();
        for (int i = 0; i < 8; ++i) {
            delegates.push_back(std::make_shared<RecordingRequestDelegate>());
            controller->buildAdURL(delegates.back());
        }
        ASSERT_TRUE(waitFor([&] {
            mostNavigations = std::max(mostNavigations, core->pageNavigations());
            return std::all_of(delegates.begin() + start, delegates.end(),
                               [](const auto& d) { return d->answers() > 0; });
        })) << "round " << round << ", page state " << page->state() << ", view: " << loadState(page);
    }
    std::size_t failed = 0;
    for (const auto& delegate : delegates) failed += delegate->failed || delegate->adURLs.size() != 1;
    EXPECT_EQ(failed, 0u) << "of " << delegates.size();
    EXPECT_FALSE(page->adView()->isPageStopped());
    // 128 answers, some 30 navigations a page: renewed several times, paused or not.
    EXPECT_GE(pageLoads(), loads + 3);
    EXPECT_NE(core->engineView(), firstEngineView);
    EXPECT_LT(mostNavigations, limits.pageNavigations);
    EXPECT_EQ(page, controller->activeSDKCoreWebView());
}

TEST_F(ControllerTest, ARefreshPauseEndsWithThePageThatAskedForIt) {
    // A page that paused the hourly refresh and then went with its web
    // process cannot lift its pause: the page loaded in its place starts
    // unpaused, and its own pauses and resumes count alone.
    platform::testing::ManualClockScope clock;
    auto controller = makeController();
    auto delegate = std::make_shared<RecordingRequestDelegate>();
    serve(controller, delegate);
    auto refresh = [&](const std::string& action, const std::string& requestID) {
        auto page = controller->activeSDKCoreWebView();
        return page->SDKCoreZMSGHandler()->handleNotificationAdView(
            DVANotification::createWithNameParameters(
                "sdkCoreRefresh", platform::Dictionary{{"refresh", action}, {"request_id", requestID}}),
            page->adView());
    };
    ASSERT_TRUE(refresh("pause", "1"));
    ASSERT_TRUE(controller->isRefreshPaused());

    const std::size_t loads = pageLoads();
    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    ASSERT_TRUE(waitFor([&] {
        return pageLoads() > loads && controller->activeSDKCoreWebView()->state() == DVASDKCoreWebViewStateLoaded;
    }));
    EXPECT_FALSE(controller->isRefreshPaused());
    ASSERT_TRUE(refresh("pause", "2"));
    ASSERT_TRUE(refresh("resume", "2"));
    EXPECT_FALSE(controller->isRefreshPaused()) << "the ended page's pause still counts";

    // So the hourly refresh goes on.
    const std::size_t reloaded = pageLoads();
    clock.advance(3600.002s);
    serve(controller, delegate);
    EXPECT_GT(pageLoads(), reloaded);  // twice when a message from the old page cut the new load short
}

TEST_F(ControllerTest, ExportedCommandsAnswerThroughTheirCompletion) {
    auto controller = makeController(R"({"commands": {"ZORO_probe": {"result": {"ready": 1}}, "ZORO_broken": {"fail": "no"}}})");
    Completion ok, failing;
    controller->executeExportedJavaScriptCommandParametersCompletionBlock("ZORO_probe", platform::Dictionary{}, ok.block());
    controller->executeExportedJavaScriptCommandParametersCompletionBlock("ZORO_broken", platform::Dictionary{},
                                                                          failing.block());
    controller->executeExportedJavaScriptCommandParametersCompletionBlock("ZORO_probe", platform::Dictionary{}, nullptr);
    ASSERT_TRUE(waitFor([&] { return ok.calls && failing.calls; }));
    EXPECT_FALSE(ok.error);
    EXPECT_EQ(ok.result["ready"].integerValue(), 1);
    ASSERT_TRUE(failing.error);
    EXPECT_EQ(failing.error->code, 11);
    EXPECT_EQ(failing.error->localizedDescription(), "no");
    ASSERT_TRUE(waitFor([&] { return calls(controller).find("ZORO_probe\",\"ZORO_broken\",\"ZORO_probe") != std::string::npos; }));
}

TEST_F(ControllerTest, ACompletionAnsweredAfterTheTimeOutIsDropped) {
    auto controller = makeController(R"({"commands": {"ZORO_slow": {"result": 1}}, "reply_hold": {"ZORO_slow": "slow"}})");
    controller->setSDKCoreJavaScriptCompletionBlockTimeoutInterval(0.1);
    Completion slow;
    controller->executeExportedJavaScriptCommandParametersCompletionBlock("ZORO_slow", platform::Dictionary{}, slow.block());
    ASSERT_TRUE(waitFor([&] { return slow.calls > 0; }));
    ASSERT_TRUE(slow.error);
    EXPECT_EQ(slow.error->code, 5);
    EXPECT_EQ(slow.error->localizedDescription(), "Completion block execution timed out.");
    EXPECT_TRUE(slow.onMain);
    // The late reply arrives and finds nothing.
    ASSERT_TRUE(releaseHeldReplies("slow", controller));
    ASSERT_TRUE(waitFor([&] { return pageState(controller->activeSDKCoreWebView(), "sent").find("zmsg://sdk/result") != std::string::npos; }));
    platform::testing::spinMain(0.2);
    EXPECT_EQ(slow.calls, 1);
}

TEST_F(ControllerTest, ARefreshCancelsSentCompletionsAndSentAdURLCallsAndTheNewPageTakesLaterJobs) {
    auto controller = makeController(
        R"({"commands": {"ZORO_never": {"result": 1}, "ZORO_probe": {"result": 2}}, "misbehave": {"ZORO_never": "never", "ZORO_getAd": "never"}})");
    Completion never, later;
    auto delegate = std::make_shared<RecordingRequestDelegate>();
    controller->executeExportedJavaScriptCommandParametersCompletionBlock("ZORO_never", platform::Dictionary{}, never.block());
    controller->buildAdURL(delegate);
    ASSERT_TRUE(waitFor([&] {
        auto counts = controller->pendingCounts();
        return counts.sentCompletions == 1 && counts.sentAdURLCalls == 1;
    }));
    // The page has sent messages once its answer to the constants the
    // controller asked for at its load has come (on a busy machine, that may
    // be after the calls above went out).
    const auto& core = controller->activeSDKCoreWebView()->adView()->webView()->webView()->core();
    ASSERT_TRUE(waitFor([&] { return core->pageNavigations() > 0; }));
    auto* oldEngineView = core->engineView();
    controller->refreshActiveWebViewSDKCore();
    ASSERT_TRUE(waitFor([&] {
        return never.calls && delegate->failed &&
               controller->activeSDKCoreWebView()->state() == DVASDKCoreWebViewStateLoaded;
    }));
    // The page had sent messages: it is loaded anew in a fresh engine view,
    // which gives back what the engine kept for them.
    EXPECT_NE(core->engineView(), oldEngineView);
    ASSERT_TRUE(never.error);
    EXPECT_EQ(never.error->code, 11);
    EXPECT_EQ(never.error->localizedDescription(), "SDKCore refreshed. All pending blocks are cancelled.");
    EXPECT_EQ(delegate->failed, 1);
    const std::size_t loads = pageLoads();
    EXPECT_GE(loads, 2u);  // twice when a message from the old page cut the new load short
    // A job queued after the refresh goes to the new page, which answers it.
    controller->executeExportedJavaScriptCommandParametersCompletionBlock("ZORO_probe", platform::Dictionary{}, later.block());
    ASSERT_TRUE(waitFor([&] { return later.calls > 0; }));
    EXPECT_FALSE(later.error);
    EXPECT_EQ(later.result.integerValue(), 2);
    EXPECT_EQ(pageLoads(), loads);
}

TEST_F(ControllerTest, APageWhoseWebProcessIsKilledFailsItsSentCallsAtOnceAndIsLoadedAgainForTheNextJob) {
    auto controller = makeController(R"({"commands": {"ZORO_never": {"result": 1}}, "misbehave": {"ZORO_never": "never"},
                                         "ad_units": {"unit/never": {"misbehave": {"ZORO_getAd": "never"}}}})");
    // Only the end of the process can end these calls within the test's bound.
    controller->setSDKCoreJavaScriptCompletionBlockTimeoutInterval(3600);
    controller->setAdURLCallTimeoutInterval(3600);
    Completion never;
    auto sent = std::make_shared<RecordingRequestDelegate>(platform::Dictionary{{"slotname", "unit/never"}});
    controller->executeExportedJavaScriptCommandParametersCompletionBlock("ZORO_never", platform::Dictionary{}, never.block());
    controller->buildAdURL(sent);
    ASSERT_TRUE(waitFor([&] {
        auto counts = controller->pendingCounts();
        return counts.sentCompletions == 1 && counts.sentAdURLCalls == 1;
    }));
    const std::size_t loads = pageLoads();
    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    ASSERT_TRUE(waitFor([&] { return never.calls && sent->failed; }));
    ASSERT_TRUE(never.error);
    EXPECT_EQ(never.error->code, 11);
    EXPECT_EQ(never.error->localizedDescription(), kDVASDKCoreProcessEndedMessage);
    EXPECT_TRUE(never.onMain);
    // The page is loaded again by itself, and the next ad-URL job is answered by it.
    ASSERT_TRUE(waitFor([&] {
        return pageLoads() > loads && controller->activeSDKCoreWebView()->state() == DVASDKCoreWebViewStateLoaded;
    }));
    auto next = std::make_shared<RecordingRequestDelegate>();
    serve(controller, next);
    EXPECT_EQ(next->adURLs.size(), 1u);
    EXPECT_EQ(never.calls, 1);
    EXPECT_EQ(sent->failed, 1);
}

// A page whose web process keeps ending is loaded again at once only a few
// times in a row. After that it is left unloaded: the jobs waiting for it
// fail, and the next job loads it. An end that comes long after the last
// reload is loaded again at once.
TEST_F(ControllerTest, APageWhoseWebProcessKeepsEndingIsLoadedAgainOnlyForTheNextJob) {
    platform::testing::ManualClockScope clock;  // every end comes right after the load before
    auto controller = makeController();
    serve(controller, std::make_shared<RecordingRequestDelegate>());
    auto page = [&] { return controller->activeSDKCoreWebView(); };
    auto endProcessAndWaitForTheLoad = [&] {
        const std::size_t loads = pageLoads();
        ASSERT_FALSE(platform::testing::killWebProcesses().empty());
        ASSERT_TRUE(waitFor([&] { return pageLoads() > loads && page()->state() == DVASDKCoreWebViewStateLoaded; }));
    };
    for (std::uint32_t end = 0; end < kDVASDKCoreQuickProcessEndReloadLimit; ++end) {
        SCOPED_TRACE(end);
        ASSERT_NO_FATAL_FAILURE(endProcessAndWaitForTheLoad());
    }

    // One more end while a load is under way, with jobs waiting for it.
    server_->setScenario(json(R"({"page": {"delay_ms": 3000}})"));
    controller->refreshActiveWebViewSDKCore();
    Completion waiting;
    auto waitingDelegate = std::make_shared<RecordingRequestDelegate>();
    controller->executeExportedJavaScriptCommandParametersCompletionBlock("ZORO_probe", platform::Dictionary{},
                                                                          waiting.block());
    controller->buildAdURL(waitingDelegate);
    ASSERT_TRUE(waitFor([&] { return page()->adView()->isLoading(); }));
    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    ASSERT_TRUE(waitFor([&] { return waiting.calls == 1 && waitingDelegate->failed == 1; }));
    ASSERT_TRUE(waiting.error);
    EXPECT_EQ(waiting.error->localizedDescription(), kDVASDKCoreProcessEndedMessage);
    EXPECT_EQ(page()->state(), DVASDKCoreWebViewStateInitial) << "not loaded again by itself";
    auto counts = controller->pendingCounts();
    EXPECT_EQ(counts.waitingDelegates + counts.sentAdURLCalls + counts.unsentScripts + counts.sentCompletions, 0u);

    // The next job loads the page and is answered.
    server_->setScenario(json("{}"));
    const std::size_t loads = pageLoads();
    auto next = std::make_shared<RecordingRequestDelegate>();
    serve(controller, next);
    EXPECT_EQ(next->adURLs.size(), 1u);
    EXPECT_EQ(pageLoads(), loads + 1);

    clock.advance(platform::Seconds(kDVASDKCoreQuickProcessEndIntervalMilliseconds / 1000.0));
    ASSERT_NO_FATAL_FAILURE(endProcessAndWaitForTheLoad());
    EXPECT_EQ(waiting.calls, 1);
    EXPECT_EQ(waitingDelegate->answers(), 1);
}

TEST_F(ControllerTest, ASentAdURLCallThatIsNeverAnsweredFailsAfterTheTimeOut) {
    auto controller = makeController(R"({"misbehave": {"ZORO_getAd": "never"}})");
    EXPECT_EQ(controller->adURLCallTimeoutInterval(), kDVASDKCoreAdURLCallTimeout);
    controller->setAdURLCallTimeoutInterval(0.2);
    auto delegate = std::make_shared<RecordingRequestDelegate>();
    serve(controller, delegate);
    EXPECT_EQ(delegate->failed, 1);
    EXPECT_EQ(controller->pendingCounts().sentAdURLCalls, 0u);
}

// A page that never answers (the server's error page in its place, or a page
// whose script answers nothing) is loaded again by the next job once a call to
// it has run out of time; a working page that dropped one call is kept.
TEST_F(ControllerTest, APageThatNeverAnsweredIsLoadedAgainAfterACallRanOutOfTime) {
    struct Row {
        const char* name;
        const char* base;  // after the server's base URL
        const char* scenario;
        bool answeredFirst;  // a job answered before the one that runs out of time
        std::size_t loads;
    };
    const Row rows[] = {
        {"an error page", "/sink",
         R"({"sinks": {"/sink/mads/static/sdk/native/sdk-core-v40.html": {"status": 503, "content_type": "text/html",
             "body": "<html><body>Service unavailable</body></html>"}}})",
         false, 2},
        {"a page that answers nothing", "", R"({"misbehave": {"ZORO_getSdkConstants": "never", "ZORO_getAd": "never"}})",
         false, 2},
        {"a working page that drops one call", "", R"({"ad_units": {"unit/lost": {"misbehave": {"ZORO_getAd": "never"}}}})",
         true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string base = server_->baseURL() + row.base;
        platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, base);
        const std::string pagePath = std::string(row.base) + kDVASDKCorePagePath;
        const std::size_t loadsBefore = server_->hitCount(pagePath);
        auto controller = makeController(row.scenario);
        if (row.answeredFirst) {
            auto answered = std::make_shared<RecordingRequestDelegate>();
            serve(controller, answered);
            EXPECT_EQ(answered->adURLs.size(), 1u);
        }
        // Only the call that must run out of time has the short limit: on a
        // busy machine an answered call may take longer.
        controller->setAdURLCallTimeoutInterval(0.5);
        auto lost = std::make_shared<RecordingRequestDelegate>(platform::Dictionary{{"slotname", "unit/lost"}});
        serve(controller, lost);
        EXPECT_EQ(lost->failed, 1);
        EXPECT_EQ(controller->activeSDKCoreWebView()->state(), DVASDKCoreWebViewStateLoaded);

        auto next = std::make_shared<RecordingRequestDelegate>();
        serve(controller, next);
        EXPECT_EQ(server_->hitCount(pagePath) - loadsBefore, row.loads);
    }
}

// The limits of sent calls hold the calls, not the controller: a dropped
// controller lets its page go at once, and its calls still fail at their limit.
TEST_F(ControllerTest, ADroppedControllerLetsGoOfItsPageAndItsSentCallsStillFailAtTheLimit) {
    platform::testing::ManualClockScope clock;
    auto controller = makeController(R"({"misbehave": {"ZORO_getAd": "never"}})");
    auto delegate = std::make_shared<RecordingRequestDelegate>();
    controller->buildAdURL(delegate);
    ASSERT_TRUE(waitFor([&] { return controller->pendingCounts().sentAdURLCalls == 1; }));
    std::weak_ptr<DVASDKCoreController> weak = controller;
    std::weak_ptr<DVASDKCoreWebView> page = controller->activeSDKCoreWebView();
    controller.reset();
    ASSERT_TRUE(waitFor([&] { return weak.expired() && page.expired(); }));
    EXPECT_EQ(delegate->answers(), 0);
    clock.advance(platform::Seconds(kDVASDKCoreAdURLCallTimeout));
    ASSERT_TRUE(waitFor([&] { return delegate->failed == 1; }));
    EXPECT_EQ(delegate->answers(), 1);
}

TEST_F(ControllerTest, RepliesWithUnknownOrRepeatedIDsAreIgnored) {
    auto controller = makeController(R"({"misbehave": {"ZORO_getAd": "twice"}, "ad_units": {"unit/lost": {"misbehave": {"ZORO_getAd": "unknown_id"}}}})");
    controller->setAdURLCallTimeoutInterval(5);  // long enough for the answers a loaded machine still gives
    auto twice = std::make_shared<RecordingRequestDelegate>();
    auto lost = std::make_shared<RecordingRequestDelegate>(platform::Dictionary{{"slotname", "unit/lost"}});
    controller->buildAdURL(twice);
    controller->buildAdURL(lost);
    ASSERT_TRUE(waitFor([&] { return twice->answers() && lost->answers(); }));
    platform::testing::spinMain(0.3);
    EXPECT_EQ(twice->adURLs.size(), 1u);
    EXPECT_EQ(twice->answers(), 1);
    EXPECT_TRUE(lost->adURLs.empty());
    EXPECT_EQ(lost->failed, 1);  // its own ID was never answered
}

// An answer reaches its delegate on the main thread; a delegate that only
// the controller still held is let go when its call is answered, unheard.
TEST_F(ControllerTest, AnAnswerReachesOnlyADelegateSomeoneStillHolds) {
    struct Row {
        const char* name;
        bool ownerKeepsDelegate;
    };
    const Row rows[] = {{"kept", true}, {"let go", false}};
    auto controller = makeController(R"({"misbehave": {"ZORO_getAd": "never"}})");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        struct Delegate : RecordingRequestDelegate {
            explicit Delegate(int* heard) : heard_(heard) {}
            void loadAdURLWithParameters(const platform::Dictionary& parameters) override {
                RecordingRequestDelegate::loadAdURLWithParameters(parameters);
                if (platform::DispatchQueue::main()->isCurrent()) ++*heard_;
            }
            int* heard_;
        };
        int heardOnMain = 0;
        auto delegate = std::make_shared<Delegate>(&heardOnMain);
        std::weak_ptr<Delegate> weak = delegate;
        controller->buildAdURL(delegate);
        ASSERT_TRUE(waitFor([&] { return controller->pendingCounts().sentAdURLCalls == 1; }));
        const std::string requestID = delegate->requestID;
        if (!row.ownerKeepsDelegate) delegate.reset();
        controller->SDKCoreZMSGHandlerLoadAdURLWithRequestIDParameters(nullptr, requestID,
                                                                       {{"request_id", requestID}, {"url", "https://a.test/"}});
        if (row.ownerKeepsDelegate) {
            ASSERT_TRUE(waitFor([&] { return heardOnMain == 1; }));
            EXPECT_EQ(delegate->answers(), 1);
        } else {
            // Once it is gone nothing can reach it any more.
            ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
            EXPECT_EQ(heardOnMain, 0);
        }
        EXPECT_EQ(controller->pendingCounts().sentAdURLCalls, 0u);
    }
}

TEST_F(ControllerTest, InvalidRequestsAndFetchedAds) {
    auto controller = makeController(R"({"ad_units": {"unit/bad": {"get_ad": {"reply": "invalidRequest"}}}})");
    auto bad = std::make_shared<RecordingRequestDelegate>(platform::Dictionary{{"slotname", "unit/bad"}});
    serve(controller, bad);
    EXPECT_EQ(bad->invalid, 1);
    // A fetched ad under an ID nobody waits for reaches no one (checked below,
    // once a later answer has come through the same way).
    controller->SDKCoreZMSGHandlerLoadAdWithRequestIDParameters(nullptr, std::string("999"), {{"ad_html", "<p>lost</p>"}});
    // A fetched ad for an unknown ad type reaches the delegate without an ad.
    auto odd = std::make_shared<RecordingRequestDelegate>(platform::Dictionary{{"slotname", "unit/odd"}}, 3);
    server_->setScenario(json(R"({"misbehave": {"ZORO_getAd": "never"}})"));
    controller->buildAdURL(odd);
    ASSERT_TRUE(waitFor([&] { return controller->pendingCounts().sentAdURLCalls == 1; }));
    controller->SDKCoreZMSGHandlerLoadAdWithRequestIDParameters(nullptr, odd->requestID, {{"ad_html", "<p>x</p>"}});
    ASSERT_TRUE(waitFor([&] { return !odd->ads.empty(); }));
    EXPECT_EQ(odd->ads, (std::vector<std::shared_ptr<DVAAd>>{nullptr}));
    EXPECT_TRUE(bad->ads.empty());
    EXPECT_EQ(bad->answers(), 1);
}

TEST_F(ControllerTest, AFailedPageFailsWaitingAdURLJobsAndKeepsScriptJobs) {
    platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, closedBaseURL());
    auto controller = makeController();
    auto delegate = std::make_shared<RecordingRequestDelegate>();
    Completion script;
    controller->executeJavaScriptFromBlockWhenReadyWithCompletionBlock([](const std::string&) { return "1;"; },
                                                                       script.block());
    serve(controller, delegate);
    EXPECT_EQ(delegate->failed, 1);
    EXPECT_EQ(controller->pendingCounts().waitingDelegates, 0u);
    EXPECT_EQ(controller->pendingCounts().unsentScripts, 1u);
    EXPECT_EQ(script.calls, 0);
    EXPECT_EQ(controller->lastWebViewRefreshTimestamp(), 0u);
}

TEST_F(ControllerTest, ABuilderWithoutScriptCompletesLaterOnTheMainQueue) {
    auto controller = makeController();
    Completion empty;
    double timeoutSeen = 0;
    controller->executeJavaScriptFromBlockWhenReadyWithCompletionBlock(
        [](const std::string&) { return std::nullopt; },
        [&](const platform::Value& result, const std::optional<platform::Error>& error) {
            empty.block()(result, error);
            // Reading a controller property from the completion must not deadlock.
            timeoutSeen = controller->SDKCoreJavaScriptCompletionBlockTimeoutInterval();
        });
    controller->executeJavaScriptFromBlockWhenReadyWithCompletionBlock([](const std::string&) { return std::nullopt; },
                                                                       nullptr);
    ASSERT_TRUE(waitFor([&] { return empty.calls > 0; }));
    EXPECT_TRUE(empty.onMain);
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(empty.error->code, 11);
    EXPECT_EQ(empty.error->localizedDescription(), "Empty or invalid JavaScript command returned.");
    EXPECT_TRUE(empty.result.isDictionary());
    EXPECT_EQ(timeoutSeen, 10.0);
}

} // namespace

// Round trips through the SDK core bridge: 1,000 ad-URL jobs ("ZORO_getAd"
// into the SDK core page of the reference servers, "loadAdURL" back to the
// request delegate), against 1,000 raw round trips in the same run (a script
// call into a plain web view whose page answers with one "zmsg" message).
// Both run one after the other, and with many in flight at once: issued in
// waves (the next wave once every answer of the last one is in) of 50, and
// all 1,000 at once. Every job must get exactly one answer. Run under
// xvfb-run.
#include "adserver/lib/AdServer.h"
#include "bench/BenchSupport.h"
#include "bench/WebBenchSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/JSON.h"
#include "platform/net/TrustSettings.h"
#include "platform/web/UIKitWebView.h"
#include "platform/web/WebEngine.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/render/DVAAdPageBudget.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRoundTrips = 1000;
// Bound on the wait for one wave's answers; a bound, not a measurement.
constexpr double kWaveLimitSeconds = 120.0;

// ---- Baseline: a script call into a plain page, answered by one zmsg message.

constexpr const char* kPingPage =
    "<body><script>window.ping = (i) => { location.href = 'zmsg://sdk/pong?i=' + i; };</script></body>";

using bench::startEngine;
using CountingDelegate = bench::ZmsgCountingDelegate;

// A plain web view showing `html`, its delegate told when it has loaded; nullptr (benchmark skipped) when it does not load.
std::shared_ptr<platform::UIKitWebView> loadPage(benchmark::State& state, const char* html,
                                                 const std::shared_ptr<CountingDelegate>& delegate) {
    return bench::loadPlainPage(state, html, "http://bench.test/core", delegate);
}

void BM_RawZmsgRoundTrip(benchmark::State& state) {
    if (!startEngine(state)) return;
    auto delegate = std::make_shared<CountingDelegate>();
    auto view = loadPage(state, kPingPage, delegate);
    if (!view) return;
    for (auto _ : state) {
        for (int i = 1; i <= kRoundTrips; ++i) {
            delegate->messages = 0;
            view->stringByEvaluatingJavaScriptFromString("ping(" + std::to_string(i) + ")");
            if (!platform::RunLoop::main().runUntil([&] { return delegate->messages == 1; }, 10.0)) {
                state.SkipWithError("a message was lost");
                return;
            }
        }
    }
}

// Issues `jobs` jobs in waves of `wave`: each wave's jobs go out one after
// the other, then the main loop runs until all of them are answered. False
// (with the benchmark skipped) when a wave is not answered in time, or when
// the page's navigations were refused (`refused`, when given: the view's
// count of them) and so the answers they carried are lost.
bool runInWaves(benchmark::State& state, int jobs, int wave, const std::function<void(int job)>& issue,
                const std::function<bool(int first, int end)>& answered, const std::size_t* refused = nullptr) {
    for (int first = 0; first < jobs; first += wave) {
        const int end = std::min(jobs, first + wave);
        for (int job = first; job < end; ++job) issue(job);
        if (!platform::RunLoop::main().runUntil([&] { return answered(first, end) || (refused && *refused); },
                                                kWaveLimitSeconds)) {
            state.SkipWithError("answers were lost");
            return false;
        }
        if (refused && *refused) {
            const std::string message = std::to_string(*refused) + " answers refused past the held bound";
            state.SkipWithError(message.c_str());
            return false;
        }
    }
    return true;
}

// A page that answers calls arriving faster than it can send messages: like
// the SDK core page, it sends one "zmsg" navigation at a time, the next one in
// a task of its own, since a navigation started before the previous one was
// decided would cancel it. The task comes from a message channel: chained
// zero-length timers are clamped once nested a few deep, which made waves of
// 50 four times slower than the same calls one at a time.
constexpr const char* kPumpedPingPage =
    "<body><script>"
    "const outbox = []; let navigating = false;"
    "const pump = () => {"
    "  if (navigating || outbox.length === 0) return;"
    "  navigating = true; location.href = outbox.shift();"
    "  yieldChannel.port2.postMessage(null);"
    "};"
    "const yieldChannel = new MessageChannel();"
    "yieldChannel.port1.onmessage = () => { navigating = false; pump(); };"
    "window.ping = (i) => { outbox.push('zmsg://sdk/pong?i=' + i); pump(); };"
    "</script></body>";

// Counts the answers per call index.
class IndexedCountingDelegate : public CountingDelegate {
public:
    explicit IndexedCountingDelegate(int calls) : answers(calls, 0) {}
    std::vector<int> answers;
    int stray = 0;
    std::optional<bool> webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<platform::UIKitWebView>& view,
                                                                        const platform::URLRequest& request,
                                                                        platform::WebViewNavigationType type) override {
        auto allowed = CountingDelegate::webViewShouldStartLoadWithRequestNavigationType(view, request, type);
        const std::string& url = request.URLString();
        if (url.rfind("zmsg:", 0) != 0) return allowed;
        auto mark = url.find("?i=");
        int index = mark == std::string::npos ? -1 : std::atoi(url.c_str() + mark + 3);
        if (index >= 0 && index < static_cast<int>(answers.size())) ++answers[index];
        else ++stray;
        return allowed;
    }
};

void BM_RawZmsgConcurrent(benchmark::State& state) {
    if (!startEngine(state)) return;
    const int wave = static_cast<int>(state.range(0));
    auto delegate = std::make_shared<IndexedCountingDelegate>(kRoundTrips);
    auto view = loadPage(state, kPumpedPingPage, delegate);
    if (!view) return;
    // Every call is a synchronous evaluation, during which the page's answers
    // wait in the view: it holds as many as the SDK core page does, so that
    // the two are measured alike; any refused are counted.
    view->setHeldNavigationBounds(kDVASDKCorePageLimits.heldNavigations,
                                  static_cast<std::size_t>(kDVASDKCorePageLimits.byteBurst));
    std::size_t refused = 0;
    view->setNavigationsRefusedHandler([&refused](std::size_t total) { refused = total; });
    for (auto _ : state) {
        std::fill(delegate->answers.begin(), delegate->answers.end(), 0);
        auto answered = [&](int first, int end) {
            for (int i = first; i < end; ++i)
                if (delegate->answers[i] == 0) return false;
            return true;
        };
        auto issue = [&](int i) { view->stringByEvaluatingJavaScriptFromString("ping(" + std::to_string(i) + ")"); };
        if (!runInWaves(state, kRoundTrips, wave, issue, answered, &refused)) return;
        for (int count : delegate->answers)
            if (count != 1) {
                state.SkipWithError("a call was answered more than once");
                return;
            }
        if (delegate->stray) {
            state.SkipWithError("a message answered no call");
            return;
        }
    }
}

// ---- Measured: ad-URL jobs through the controller and the SDK core page.

class CountingRequestDelegate : public DVASDKCoreControllerDelegate {
public:
    explicit CountingRequestDelegate(int* answers) : answers_(answers) {}
    std::shared_ptr<DVACSITimeRecorder> adLoadActionTimeRecorder() override { return nullptr; }
    std::optional<platform::Dictionary> requestParameters() override {
        return platform::Dictionary{{"slotname", "unit/bench"}, {"request_id", requestID_}};
    }
    DVARequestedAdType requestedAdType() override { return DVARequestedAdType::Banner; }
    void setRequestID(const std::string& requestID) override { requestID_ = requestID; }
    void loadAdURLWithParameters(const platform::Dictionary&) override { ++*answers_; }
    void loadAdHeaders(const std::shared_ptr<DVAAd>&, const std::optional<platform::Dictionary>&) override {}
    void invalidJavaScriptRequest() override {}
    void failedJavaScriptFile() override {}

private:
    int* answers_;
    std::string requestID_;
};

// The reference servers with a page that sends its messages back to back,
// the SDK pointed at them.
std::unique_ptr<adserver::AdServer> startServer(benchmark::State& state) {
    auto server = bench::startReferenceServers(R"({"page": {"message_interval_ms": 0}})");
    if (!server) state.SkipWithError("the reference servers did not start");
    return server;
}

void BM_GetAdRoundTrip(benchmark::State& state) {
    if (!startEngine(state)) return;
    auto server = startServer(state);
    if (!server) return;
    auto controller = DVASDKCoreController::create();

    int answers = 0;
    // Each job starts when the previous one has been answered.
    auto roundTrips = [&](int count) {
        for (int i = 0; i < count; ++i) {
            answers = 0;
            auto delegate = std::make_shared<CountingRequestDelegate>(&answers);
            controller->buildAdURL(delegate);
            if (!platform::RunLoop::main().runUntil([&] { return answers == 1; }, 10.0)) return false;
        }
        return true;
    };
    if (!roundTrips(1)) {  // loads the page
        state.SkipWithError("the SDK core page did not answer");
        return;
    }
    for (auto _ : state)
        if (!roundTrips(kRoundTrips)) state.SkipWithError("ad-URL answers were lost");
    unsetenv(platform::kAdsBaseURLEnvironmentVariable);
}

// Counts each kind of answer of one job.
class AnswerCountingDelegate : public DVASDKCoreControllerDelegate {
public:
    std::shared_ptr<DVACSITimeRecorder> adLoadActionTimeRecorder() override { return nullptr; }
    std::optional<platform::Dictionary> requestParameters() override {
        return platform::Dictionary{{"slotname", "unit/bench"}, {"request_id", requestID_}};
    }
    DVARequestedAdType requestedAdType() override { return DVARequestedAdType::Banner; }
    void setRequestID(const std::string& requestID) override { requestID_ = requestID; }
    void loadAdURLWithParameters(const platform::Dictionary& parameters) override {
        ++adURLs;
        if (parameters.get("request_id").stringValue() != requestID_) ++mismatched;
    }
    void loadAdHeaders(const std::shared_ptr<DVAAd>&, const std::optional<platform::Dictionary>&) override { ++other; }
    void invalidJavaScriptRequest() override { ++other; }
    void failedJavaScriptFile() override { ++failed; }

    int answers() const { return adURLs + other + failed; }
    int adURLs = 0;
    int mismatched = 0;
    int other = 0;
    int failed = 0;

private:
    std::string requestID_;
};

void BM_GetAdConcurrent(benchmark::State& state) {
    if (!startEngine(state)) return;
    auto server = startServer(state);
    if (!server) return;
    const int wave = static_cast<int>(state.range(0));
    auto controller = DVASDKCoreController::create();
    {
        auto first = std::make_shared<AnswerCountingDelegate>();  // loads the page
        controller->buildAdURL(first);
        if (!platform::RunLoop::main().runUntil([&] { return first->answers() == 1; }, 20.0)) {
            state.SkipWithError("the SDK core page did not answer");
            return;
        }
    }
    for (auto _ : state) {
        std::vector<std::shared_ptr<AnswerCountingDelegate>> delegates;
        for (int i = 0; i < kRoundTrips; ++i) delegates.push_back(std::make_shared<AnswerCountingDelegate>());
        auto issue = [&](int i) { controller->buildAdURL(delegates[i]); };
        auto answered = [&](int first, int end) {
            for (int i = first; i < end; ++i)
                if (delegates[i]->answers() == 0) return false;
            return true;
        };
        if (!runInWaves(state, kRoundTrips, wave, issue, answered)) break;
        // A second answer to a job of an earlier wave shows here.
        int failed = 0, wrong = 0;
        for (const auto& delegate : delegates) {
            failed += delegate->failed;
            if (delegate->answers() != 1 || delegate->adURLs != 1 || delegate->mismatched) ++wrong;
        }
        if (failed || wrong) {
            std::string message = std::to_string(failed) + " jobs failed, " + std::to_string(wrong) +
                                   " jobs without exactly one matching ad URL";
            state.SkipWithError(message.c_str());
            break;
        }
    }
    unsetenv(platform::kAdsBaseURLEnvironmentVariable);
}

} // namespace

BENCHMARK(BM_RawZmsgRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GetAdRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// The argument is the wave: the number of jobs in flight at once.
BENCHMARK(BM_RawZmsgConcurrent)->Arg(50)->Arg(kRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GetAdConcurrent)->Arg(50)->Arg(kRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    // A container of its own, so the run leaves no settings behind.
    if (!std::getenv("KESTRANE_CONTAINER")) {
        auto container = std::filesystem::temp_directory_path() / ("kestrane-bridge-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(container);
        setenv("KESTRANE_CONTAINER", container.c_str(), 1);
    }
    return bench::runWithRatios(argc, argv, {
        {"1,000 ZORO_getAd -> loadAdURL through the SDK core page, against 1,000 raw zmsg messages",
         "BM_GetAdRoundTrip/iterations:3/real_time", "BM_RawZmsgRoundTrip/iterations:3/real_time"},
        {"1,000 ZORO_getAd -> loadAdURL in waves of 50, against 1,000 raw zmsg messages in waves of 50",
         "BM_GetAdConcurrent/50/iterations:3/real_time", "BM_RawZmsgConcurrent/50/iterations:3/real_time"},
        {"1,000 ZORO_getAd -> loadAdURL all at once, against 1,000 raw zmsg messages all at once",
         "BM_GetAdConcurrent/1000/iterations:3/real_time", "BM_RawZmsgConcurrent/1000/iterations:3/real_time"},
        {"1,000 ZORO_getAd -> loadAdURL in waves of 50, against the same one after the other",
         "BM_GetAdConcurrent/50/iterations:3/real_time", "BM_GetAdRoundTrip/iterations:3/real_time"},
    });
}

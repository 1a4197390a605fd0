// Round trips through the SDK core bridge, one after the other: 1,000 ad-URL
// jobs ("ZORO_getAd" into the SDK core page of the reference servers,
// "loadAdURL" back to the request delegate), against 1,000 raw round trips
// in the same run (a script call into a plain web view whose page answers
// with one "zmsg" message). Run under xvfb-run.
#include "adserver/lib/AdServer.h"
#include "bench/BenchSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/JSON.h"
#include "platform/net/TrustSettings.h"
#include "platform/web/UIKitWebView.h"
#include "platform/web/WebEngine.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

constexpr int kRoundTrips = 1000;

bool startEngine(benchmark::State& state) {
    platform::Error error;
    if (platform::WebEngine::shared().start(&error)) return true;
    state.SkipWithError(error.localizedDescription().c_str());
    return false;
}

// ---- Baseline: a script call into a plain page, answered by one zmsg message.

constexpr const char* kPingPage =
    "<body><script>window.ping = (i) => { location.href = 'zmsg://sdk/pong?i=' + i; };</script></body>";

class CountingDelegate : public platform::UIKitWebViewDelegate {
public:
    int messages = 0;
    bool loaded = false;
    std::optional<bool> webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<platform::UIKitWebView>&,
                                                                        const platform::URLRequest& request,
                                                                        platform::WebViewNavigationType) override {
        if (request.URLString().rfind("zmsg:", 0) != 0) return true;
        ++messages;
        return false;
    }
    bool webViewDidFinishLoad(const std::shared_ptr<platform::UIKitWebView>&) override {
        loaded = true;
        return true;
    }
};

void BM_RawZmsgRoundTrip(benchmark::State& state) {
    if (!startEngine(state)) return;
    auto delegate = std::make_shared<CountingDelegate>();
    auto view = platform::UIKitWebView::create(platform::Rect(0, 0, 320, 50));
    view->setDelegate(delegate);
    view->loadHTMLStringBaseURL(kPingPage, platform::URL::create("http://bench.test/core"));
    if (!platform::RunLoop::main().runUntil([&] { return delegate->loaded; }, 20.0)) {
        state.SkipWithError("the page did not load");
        return;
    }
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

// ---- Measured: ad-URL jobs through the controller and the SDK core page.

class CountingRequestDelegate : public DVASDKCoreControllerDelegate {
public:
    explicit CountingRequestDelegate(int* answers) : answers_(answers) {}
    std::shared_ptr<DVACSITimeRecorder> adLoadActionTimeRecorder() override { return nullptr; }
    std::optional<platform::Dictionary> requestParameters() override {
        return platform::Dictionary{{"slotname", "unit/bench"}, {"request_id", requestID_}};
    }
    int requestedAdType() override { return 1; }
    void setRequestID(const std::string& requestID) override { requestID_ = requestID; }
    void loadAdURLWithParameters(const platform::Dictionary&) override { ++*answers_; }
    void loadAdHeaders(const std::shared_ptr<DVAAd>&, const std::optional<platform::Dictionary>&) override {}
    void invalidJavaScriptRequest() override {}
    void failedJavaScriptFile() override {}

private:
    int* answers_;
    std::string requestID_;
};

void BM_GetAdRoundTrip(benchmark::State& state) {
    if (!startEngine(state)) return;
    platform::Error error;
    auto server = adserver::AdServer::start({}, &error);
    if (!server) {
        state.SkipWithError(error.description().c_str());
        return;
    }
    platform::TrustSettings::shared().addTrustedCertificatesPEM(server->certificatePEM());
    setenv(platform::kAdsBaseURLEnvironmentVariable, server->baseURL().c_str(), 1);
    server->setScenario(*platform::jsonParse(R"({"page": {"message_interval_ms": 0}})"));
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

} // namespace

BENCHMARK(BM_RawZmsgRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GetAdRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
    });
}

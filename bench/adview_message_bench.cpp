// Script messages from an ad page to their handler: 1,000 "zmsg" messages,
// each sent by a script call into an ad view's page and taken by a handler
// at the end of the ad view delegate's list (parsed in arrival order, offered
// to every handler of the base list first), against 1,000 raw round trips in
// the same run (the same script call into a plain web view whose delegate
// counts the message). One message in flight at a time; every message must
// arrive. Run under xvfb-run.
#include "bench/BenchSupport.h"
#include "bench/WebBenchSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/web/UIKitWebView.h"
#include "platform/web/WebEngine.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewDelegate.h"
#include "sdk/web/DVAUIKitWebView.h"
#include "sdk/web/DVAZMSGHandler.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

constexpr int kMessages = 1000;
// Bound on the wait for one message; a bound, not a measurement.
constexpr double kMessageLimitSeconds = 10.0;

constexpr const char* kPingPage =
    "<body><script>window.ping = (i) => { location.href = 'zmsg://ad/pong?i=' + i; };</script></body>";

using bench::startEngine;

// ---- Baseline: the raw message, counted by a plain web view's delegate.

void BM_RawZmsgRoundTrip(benchmark::State& state) {
    if (!startEngine(state)) return;
    auto delegate = std::make_shared<bench::ZmsgCountingDelegate>();
    auto view = bench::loadPlainPage(state, kPingPage, "http://bench.test/ad", delegate);
    if (!view) return;
    for (auto _ : state) {
        for (int i = 1; i <= kMessages; ++i) {
            delegate->messages = 0;
            view->stringByEvaluatingJavaScriptFromString("ping(" + std::to_string(i) + ")");
            if (!platform::RunLoop::main().runUntil([&] { return delegate->messages == 1; }, kMessageLimitSeconds)) {
                state.SkipWithError("a message was lost");
                return;
            }
        }
    }
}

// ---- Measured: the same message through the ad view to a handler.

class PongZMSGHandler : public DVAZMSGHandler {
public:
    int messages = 0;
    const DVAZMSGActionTable* actionBlockDictionary() const override {
        static const DVAZMSGActionTable table{{"pong", action(&PongZMSGHandler::adViewDidReceivePong)}};
        return &table;
    }
    void adViewDidReceivePong(const DVAAdViewPtr&, const platform::Dictionary&) { ++messages; }
    std::string className() const override { return "PongZMSGHandler"; }
};

void BM_AdViewMessageToHandler(benchmark::State& state) {
    if (!startEngine(state)) return;
    auto delegate = DVAAdViewDelegate::create();
    auto handler = std::make_shared<PongZMSGHandler>();
    delegate->addZMSGHandler(handler);
    auto adView = DVAAdView::create({0, 0, 320, 50});
    adView->setDelegate(delegate);
    adView->loadHTMLStringBaseURL(std::string(kPingPage), platform::URL::create("http://bench.test/ad"));
    auto page = [&] { return std::static_pointer_cast<DVAUIKitWebView>(adView->webView())->platformWebView(); };
    if (!platform::RunLoop::main().runUntil(
            [&] { return !adView->isLoading() && page()->stringByEvaluatingJavaScriptFromString("typeof ping") == "function"; },
            20.0)) {
        state.SkipWithError("the page did not load");
        return;
    }
    for (auto _ : state) {
        for (int i = 1; i <= kMessages; ++i) {
            handler->messages = 0;
            page()->stringByEvaluatingJavaScriptFromString("ping(" + std::to_string(i) + ")");
            if (!platform::RunLoop::main().runUntil([&] { return handler->messages == 1; }, kMessageLimitSeconds)) {
                state.SkipWithError("a message was lost");
                return;
            }
        }
    }
}

} // namespace

BENCHMARK(BM_RawZmsgRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AdViewMessageToHandler)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    // A container of its own, so the run leaves no settings behind.
    if (!std::getenv("KESTRANE_CONTAINER")) {
        auto container = std::filesystem::temp_directory_path() / ("kestrane-adview-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(container);
        setenv("KESTRANE_CONTAINER", container.c_str(), 1);
    }
    return bench::runWithRatios(argc, argv, {
        {"1,000 zmsg messages from an ad page to a handler, against 1,000 raw zmsg messages",
         "BM_AdViewMessageToHandler/iterations:3/real_time", "BM_RawZmsgRoundTrip/iterations:3/real_time"},
    });
}

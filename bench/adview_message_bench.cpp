// Script messages from an ad page to their handler: 1,000 "zmsg" messages,
// each sent by a script call into an ad view's page and taken by a handler
// at the end of the ad view delegate's list (parsed in arrival order, offered
// to every handler of the base list first), against 1,000 raw round trips in
// the same run (the same script call into a plain web view whose delegate
// counts the message). One message in flight at a time; every message must
// arrive. Beside them, a page's steady stream of "log" messages, measured in
// the main thread's CPU (see BM_AdViewLogStream). Each benchmark also counts
// the sources and descriptors the main GLib context walks each pass. Run
// under xvfb-run.
#include "bench/BenchSupport.h"
#include "bench/WebBenchSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/web/UIKitWebView.h"
#include "platform/web/WebEngine.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewDelegate.h"
#include "sdk/render/DVADefaultZMSGHandler.h"
#include "sdk/web/DVAUIKitWebView.h"
#include "sdk/web/DVAZMSGHandler.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <glib.h>
#include <unistd.h>

namespace {

constexpr int kMessages = 1000;
// Bound on the wait for one message; a bound, not a measurement.
constexpr double kMessageLimitSeconds = 10.0;

constexpr const char* kPingPage =
    "<body><script>window.ping = (i) => { location.href = 'zmsg://ad/pong?i=' + i; };</script></body>";

using bench::startEngine;

// The main thread's CPU seconds so far: all of it, or the kernel's part.
double mainThreadCPUSeconds(bool kernelOnly = false) { return bench::CPUSeconds(RUSAGE_THREAD, kernelOnly); }

// The sources attached to the main GLib context (each pass of the loop walks them all).
int attachedGLibSources() {
    GMainContext* context = g_main_context_default();
    GSource* probe = g_idle_source_new();
    const guint last = g_source_attach(probe, context);
    g_source_destroy(probe);
    g_source_unref(probe);
    int count = 0;
    for (guint id = 1; id < last; ++id)
        if (g_main_context_find_source_by_id(context, id)) ++count;
    return count;
}

// The file descriptors a pass of the main GLib context polls.
int polledGLibDescriptors() {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) return -1;
    gint priority = G_PRIORITY_DEFAULT;
    g_main_context_prepare(context, &priority);
    GPollFD fds[1];
    gint timeout = 0;
    const gint count = g_main_context_query(context, priority, &timeout, fds, 0);
    g_main_context_check(context, priority, fds, 0);
    g_main_context_release(context);
    return count;
}

// What the main loop walks and polls each pass, as counters of the run.
void countMainLoop(benchmark::State& state) {
    state.counters["gsources"] = attachedGLibSources();
    state.counters["pollfds"] = polledGLibDescriptors();
}

// Main-thread CPU per message, with the loop's counters.
void countMainThread(benchmark::State& state, double startCPU, int messages) {
    state.counters["main_us_per_msg"] = (mainThreadCPUSeconds() - startCPU) * 1e6 / messages;
    countMainLoop(state);
}

// ---- Baseline: the raw message, counted by a plain web view's delegate.

void BM_RawZmsgRoundTrip(benchmark::State& state) {
    if (!startEngine(state)) return;
    auto delegate = std::make_shared<bench::ZmsgCountingDelegate>();
    auto view = bench::loadPlainPage(state, kPingPage, "http://bench.test/ad", delegate);
    if (!view) return;
    const double startCPU = mainThreadCPUSeconds();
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
    countMainThread(state, startCPU, kMessages * static_cast<int>(state.iterations()));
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

// The engine view of an ad view's page.
std::shared_ptr<platform::UIKitWebView> pageOf(const std::shared_ptr<DVAAdView>& adView) {
    return std::static_pointer_cast<DVAUIKitWebView>(adView->webView())->platformWebView();
}

// An ad view showing `html`, its messages offered to `handler` by
// `delegate` (which the view does not keep), loaded once `loaded` (a script
// expression) holds; nullptr (benchmark skipped) when it does not load.
std::shared_ptr<DVAAdView> loadAdPage(benchmark::State& state, const char* html, const std::string& loaded,
                                      const std::shared_ptr<DVAAdViewDelegate>& delegate,
                                      const std::shared_ptr<DVAZMSGHandler>& handler,
                                      const std::optional<DVAAdPageLimits>& limits = std::nullopt) {
    delegate->addZMSGHandler(handler);
    auto adView = DVAAdView::create({0, 0, 320, 50});
    adView->setDelegate(delegate);
    if (limits) adView->setPageLimits(*limits);
    adView->loadHTMLStringBaseURL(std::string(html), platform::URL::create("http://bench.test/ad"));
    if (platform::RunLoop::main().runUntil(
            [&] { return !adView->isLoading() && pageOf(adView)->stringByEvaluatingJavaScriptFromString(loaded) == "true"; },
            20.0))
        return adView;
    state.SkipWithError("the page did not load");
    return nullptr;
}

void BM_AdViewMessageToHandler(benchmark::State& state) {
    if (!startEngine(state)) return;
    auto handler = std::make_shared<PongZMSGHandler>();
    // Messages back to back, as fast as the app takes them: an allowance that
    // holds them all (a page's usual one stops the page within a second).
    auto delegate = DVAAdViewDelegate::create();
    auto adView = loadAdPage(state, kPingPage, "typeof ping === 'function'", delegate, handler,
                             DVAAdPageLimits{.messagesPerSecond = 1e6, .messageBurst = 1e6, .bytesPerSecond = 1e9,
                                             .byteBurst = 1e9, .pageNavigations = 100 * kMessages});
    if (!adView) return;
    auto page = [&] { return pageOf(adView); };
    const double startCPU = mainThreadCPUSeconds();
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
    countMainThread(state, startCPU, kMessages * static_cast<int>(state.iterations()));
}

// ---- A page's steady stream of 4 kB "log" messages, 80 a second (just under
// an ad page's budget), for kStreamSeconds: the main thread's CPU it costs
// through an ad view to the SDK's log handler, against the same stream to a
// plain web view's delegate. The time of each is the main thread's CPU.

constexpr double kStreamSeconds = 10;
constexpr const char* kStreamPage =
    "<body><script>const text = 'x'.repeat(4096); let n = 0; const start = performance.now(); "
    "setInterval(() => { const due = Math.floor((performance.now() - start) * 80 / 1000); n = Math.max(n, due - 8); "
    "if (n < due) window.location.href = 'zmsg://ad/log?string=' + n++ + text; }, 4);</script></body>";

// Runs the main loop for the stream's time; the page's count of messages sent.
int runStream(benchmark::State& state, const std::shared_ptr<platform::UIKitWebView>& page) {
    const double startCPU = mainThreadCPUSeconds();
    const double startSystem = mainThreadCPUSeconds(true);
    const int before = std::atoi(page->stringByEvaluatingJavaScriptFromString("n").c_str());
    platform::RunLoop::main().runUntil([] { return false; }, kStreamSeconds);
    const int sent = std::atoi(page->stringByEvaluatingJavaScriptFromString("n").c_str()) - before;
    const double cpu = mainThreadCPUSeconds() - startCPU;
    state.SetIterationTime(cpu);
    state.counters["main_us_per_msg"] = cpu * 1e6 / std::max(1, sent);
    state.counters["messages"] = sent;
    state.counters["sys_us_per_msg"] = (mainThreadCPUSeconds(true) - startSystem) * 1e6 / std::max(1, sent);
    countMainLoop(state);
    return sent;
}

void BM_RawLogStream(benchmark::State& state) {
    if (!startEngine(state)) return;
    auto delegate = std::make_shared<bench::ZmsgCountingDelegate>();
    auto view = bench::loadPlainPage(state, kStreamPage, "http://bench.test/ad", delegate);
    if (!view) return;
    for (auto _ : state) runStream(state, view);
}

void BM_AdViewLogStream(benchmark::State& state) {
    if (!startEngine(state)) return;
    auto delegate = DVAAdViewDelegate::create();
    auto adView = loadAdPage(state, kStreamPage, "typeof text === 'string'", delegate, DVADefaultZMSGHandler::create());
    if (!adView) return;
    auto page = [&] { return pageOf(adView); };
    for (auto _ : state) {
        runStream(state, page());
        if (adView->pageBudget()->isStopped()) state.SkipWithError(adView->pageBudget()->stopReason().c_str());
    }
}

} // namespace

BENCHMARK(BM_RawLogStream)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_AdViewLogStream)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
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
        {"main-thread CPU of 80 4-kB log messages a second through an ad view, against the same to a plain web view",
         "BM_AdViewLogStream/iterations:2/manual_time", "BM_RawLogStream/iterations:2/manual_time"},
        {"1,000 zmsg messages from an ad page to a handler, against 1,000 raw zmsg messages",
         "BM_AdViewMessageToHandler/iterations:3/real_time", "BM_RawZmsgRoundTrip/iterations:3/real_time"},
    });
}

// Bytes through the app: a page of a UIKit-flavour web view fetches a 64 MiB
// body from a loopback server and reads it to its end, so every byte goes
// through the sub-resource path (network thread, loading system, the app's
// stream to the engine, the page's web process), against libcurl alone
// reading the same body from the same server in the same run. Each prints
// its MiB/s and what the transfer cost this process in CPU per MiB, all its
// threads and its main thread alone (the web processes and the server's not
// counted); the ratios of their times are printed at the end. A third line
// is the engine's own ceiling: the same page in a WebKit-flavour view, whose
// sub-resources the engine loads over plain http itself (its network
// process), with nothing of ours on the way.
// The page reads the body as a stream and counts it: a page that collects it
// whole (`arrayBuffer()`) copies it into ever larger buffers, which holds
// either path to about 16 MiB/s in the page's own process.
// Run under xvfb-run.
#include "bench/BenchSupport.h"
#include "bench/WebBenchSupport.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/web/WebKitWebView.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kBody = 64 * kMiB;

// The server runs in a process of its own, started before this one starts
// any thread, so that neither its CPU nor its speed is counted here: it
// answers every GET with a 64 MiB body, sent from one 64 KiB block of bytes
// that do not compress, as fast as the client takes it.
int serverPort = 0;
pid_t serverProcess = 0;

void serve(int fd, const std::string& block) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(kBody) + "\r\nConnection: close\r\n\r\n";
    if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
    for (std::size_t left = kBody; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        std::size_t sent = 0;
        while (sent < n) {
            const ssize_t out = send(fd, block.data() + sent, n - sent, MSG_NOSIGNAL);
            if (out <= 0) return;
            sent += static_cast<std::size_t>(out);
        }
        left -= n;
    }
}

void startServerProcess() {
    int listener = -1;
    serverPort = platform::testing::bindLoopbackSocket(listener, 16);
    serverProcess = fork();
    if (serverProcess != 0) {
        close(listener);
        return;
    }
    std::string block(64 * 1024, '\0');
    std::uint32_t seed = 2463534242u;
    for (auto& byte : block) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        byte = static_cast<char>(seed);
    }
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread([fd, &block] {
            serve(fd, block);
            close(fd);
        }).detach();
    }
}

std::string serverURL(const std::string& path) { return "http://127.0.0.1:" + std::to_string(serverPort) + path; }

// What a benchmark's transfers cost this process from its start: CPU
// seconds of every thread and of the main thread.
struct CPUSpent {
    double process = bench::CPUSeconds(RUSAGE_SELF);
    double mainThread = bench::CPUSeconds(RUSAGE_THREAD);
};

// Sets the counters the benchmarks print: MiB/s, and CPU milliseconds a MiB
// of this process and of its main thread.
void report(benchmark::State& state, const CPUSpent& before) {
    const double mebibytes = static_cast<double>(kBody * state.iterations()) / static_cast<double>(kMiB);
    state.SetBytesProcessed(static_cast<std::int64_t>(kBody * state.iterations()));
    state.counters["cpu_ms_per_MiB"] = (bench::CPUSeconds(RUSAGE_SELF) - before.process) * 1000.0 / mebibytes;
    state.counters["main_ms_per_MiB"] = (bench::CPUSeconds(RUSAGE_THREAD) - before.mainThread) * 1000.0 / mebibytes;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void* total) {
    *static_cast<std::size_t*>(total) += size * count;
    return size * count;
}

void BM_CurlAlone(benchmark::State& state) {
    CURL* easy = curl_easy_init();
    std::size_t received = 0;
    const std::string url = serverURL("/body");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1");
    const CPUSpent spent;
    for (auto _ : state) {
        received = 0;
        if (curl_easy_perform(easy) != CURLE_OK || received != kBody) state.SkipWithError("the body did not come whole");
    }
    report(state, spent);
    curl_easy_cleanup(easy);
}

// The page reads the body to its end, piece by piece, then says how much came.
constexpr const char* kFetchScript =
    "(function(url) { fetch(url).then(async r => { const reader = r.body.getReader(); let n = 0;"
    " for (;;) { const { done, value } = await reader.read(); if (done) return n; n += value.byteLength; } }).then("
    " n => { location.href = 'zmsg://done?' + n; },"
    " () => { location.href = 'zmsg://failed'; }); })('%s'); 'started'";

// Keeps the address of the page's last message.
class AnswerDelegate : public bench::ZmsgCountingDelegate {
public:
    std::string last;
    std::optional<bool> webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<platform::UIKitWebView>& view,
                                                                        const platform::URLRequest& request,
                                                                        platform::WebViewNavigationType type) override {
        if (request.URLString().rfind("zmsg:", 0) == 0) last = request.URLString();
        return ZmsgCountingDelegate::webViewShouldStartLoadWithRequestNavigationType(view, request, type);
    }
};

// Each round has the page fetch the body at a fresh address (which keeps the
// engine's cache out) through `evaluate`, and waits for the page's answer in
// `delegate` (its count of messages and the last one); then reports.
template <typename Delegate>
void fetchBodies(benchmark::State& state, const Delegate& delegate,
                 const std::function<void(const std::string&)>& evaluate) {
    int round = 0;
    const CPUSpent spent;
    for (auto _ : state) {
        std::string script = kFetchScript;
        script.replace(script.find("%s"), 2, "/body?round=" + std::to_string(++round));
        const int before = delegate.messages;
        evaluate(script);
        if (!platform::RunLoop::main().runUntil([&] { return delegate.messages > before; }, 120.0)) {
            state.SkipWithError("the body did not come within two minutes");
            break;
        }
        if (delegate.last != "zmsg://done?" + std::to_string(kBody)) {
            state.SkipWithError(("the page read otherwise: " + delegate.last).c_str());
            break;
        }
    }
    report(state, spent);
}

void BM_SubresourcePath(benchmark::State& state) {
    if (!bench::startEngine(state)) return;
    auto delegate = std::make_shared<AnswerDelegate>();
    const std::string page = serverURL("/page");
    auto view = bench::loadPlainPage(state, "<html><body>bench</body></html>", page.c_str(), delegate);
    if (!view) return;
    fetchBodies(state, *delegate, [&](const std::string& script) { view->stringByEvaluatingJavaScriptFromString(script); });
}

// Keeps the address of the page's last message in a WebKit-flavour view.
class EngineAnswerDelegate : public platform::NavigationDelegate {
public:
    int messages = 0;
    bool loaded = false;
    std::string last;
    bool webViewDecidePolicyForNavigationActionDecisionHandler(
        const std::shared_ptr<platform::WebKitWebView>&, const platform::NavigationAction& action,
        std::function<void(platform::NavigationActionPolicy)> decide) override {
        const bool message = action.request.URLString().rfind("zmsg:", 0) == 0;
        if (message) {
            last = action.request.URLString();
            ++messages;
        }
        decide(message ? platform::NavigationActionPolicy::Cancel : platform::NavigationActionPolicy::Allow);
        return true;
    }
    bool webViewDidFinishNavigation(const std::shared_ptr<platform::WebKitWebView>&, const platform::NavigationPtr&) override {
        loaded = true;
        return true;
    }
};

// The engine alone: the page's fetch goes over plain http through the
// engine's own network process (the WebKit flavour intercepts nothing).
void BM_EngineOwnHTTP(benchmark::State& state) {
    if (!bench::startEngine(state)) return;
    auto delegate = std::make_shared<EngineAnswerDelegate>();
    auto view = platform::WebKitWebView::create(platform::Rect(0, 0, 320, 50));
    if (!view) {
        state.SkipWithError("no view");
        return;
    }
    view->setNavigationDelegate(delegate);
    view->loadHTMLStringBaseURL("<html><body>bench</body></html>", platform::URL::create(serverURL("/page")));
    if (!platform::RunLoop::main().runUntil([&] { return delegate->loaded; }, 20.0)) {
        state.SkipWithError("the page did not load");
        return;
    }
    fetchBodies(state, *delegate, [&](const std::string& script) { view->evaluateJavaScriptCompletionHandler(script); });
}

BENCHMARK(BM_CurlAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SubresourcePath)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EngineOwnHTTP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    startServerProcess();
    // The names the library gives the benchmarks (their minimum time and real time in them).
    const auto name = [](const char* benchmark) { return std::string(benchmark) + "/min_time:2.000/real_time"; };
    const int result = bench::runWithRatios(
        argc, argv,
        {{"64 MiB through the sub-resource path vs libcurl alone", name("BM_SubresourcePath"), name("BM_CurlAlone")},
         {"64 MiB over the engine's own http vs libcurl alone", name("BM_EngineOwnHTTP"), name("BM_CurlAlone")},
         {"64 MiB through the sub-resource path vs the engine's own http", name("BM_SubresourcePath"),
          name("BM_EngineOwnHTTP")}});
    kill(serverProcess, SIGKILL);
    return result;
}

// Small sub-resource requests through the app: an ad view's page (the SDK's
// URL protocol registered, as in the app) fetches 1,000 small bodies, each at
// an address of its own, from an HTTPS server in another process, 20 at a
// time; against libcurl alone fetching the same 1,000 from the same server,
// reusing its connections (six to the host, as the network thread keeps). The
// time of each is the CPU this process spent on them, every thread of it (the
// page's web process and the server are not counted), so the ratio is the
// app's CPU per request against libcurl's. Each also prints its CPU per
// request and its requests a second. Run under xvfb-run.
#include "adserver/lib/AdServer.h"
#include "bench/BenchSupport.h"
#include "bench/WebBenchSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/TrustSettings.h"
#include "platform/web/UIKitWebView.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewDelegate.h"
#include "sdk/render/DVAURLProtocol.h"
#include "sdk/web/DVAUIKitWebView.h"
#include "sdk/web/DVAZMSGHandler.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kRequests = 1000;
constexpr int kAtOnce = 20;
// The loading system's connections to one host (NetworkThread), which the baseline keeps too.
constexpr int kConnections = 6;
constexpr const char* kSmallPath = "/mads/static/hostile/small.txt";

// The server runs in a process of its own, started before this one starts any
// thread, so that neither its CPU nor its pace is counted here.
std::string serverBase;
std::string serverCertificate;  // PEM
pid_t serverProcess = 0;

bool startServerProcess() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    serverProcess = fork();
    if (serverProcess == 0) {
        close(fds[0]);
        platform::Error error;
        auto server = adserver::AdServer::start({}, &error);
        const std::string line = server ? server->baseURL() + "\n" + server->certificatePath() + "\n" : "\n\n";
        if (write(fds[1], line.data(), line.size()) < 0) _exit(1);
        close(fds[1]);
        for (;;) pause();
    }
    close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    std::istringstream lines(text);
    std::string certificatePath;
    std::getline(lines, serverBase);
    std::getline(lines, certificatePath);
    std::ifstream pem(certificatePath);
    std::stringstream certificate;
    certificate << pem.rdbuf();
    serverCertificate = certificate.str();
    return !serverBase.empty() && !serverCertificate.empty();
}

// Sets the iteration's time to the CPU this process spent since `startCPU`,
// and the counters: CPU microseconds and requests a second.
void report(benchmark::State& state, double startCPU, std::chrono::steady_clock::time_point started) {
    const double cpu = bench::CPUSeconds(RUSAGE_SELF) - startCPU;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(cpu);
    state.counters["cpu_us_per_request"] = cpu * 1e6 / kRequests;
    state.counters["requests_per_s"] = kRequests / seconds;
}

// ---- Baseline: libcurl alone, six connections kept and reused.

std::size_t countBody(char*, std::size_t size, std::size_t count, void* total) {
    *static_cast<std::size_t*>(total) += size * count;
    return size * count;
}

void BM_CurlSmallRequests(benchmark::State& state) {
    CURLM* multi = curl_multi_init();
    curl_blob certificate{serverCertificate.data(), serverCertificate.size(), CURL_BLOB_COPY};
    std::vector<CURL*> handles;
    std::vector<std::size_t> received(kConnections);
    for (int i = 0; i < kConnections; ++i) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &certificate);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, countBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received[static_cast<std::size_t>(i)]);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &received[static_cast<std::size_t>(i)]);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1");
        handles.push_back(easy);
    }
    int round = 0;
    for (auto _ : state) {
        ++round;
        const double startCPU = bench::CPUSeconds(RUSAGE_SELF);
        const auto started = std::chrono::steady_clock::now();
        int next = 0, done = 0, failed = 0;
        const auto add = [&](CURL* easy) {
            const std::string url = serverBase + kSmallPath + "?round=" + std::to_string(round) + "&n=" + std::to_string(next++);
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_multi_add_handle(multi, easy);
        };
        for (CURL* easy : handles) add(easy);
        while (done < kRequests) {
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                CURL* easy = message->easy_handle;
                std::size_t* body = nullptr;
                curl_easy_getinfo(easy, CURLINFO_PRIVATE, &body);
                if (message->data.result != CURLE_OK || *body != adserver::kHostileSmallBodyBytes) ++failed;
                *body = 0;
                ++done;
                curl_multi_remove_handle(multi, easy);
                if (next < kRequests) add(easy);
            }
            if (done < kRequests) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
        report(state, startCPU, started);
        if (failed) state.SkipWithError((std::to_string(failed) + " requests failed").c_str());
    }
    for (CURL* easy : handles) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
}

// ---- Measured: the same requests from an ad view's page.

// The page keeps kAtOnce fetches under way until `count` have ended, then says how many failed.
constexpr const char* kPage =
    "<body><script>window.fetchAll = (round, count, atOnce) => { let next = 0, ended = 0, failed = 0;"
    " const one = () => { const n = next++; fetch('%s?round=' + round + '&n=' + n, {cache: 'no-store'})"
    ".then(r => r.text()).then(t => { if (t.length !== %d) failed++; }, () => { failed++; }).then(() => {"
    " if (++ended === count) location.href = 'zmsg://ad/benchDone?failed=' + failed; else if (next < count) one(); }); };"
    " for (let i = 0; i < atOnce; i++) one(); };</script></body>";

class DoneZMSGHandler : public DVAZMSGHandler {
public:
    int rounds = 0;
    std::string failed;
    const DVAZMSGActionTable* actionBlockDictionary() const override {
        static const DVAZMSGActionTable table{{"benchDone", action(&DoneZMSGHandler::adViewDidFinishRound)}};
        return &table;
    }
    void adViewDidFinishRound(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
        const platform::Value* count = parameters.find("failed");
        failed = count ? count->stringValue() : "?";
        ++rounds;
    }
    std::string className() const override { return "DoneZMSGHandler"; }
};

void BM_AdPageSmallRequests(benchmark::State& state) {
    if (!bench::startEngine(state)) return;
    DVARegisterURLProtocol();
    auto handler = std::make_shared<DoneZMSGHandler>();
    auto delegate = DVAAdViewDelegate::create();
    delegate->addZMSGHandler(handler);
    auto adView = DVAAdView::create({0, 0, 320, 50});
    adView->setDelegate(delegate);
    // Requests as fast as the app serves them: an allowance that holds them all.
    DVAAdPageLimits limits;
    limits.subresourceRequestsPerSecond = limits.subresourceRequestBurst = 1e9;
    adView->setPageLimits(limits);
    std::string html = kPage;
    html.replace(html.find("%s"), 2, kSmallPath);
    html.replace(html.find("%d"), 2, std::to_string(adserver::kHostileSmallBodyBytes));
    adView->loadHTMLStringBaseURL(html, platform::URL::create(serverBase + "/bench/page"));
    auto page = [&] { return std::static_pointer_cast<DVAUIKitWebView>(adView->webView())->platformWebView(); };
    if (!platform::RunLoop::main().runUntil(
            [&] { return !adView->isLoading() && page()->stringByEvaluatingJavaScriptFromString("typeof fetchAll") == "function"; },
            20.0)) {
        state.SkipWithError("the page did not load");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        const int rounds = handler->rounds;
        const double startCPU = bench::CPUSeconds(RUSAGE_SELF);
        const auto started = std::chrono::steady_clock::now();
        page()->stringByEvaluatingJavaScriptFromString("fetchAll(" + std::to_string(++round) + ", " +
                                                       std::to_string(kRequests) + ", " + std::to_string(kAtOnce) + ")");
        if (!platform::RunLoop::main().runUntil([&] { return handler->rounds > rounds; }, 120.0)) {
            state.SkipWithError("the page's requests did not end within two minutes");
            return;
        }
        report(state, startCPU, started);
        if (handler->failed != "0") state.SkipWithError(("requests failed: " + handler->failed).c_str());
        if (adView->pageBudget()->isStopped()) state.SkipWithError(adView->pageBudget()->stopReason().c_str());
    }
}

} // namespace

BENCHMARK(BM_CurlSmallRequests)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_AdPageSmallRequests)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly();

int main(int argc, char** argv) {
    if (!startServerProcess()) {
        std::fprintf(stderr, "request_bench: the server did not start\n");
        return 1;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    platform::TrustSettings::shared().addTrustedCertificatesPEM(serverCertificate);
    // A container of its own, so the run leaves no settings behind.
    if (!std::getenv("KESTRANE_CONTAINER")) {
        auto container = std::filesystem::temp_directory_path() / ("kestrane-request-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(container);
        setenv("KESTRANE_CONTAINER", container.c_str(), 1);
    }
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());  // flags given on the command line still win
    const int result = bench::runWithRatios(
        static_cast<int>(args.size()), args.data(),
        {{"the app's CPU per small sub-resource request of an ad page, against libcurl alone's",
          "BM_AdPageSmallRequests/iterations:1/repeats:5/manual_time_median",
          "BM_CurlSmallRequests/iterations:1/repeats:5/manual_time_median"}});
    kill(serverProcess, SIGKILL);
    return result;
}

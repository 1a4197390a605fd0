// Loopback HTTP through URLConnection against bare libcurl in the same run:
// 1,000 sequential small GETs (one reused curl_easy handle as the baseline)
// and 100 concurrent GETs (a bare curl multi with the same per-host limit of 6).
// Prints the ratios at the end.
#include "platform/dispatch/RunLoop.h"
#include "platform/net/URLConnection.h"
#include "platform/testing/LoopbackServer.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <condition_variable>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using platform::testing::LoopbackServer;
using platform::testing::Route;

namespace {

constexpr int kSequential = 1000;
constexpr int kConcurrent = 100;

LoopbackServer& server() {
    static LoopbackServer* instance = [] {
        auto* s = new LoopbackServer();
        s->route("/small", Route::text("small response body"));
        return s;
    }();
    return *instance;
}

class CountingDelegate : public URLConnectionDelegate {
public:
    int* remaining;
    std::size_t bytes = 0;
    explicit CountingDelegate(int* counter) : remaining(counter) {}
    void connectionDidReceiveData(const URLConnectionPtr&, const Data& data) override { bytes += data.size(); }
    void connectionDidFinishLoading(const URLConnectionPtr&) override { --*remaining; }
    void connectionDidFailWithError(const URLConnectionPtr&, const Error&) override { --*remaining; }
};

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

CURL* makeEasy(const std::string& url) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1");
    return easy;
}

void BM_URLConnectionSequential(benchmark::State& state) {
    URLRequest request = URLRequest::withURLString(server().url("/small"));
    for (auto _ : state) {
        for (int i = 0; i < kSequential; ++i) {
            int remaining = 1;
            auto delegate = std::make_shared<CountingDelegate>(&remaining);
            auto connection = URLConnection::create(request, delegate);
            RunLoop::main().runUntil([&] { return remaining == 0; }, 10);
        }
    }
}

void BM_CurlEasySequential(benchmark::State& state) {
    CURL* easy = makeEasy(server().url("/small"));
    for (auto _ : state)
        for (int i = 0; i < kSequential; ++i) curl_easy_perform(easy);
    curl_easy_cleanup(easy);
}

// The least any asynchronous client with a network thread pays: the same reused
// curl_easy handle, but performed on a worker thread that the main thread hands
// each GET to and that answers through the main run loop (two thread hops per
// GET, as URLConnection makes). URLConnection's own cost is its time above this.
void BM_CurlEasyOnWorkerSequential(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable wake;
    int requested = 0;  // GETs handed over; -1 stops the worker
    int answered = 0;   // main thread only
    std::thread worker([&] {
        CURL* easy = makeEasy(server().url("/small"));
        for (int done = 0;;) {
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return requested < 0 || requested > done; });
                if (requested < 0) break;
            }
            curl_easy_perform(easy);
            ++done;
            RunLoop::main().enqueueDispatchBlock([&answered] { ++answered; });
        }
        curl_easy_cleanup(easy);
    });
    for (auto _ : state) {
        for (int i = 0; i < kSequential; ++i) {
            int expected = answered + 1;
            {
                std::lock_guard lock(mutex);
                ++requested;
            }
            wake.notify_one();
            RunLoop::main().runUntil([&] { return answered == expected; }, 10);
        }
    }
    {
        std::lock_guard lock(mutex);
        requested = -1;
    }
    wake.notify_one();
    worker.join();
}

void BM_URLConnectionConcurrent(benchmark::State& state) {
    URLRequest request = URLRequest::withURLString(server().url("/small"));
    for (auto _ : state) {
        int remaining = kConcurrent;
        std::vector<URLConnectionPtr> connections;
        auto delegate = std::make_shared<CountingDelegate>(&remaining);
        for (int i = 0; i < kConcurrent; ++i) connections.push_back(URLConnection::create(request, delegate));
        RunLoop::main().runUntil([&] { return remaining == 0; }, 30);
    }
}

// The per-host limit is kept by adding a handle each time one finishes (as
// NetworkThread does): curl's own CURLMOPT_MAX_HOST_CONNECTIONS queue can
// leave its waiting handles without a wake-up until the poll times out.
void BM_CurlMultiConcurrent(benchmark::State& state) {
    constexpr int kPerHost = 6;
    std::string url = server().url("/small");
    CURLM* multi = curl_multi_init();
    for (auto _ : state) {
        std::vector<CURL*> handles;
        for (int i = 0; i < kConcurrent; ++i) handles.push_back(makeEasy(url));
        std::size_t added = 0;
        for (; added < kPerHost; ++added) curl_multi_add_handle(multi, handles[added]);
        int running = 1;
        while (running) {
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                curl_multi_remove_handle(multi, message->easy_handle);
                if (added < handles.size()) {
                    curl_multi_add_handle(multi, handles[added++]);
                    running = 1;
                }
            }
            if (running) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
        for (CURL* easy : handles) curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi);
}

// Each side runs in repetitions, interleaved at random with the other side's
// (see main), and the ratio compares medians: on a busy machine a burst of
// load then lands on both sides, or on one repetition, not on one side's mean.
BENCHMARK(BM_CurlEasySequential)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly();
BENCHMARK(BM_CurlEasyOnWorkerSequential)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly();
BENCHMARK(BM_URLConnectionSequential)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly();
BENCHMARK(BM_CurlMultiConcurrent)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(BM_URLConnectionConcurrent)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(9)->ReportAggregatesOnly();

// One GET each way before measuring, so that neither side pays the start of the
// server's thread pool or of the network thread.
void warmUp() {
    int remaining = 1;
    auto delegate = std::make_shared<CountingDelegate>(&remaining);
    auto connection = URLConnection::create(URLRequest::withURLString(server().url("/small")), delegate);
    RunLoop::main().runUntil([&] { return remaining == 0; }, 10);
    CURL* easy = makeEasy(server().url("/small"));
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
}

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    warmUp();
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());  // flags given on the command line still win
    int count = static_cast<int>(args.size());
    int result = bench::runWithRatios(count, args.data(), {
        {"1,000 sequential GETs", "BM_URLConnectionSequential/iterations:1/repeats:7_median",
         "BM_CurlEasySequential/iterations:1/repeats:7_median"},
        {"1,000 sequential GETs over bare curl on a worker thread", "BM_URLConnectionSequential/iterations:1/repeats:7_median",
         "BM_CurlEasyOnWorkerSequential/iterations:1/repeats:7_median"},
        {"100 concurrent GETs", "BM_URLConnectionConcurrent/iterations:4/repeats:9_median",
         "BM_CurlMultiConcurrent/iterations:4/repeats:9_median"},
    });
    server().stop();
    return result;
}

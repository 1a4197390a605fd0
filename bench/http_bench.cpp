// Loopback HTTP through URLConnection against bare libcurl in the same run:
// 1,000 sequential small GETs (one reused curl_easy handle as the baseline)
// and 100 concurrent GETs (a bare curl multi with the same per-host limit).
// Prints the ratios at the end.
#include "platform/dispatch/RunLoop.h"
#include "platform/net/URLConnection.h"
#include "platform/testing/LoopbackServer.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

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
    std::string url = server().url("/small");
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1");
    for (auto _ : state)
        for (int i = 0; i < kSequential; ++i) curl_easy_perform(easy);
    curl_easy_cleanup(easy);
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

void BM_CurlMultiConcurrent(benchmark::State& state) {
    std::string url = server().url("/small");
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
    for (auto _ : state) {
        std::vector<CURL*> handles;
        for (int i = 0; i < kConcurrent; ++i) {
            CURL* easy = curl_easy_init();
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
            curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1");
            curl_multi_add_handle(multi, easy);
            handles.push_back(easy);
        }
        int running = 1;
        while (running) {
            curl_multi_perform(multi, &running);
            if (running) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
        for (CURL* easy : handles) {
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
    }
    curl_multi_cleanup(multi);
}

BENCHMARK(BM_CurlEasySequential)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_URLConnectionSequential)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CurlMultiConcurrent)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_URLConnectionConcurrent)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int result = bench::runWithRatios(argc, argv, {
        {"1,000 sequential GETs", "BM_URLConnectionSequential/iterations:3", "BM_CurlEasySequential/iterations:3"},
        {"100 concurrent GETs", "BM_URLConnectionConcurrent/iterations:5", "BM_CurlMultiConcurrent/iterations:5"},
    });
    server().stop();
    return result;
}

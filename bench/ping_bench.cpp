// 1,000 https pings to the reference server's ping sink through DVAPinger
// against the same 1,000 GETs sent directly with the platform's asynchronous
// send, all started at once and waited for on the main run loop. The pinger's
// extra is its queue hops (caller → pinger queue → network → main → pinger
// queue → caller). Prints the ratio at the end; "failures" counts requests
// that did not get a 2xx answer (on a loaded machine a few loopback requests
// can fail in either variant).
#include "adserver/lib/AdServer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLConnection.h"
#include "sdk/net/DVAPinger.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int kPings = 1000;

adserver::AdServer& server() {
    static adserver::AdServer* instance = [] {
        platform::Error error;
        auto started = adserver::AdServer::start({}, &error);
        if (!started) {
            std::fprintf(stderr, "The reference server did not start: %s\n", error.description().c_str());
            std::exit(1);
        }
        setenv(platform::kTrustedCertificatesEnvironmentVariable, started->certificatePath().c_str(), 1);
        return started.release();
    }();
    return *instance;
}

std::string pingURL(int index) { return server().baseURL() + "/ping/bench?n=" + std::to_string(index); }

void BM_DirectGETs(benchmark::State& state) {
    for (auto _ : state) {
        int remaining = kPings, failures = 0;
        for (int index = 0; index < kPings; ++index) {
            platform::URLRequest request(platform::URL::create(pingURL(index)),
                                         platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData);
            platform::URLConnection::sendAsynchronousRequest(
                request, platform::OperationQueue::main(),
                [&](const platform::URLResponsePtr& response, const std::optional<platform::Data>&,
                    const std::optional<platform::Error>& error) {
                    auto http = std::dynamic_pointer_cast<const platform::HTTPURLResponse>(response);
                    if (error || !http || http->statusCode() / 100 != 2) ++failures;
                    --remaining;
                });
        }
        platform::RunLoop::main().runUntil([&] { return remaining == 0; }, 120);
        if (remaining != 0) state.SkipWithError("not every GET ended");
        state.counters["failures"] = failures;
    }
}

void BM_PingerPings(benchmark::State& state) {
    auto pinger = DVAPinger::sharedInstance();
    for (auto _ : state) {
        int remaining = kPings, failures = 0;
        for (int index = 0; index < kPings; ++index) {
            pinger->pingURLStringQueueCompletionBlock(pingURL(index), platform::DispatchQueue::main(),
                                                      [&](bool success) {
                                                          if (!success) ++failures;
                                                          --remaining;
                                                      });
        }
        platform::RunLoop::main().runUntil([&] { return remaining == 0; }, 120);
        if (remaining != 0) state.SkipWithError("not every ping ended");
        state.counters["failures"] = failures;
    }
}

BENCHMARK(BM_DirectGETs)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PingerPings)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    server();
    int result = bench::runWithRatios(argc, argv, {
        {"1,000 https pings", "BM_PingerPings/iterations:5", "BM_DirectGETs/iterations:5"},
    });
    server().stop();
    return result;
}

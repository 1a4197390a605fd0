// Cost of an async hop to a serial queue and back to the main queue, against
// a plain std::thread + condition-variable hand-off doing the same round trip.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace platform;

static void BM_DispatchRoundTrip(benchmark::State& state) {
    auto queue = DispatchQueue::createSerial("com.kestrane.bench.hop");
    for (auto _ : state) {
        bool back = false;
        queue->async([&] { DispatchQueue::main()->async([&] { back = true; }); });
        RunLoop::main().runUntil([&] { return back; }, 10.0);
    }
}
BENCHMARK(BM_DispatchRoundTrip);

static void BM_ThreadConditionRoundTrip(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable toWorker, toMain;
    int request = 0, reply = 0;
    bool quit = false;
    std::thread worker([&] {
        std::unique_lock lock(mutex);
        int seen = 0;
        while (true) {
            toWorker.wait(lock, [&] { return quit || request != seen; });
            if (quit) return;
            seen = request;
            reply = seen;
            toMain.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        ++request;
        toWorker.notify_one();
        toMain.wait(lock, [&] { return reply == request; });
    }
    {
        std::lock_guard lock(mutex);
        quit = true;
    }
    toWorker.notify_one();
    worker.join();
}
BENCHMARK(BM_ThreadConditionRoundTrip);

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv, {
        {"dispatch round trip", "BM_DispatchRoundTrip", "BM_ThreadConditionRoundTrip"},
    });
}

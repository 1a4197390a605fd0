// Cost of an async hop to a serial queue and back to the main queue, against
// a plain std::thread + condition-variable hand-off doing the same round trip.
// And the cost of one pass of the main run loop (running one main-queue
// block) while 10,000 timers wait for a later date and 10,000 perform-blocks
// wait for another mode, against the same pass with nothing waiting: the
// ratios stay near 1 when a pass costs what it runs, not what waits.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Timer.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

namespace {

constexpr int kWaiting = 10000;

// Timers due an hour from now, and blocks for the tracking mode (a pass in
// the default mode serves neither); all gone when it goes out of scope.
class Waiting {
public:
    Waiting(int timers, int blocks) {
        for (int i = 0; i < timers; ++i) {
            auto timer = Timer::create(Seconds(3600.0 + i), false, [](const std::shared_ptr<Timer>&) {});
            RunLoop::main().addTimer(timer);
            timers_.push_back(std::move(timer));
        }
        for (int i = 0; i < blocks; ++i) RunLoop::main().performBlock([] {}, {kTrackingRunLoopMode});
    }
    ~Waiting() {
        for (auto& timer : timers_) timer->invalidate();
        RunLoop::main().runOnce(kTrackingRunLoopMode);  // the waiting blocks run
    }

private:
    std::vector<std::shared_ptr<Timer>> timers_;
};

// One pass of the main loop in the default mode running one main-queue block.
void passes(benchmark::State& state, int timers, int blocks) {
    Waiting waiting(timers, blocks);
    int ran = 0;
    for (auto _ : state) {
        DispatchQueue::main()->async([&] { ++ran; });
        RunLoop::main().runOnce(kDefaultRunLoopMode, 0);
    }
    if (ran != static_cast<int>(state.iterations())) state.SkipWithError("a pass did not run its block");
}

} // namespace

static void BM_PassNothingWaiting(benchmark::State& state) { passes(state, 0, 0); }
BENCHMARK(BM_PassNothingWaiting);
static void BM_PassTimersWaiting(benchmark::State& state) { passes(state, kWaiting, 0); }
BENCHMARK(BM_PassTimersWaiting);
static void BM_PassBlocksWaiting(benchmark::State& state) { passes(state, 0, kWaiting); }
BENCHMARK(BM_PassBlocksWaiting);
static void BM_PassTimersAndBlocksWaiting(benchmark::State& state) { passes(state, kWaiting, kWaiting); }
BENCHMARK(BM_PassTimersAndBlocksWaiting);

int main(int argc, char** argv) {
    // The main loop pumps the GLib main context, as in the app.
    RunLoop::main().attachGLibMainContext();
    return bench::runWithRatios(argc, argv, {
        {"dispatch round trip", "BM_DispatchRoundTrip", "BM_ThreadConditionRoundTrip"},
        {"main-loop pass with 10,000 timers waiting", "BM_PassTimersWaiting", "BM_PassNothingWaiting"},
        {"main-loop pass with 10,000 blocks waiting for another mode", "BM_PassBlocksWaiting", "BM_PassNothingWaiting"},
        {"main-loop pass with 10,000 timers and 10,000 blocks waiting", "BM_PassTimersAndBlocksWaiting",
         "BM_PassNothingWaiting"},
    });
}

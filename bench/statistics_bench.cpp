// The cost of a statistic-dictionary change, measured against a plain
// mutex-guarded counter: each change is queued on the dictionary's serial
// queue and the batch is drained by one synchronous read, with a delegate
// that is told once per burst.
#include "BenchSupport.h"

#include "sdk/foundation/DVAStatisticDictionary.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr int kBatch = 1000;

class CountingDelegate : public DVAStatisticDictionaryDelegate {
public:
    std::shared_ptr<platform::DispatchQueue> notificationQueue() override { return queue; }
    void didUpdateStatisticDictionary(const std::shared_ptr<DVAStatisticDictionary>&) override { calls++; }
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::createSerial("bench.delegate");
    std::atomic<long> calls{0};
};

void BM_MutexCounter(benchmark::State& state) {
    std::mutex mutex;
    std::map<std::string, long> counters;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            std::lock_guard lock(mutex);
            counters["clicks"]++;
        }
        std::lock_guard lock(mutex);
        benchmark::DoNotOptimize(counters["clicks"]);
    }
}
BENCHMARK(BM_MutexCounter);

void BM_StatisticDictionaryIncrement(benchmark::State& state) {
    auto delegate = std::make_shared<CountingDelegate>();
    auto statistics = DVAStatisticDictionary::createWithDelegate(delegate);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) statistics->incrementNumberForKeyShouldNotifyDelegate("clicks", true);
        benchmark::DoNotOptimize(statistics->objectForKeyedSubscript("clicks"));
    }
    statistics->didFinishModifying();
    state.counters["notifications_per_batch"] =
        static_cast<double>(delegate->calls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StatisticDictionaryIncrement);

} // namespace

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv, {{"statistic dictionary increment vs mutex counter (per 1000)",
                                              "BM_StatisticDictionaryIncrement", "BM_MutexCounter"}});
}

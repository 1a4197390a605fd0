// In-app purchase reporting: a product look-up that the cache answers (a
// synchronous hop onto its serial queue) against a map behind a mutex, and
// the expansion of one conversion URL (fifteen escaped parameters) against a
// straightforward find-and-replace of the same placeholders; the ratios are
// printed after the report.
#include "platform/services/Product.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/formats/DVAInAppPurchaseTransactionReporter.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/render/DVAInAppPurchaseProductCache.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <map>
#include <mutex>
#include <string>

namespace {

const char* kFormat = "https://ads.example.com/ad/conversion/" /* followed by the query */;

// Each key is the bare placeholder name, without the @ signs that BM_NaiveExpansion puts around
// it, so a renamed key would no longer match the format. The sku holds a space and an ampersand;
// unescaped, the ampersand would end that parameter early.
platform::Dictionary parameters() {
    return {{"appversion", "1.0"},          {"bundleid", "org.kestrane.app"},
            {"osversion", "9.3.0"},         {"rdid", "EE9519F0-2A26-44EF-8076-F941440B0251"},
            {"lat", "0"},                   {"sdkversion", "zoro-sdk-i-v7.17.0"},
            {"iapsource", "auto"},          {"sku", "gems & more"},
            {"transactionid", "992FA09D-5416-4C25-B30D-ED7BB0681B80"},
            {"quantity", "2"},              {"timestamp", "1797155342.206840"},
            {"price", "0.99"},              {"currencycode", "USD"}};
}

void BM_CacheLookUp(benchmark::State& state) {
    auto cache = DVAInAppPurchaseProductCache::sharedInstance();
    // Fill the cache the way the store does: one answered request.
    bool answered = false;
    // The catalog has to hold "gems" before the request goes out, since the request is what puts
    // the product in the cache.
    platform::ProductsRequest::setCatalog({platform::Product::create("gems", platform::Decimal::fromString("0.99"))});
    cache->requestProductsWithProductIdentifiersQueueCompletionHandler(
        {"gems"}, platform::DispatchQueue::main(), [&](auto, auto, auto) { answered = true; });
    // The completion handler is queued on the main queue, so this thread must run that queue for
    // the flag to change. The wait is outside the timed loop.
    platform::testing::runMainUntil([&] { return answered; }, 30);
    for (auto _ : state) benchmark::DoNotOptimize(cache->cachedProductForProductID("gems"));
}

void BM_MutexMapLookUp(benchmark::State& state) {
    std::mutex mutex;
    std::map<std::string, platform::ProductPtr> map{
        {"gems", platform::Product::create("gems", platform::Decimal::fromString("0.99"))}};
    for (auto _ : state) {
        // Taken inside the loop, so each look-up pays for one lock and unlock. No other thread
        // uses this mutex, so the cost is the uncontended one.
        std::lock_guard lock(mutex);
        // The iterator is dereferenced without an end check, which holds only while the map
        // contains "gems".
        benchmark::DoNotOptimize(map.find("gems")->second);
    }
}

void BM_ConversionURLExpansion(benchmark::State& state) {
    const std::string format = std::string(kFormat) + kDVAConversionQuery;
    const platform::Dictionary values = parameters();
    for (auto _ : state)
        benchmark::DoNotOptimize(DVAInAppPurchaseTransactionReporter::expandedReportURLString(format, values));
}

void BM_NaiveExpansion(benchmark::State& state) {
    const std::string format = std::string(kFormat) + kDVAConversionQuery;
    const platform::Dictionary values = parameters();
    for (auto _ : state) {
        // Replacing consumes the placeholders, so every iteration needs a fresh copy of the
        // format, and that copy is part of the measured time.
        std::string text = format;
        for (const auto& [key, value] : values) {
            const std::string placeholder = "@" + key + "@";
            const std::string escaped = dva_stringByEscapingAsURLParameter(value.stringValue());
            // The search resumes at the start of the inserted text, not after it. It ends because
            // no escaped value contains its own placeholder: "@quantity@" becomes "2", and the
            // next search moves on.
            for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
                text.replace(at, placeholder.size(), escaped);
        }
        benchmark::DoNotOptimize(text);
    }
}

BENCHMARK(BM_CacheLookUp);
BENCHMARK(BM_MutexMapLookUp);
BENCHMARK(BM_ConversionURLExpansion);
BENCHMARK(BM_NaiveExpansion);

} // namespace

int main(int argc, char** argv) {
    // The second and third strings must equal the registered benchmark names, which BENCHMARK
    // takes from the function names; rename both together.
    return bench::runWithRatios(argc, argv,
                                {{"cached product look-up vs. a map behind a mutex", "BM_CacheLookUp", "BM_MutexMapLookUp"},
                                 {"conversion URL vs. plain find-and-replace", "BM_ConversionURLExpansion",
                                  "BM_NaiveExpansion"}});
}

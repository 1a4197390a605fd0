// A banner slot's load against the reference servers, from loadRequest to
// state 5 (the fetched HTML handed to the ad view), against the same work
// done directly in the same run: an ad-URL job through the SDK core
// controller, the fetch of the answered URL with an ad fetcher, and the HTML
// handed to an ad view. 50 loads one after the other per iteration. Run
// under xvfb-run.
#include "adserver/lib/AdServer.h"
#include "bench/BenchSupport.h"
#include "bench/WebBenchSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/JSON.h"
#include "platform/net/TrustSettings.h"
#include "platform/web/WebEngine.h"
#include "sdk/ad/DVAAdFetcher.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/request/DVASlot.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"
#include "sdk/values/DVAAdType.h"

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

constexpr int kLoads = 50;
// Bound on the wait for one load; a bound, not a measurement.
constexpr double kLoadLimitSeconds = 60.0;
constexpr const char* kAdUnit = "unit/bench";

// The web engine and the reference servers, the SDK pointed at them; once per process.
adserver::AdServer* environment(benchmark::State& state) {
    static std::unique_ptr<adserver::AdServer> server = [] {
        auto started = bench::startReferenceServers(R"({"page": {"message_interval_ms": 0}})");
        if (started) DVADevice::sharedInstance()->cacheStaticParameters();
        return started;
    }();
    if (!server) state.SkipWithError("no web engine or reference server (run under xvfb-run)");
    return server.get();
}

// ---- Measured: the slot.

class BenchOwner : public DVASlotDelegate, public DVASlotAdLoadDelegate {
public:
    std::optional<bool> slotShouldPreemptInProgressRequest(const DVASlotPtr&) override { return true; }
    bool slotDidFailToLoadAdContentWithError(const DVASlotPtr&, const platform::Error&) override {
        ++failures;
        return true;
    }
    int failures = 0;
};

void BM_SlotLoadToRendering(benchmark::State& state) {
    if (!environment(state)) return;
    auto owner = std::make_shared<BenchOwner>();
    auto slot = DVASlot::create({0, 0, 320, 50});
    slot->setAdUnitID(kAdUnit);
    slot->setAdType(DVAAdType::bannerAdTypeForSize(kDVAAdSizeBanner));
    slot->setSlotDelegate(owner);
    slot->setAdLoadDelegate(owner);
    for (auto _ : state) {
        for (int i = 0; i < kLoads; ++i) {
            slot->loadRequest(nullptr);
            if (!platform::RunLoop::main().runUntil(
                    [&] { return slot->state() == DVASlotState::Rendering || owner->failures > 0; }, kLoadLimitSeconds) ||
                owner->failures > 0) {
                state.SkipWithError("a load did not reach state 5");
                return;
            }
        }
    }
    slot->cancelPendingAndFutureActions();
}

// ---- Baseline: the same page job, fetch and hand-over, done directly.

class DirectLoad : public platform::Object, public DVASDKCoreControllerDelegate, public DVAAdFetcherDelegate {
public:
    explicit DirectLoad(std::shared_ptr<DVAAdView> adView) : adView_(std::move(adView)) {}

    std::shared_ptr<DVACSITimeRecorder> adLoadActionTimeRecorder() override { return recorder_; }
    std::optional<platform::Dictionary> requestParameters() override {
        return platform::Dictionary{{"slotname", kAdUnit}, {"request_id", requestID_}, {"sz", "320x50"}};
    }
    DVARequestedAdType requestedAdType() override { return DVARequestedAdType::Banner; }
    void setRequestID(const std::string& requestID) override { requestID_ = requestID; }
    void loadAdURLWithParameters(const platform::Dictionary& parameters) override {
        auto ad = DVAAd::create();
        ad->setAdURL(platform::URL::create(parameters.get("url").stringValue()));
        fetcher_ = DVAAdFetcher::create();
        auto self = std::static_pointer_cast<DirectLoad>(shared_from_this());
        if (!fetcher_->fetchRemainingContentForAdHeadersDelegateError(ad, std::nullopt, self, nullptr)) failed = true;
    }
    void loadAdHeaders(const std::shared_ptr<DVAAd>&, const std::optional<platform::Dictionary>&) override { failed = true; }
    void invalidJavaScriptRequest() override { failed = true; }
    void failedJavaScriptFile() override { failed = true; }
    void adFetcherDidFetchAd(const std::shared_ptr<DVAAdFetcher>&, const std::shared_ptr<DVAAd>& ad) override {
        adView_->loadHTMLStringBaseURL(ad->adHTML(), ad->adBaseURL());
        done = true;
    }
    void adFetcherDidFailToFetchAdWithErrorResponseCode(const std::shared_ptr<DVAAdFetcher>&, const std::shared_ptr<DVAAd>&,
                                                        const DVARequestError&, std::int64_t) override {
        failed = true;
    }

    bool done = false;
    bool failed = false;

private:
    std::shared_ptr<DVAAdView> adView_;
    std::shared_ptr<DVACSITimeRecorder> recorder_ = DVACSITimeRecorder::createWithAction("load_ad_ios");
    std::shared_ptr<DVAAdFetcher> fetcher_;
    std::string requestID_;
};

// `count` direct loads one after the other; false when one does not finish.
bool directLoads(int count, const std::shared_ptr<DVAAdView>& adView) {
    auto controller = DVASDKCoreController::sharedInstance();
    for (int i = 0; i < count; ++i) {
        auto load = std::make_shared<DirectLoad>(adView);
        controller->buildAdURL(load);
        if (!platform::RunLoop::main().runUntil([&] { return load->done || load->failed; }, kLoadLimitSeconds) ||
            load->failed)
            return false;
    }
    return true;
}

void BM_PageJobFetchAndHandOver(benchmark::State& state) {
    if (!environment(state)) return;
    auto adView = DVAAdView::create({0, 0, 320, 50});
    for (auto _ : state) {
        if (!directLoads(kLoads, adView)) {
            state.SkipWithError("a direct load did not finish");
            return;
        }
    }
}

// Loads the SDK core page (and warms the connections) before either side is measured.
void BM_WarmUp(benchmark::State& state) {
    if (!environment(state)) return;
    auto adView = DVAAdView::create({0, 0, 320, 50});
    for (auto _ : state) {
        if (!directLoads(5, adView)) state.SkipWithError("the warm-up load did not finish");
    }
}

} // namespace

BENCHMARK(BM_WarmUp)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageJobFetchAndHandOver)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SlotLoadToRendering)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv,
                                {{"slot load to state 5 / page job + fetch + hand-over", "BM_SlotLoadToRendering/iterations:2/real_time",
                                  "BM_PageJobFetchAndHandOver/iterations:2/real_time"}});
}

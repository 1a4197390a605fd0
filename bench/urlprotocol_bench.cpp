// Cost of the SDK's URL protocol on an ad page: an ad view loads a page with
// 100 sub-resources from the reference server, each taken over by the
// protocol (recorded for safe browsing and sent on), against the same page
// with the protocol not registered. Run under xvfb-run.
#include "adserver/lib/AdServer.h"
#include "bench/BenchSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/TrustSettings.h"
#include "platform/net/URLProtocol.h"
#include "platform/web/WebEngine.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/net/DVASafeBrowsingReporter.h"
#include "sdk/render/DVAAdURLStash.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAURLProtocol.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kSubresources = 100;

adserver::AdServer* server() {
    static std::unique_ptr<adserver::AdServer> instance = [] {
        platform::Error error;
        auto started = adserver::AdServer::start({}, &error);
        if (started) platform::TrustSettings::shared().addTrustedCertificatesPEM(started->certificatePEM());
        return started;
    }();
    return instance.get();
}

// Loads the page in a fresh ad view and waits until the page and its
// sub-resources have loaded. Distinct URLs each time keep the engine's cache out.
bool loadPage(int round) {
    const std::string base = server()->baseURL();
    std::string html = "<!DOCTYPE html><html><body>";
    for (int i = 0; i < kSubresources; ++i)
        html += "<img src=\"" + base + "/sink/r" + std::to_string(round) + "-" + std::to_string(i) + ".png\">";
    html += "</body></html>";
    auto ad = DVAAd::create();
    const std::string page = base + "/mads/zma?round=" + std::to_string(round);
    ad->setAdURL(platform::URL::create(page));
    ad->setAdBaseURL(platform::URL::create(page));
    ad->setAdHTML(html);
    // The report URL is plain http, so no report is sent: only the loading is measured.
    ad->setSafeBrowsingReporter(DVASafeBrowsingReporter::createWithDictionary(
        {{"click_string", "bench"}, {"report_url", server()->httpBaseURL() + "/safebrowsing"},
         {"non_malicious_reporting_enabled", true}}));
    auto adView = DVAAdView::create(platform::Rect(0, 0, 320, 50));
    adView->setAd(ad);
    return platform::RunLoop::main().runUntil([&] { return adView->hasLoadedAtLeastOnce(); }, 30.0);
}

void run(benchmark::State& state, bool intercept) {
    platform::Error error;
    if (!platform::WebEngine::shared().start(&error) || !server()) {
        state.SkipWithError(error.localizedDescription().c_str());
        return;
    }
    platform::UserDefaults::standard()->setObjectForKey(std::string("1"), kDVASafeBrowsingResponseKey);
    if (intercept)
        platform::URLProtocol::registerClass<DVAURLProtocol>();
    else
        platform::URLProtocol::unregisterClass<DVAURLProtocol>();
    static int round = 0;
    loadPage(++round);  // the web process starts
    for (auto _ : state)
        if (!loadPage(++round)) state.SkipWithError("the page did not load");
}

void BM_PageThroughTheSDKProtocol(benchmark::State& state) { run(state, true); }
void BM_PageWithInterceptionOff(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_PageWithInterceptionOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageThroughTheSDKProtocol)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv,
                                {{"100 sub-resources through the SDK's URL protocol vs interception off",
                                  "BM_PageThroughTheSDKProtocol", "BM_PageWithInterceptionOff"}});
}

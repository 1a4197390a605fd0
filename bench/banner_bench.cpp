// A banner view's load against the reference servers, from loadRequest to
// adViewDidReceiveAd, against its floor measured raw in the same run: the SDK
// core page's ad-URL round trip, a plain HTTPS fetch of the answered URL and
// the fetched HTML loaded into a plain web view. 20 loads one after the other
// per iteration. Then the memory (this process and the engine's processes it
// started) that each of 10 further banners adds, each showing its ad, against
// 10 plain web views loaded with the same creative: proportional (PSS, what
// the process tree costs when its processes share pages) and resident.
// Run under xvfb-run.
#include "adserver/lib/AdServer.h"
#include "bench/BenchSupport.h"
#include "bench/WebBenchSupport.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/JSON.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/TrustSettings.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/web/WebEngine.h"
#include "platform/web/WebKitWebView.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/formats/DVABannerView.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

constexpr int kLoads = 20;
constexpr int kExtraViews = 10;
// Bound on the wait for one load; a bound, not a measurement.
constexpr double kLoadLimitSeconds = 60.0;
constexpr const char* kAdUnit = "unit/bench";

adserver::AdServer* environment() {
    // The slot's own refresh stays out of the way of the loop.
    static std::unique_ptr<adserver::AdServer> server = [] {
        auto started =
            bench::startReferenceServers(R"({"page": {"message_interval_ms": 0}, "ad": {"refresh_rate": 0}})");
        if (started) DVADevice::sharedInstance()->cacheStaticParameters();
        return started;
    }();
    return server.get();
}

std::shared_ptr<platform::Window> window() {
    static auto made = [] {
        auto window = platform::Window::create();
        window->setRootViewController(std::make_shared<platform::ViewController>());
        window->makeKeyAndVisible();
        return window;
    }();
    return made;
}

// ---- Measured: the banner view.

class CountingDelegate : public DVABannerViewDelegate {
public:
    bool adViewDidReceiveAd(const std::shared_ptr<DVABannerView>&) override {
        ++received;
        return true;
    }
    bool adViewDidFailToReceiveAdWithError(const std::shared_ptr<DVABannerView>&, const platform::Error&) override {
        ++failed;
        return true;
    }
    int received = 0;
    int failed = 0;
};

struct Banner {
    std::shared_ptr<DVABannerView> view;
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
};

Banner makeBanner(double y) {
    Banner banner;
    banner.view = DVABannerView::createWithAdSizeOrigin(kDVAAdSizeBanner, {0, y});
    banner.view->setAdUnitID(std::string(kAdUnit));
    banner.view->setRootViewController(window()->rootViewController());
    banner.view->setDelegate(banner.delegate);
    window()->addSubview(banner.view);
    return banner;
}

// One load of the banner; false when it failed or did not end.
bool loadOnce(const Banner& banner) {
    const int before = banner.delegate->received;
    banner.view->loadRequest(nullptr);
    return platform::RunLoop::main().runUntil(
               [&] { return banner.delegate->received > before || banner.delegate->failed > 0; }, kLoadLimitSeconds) &&
           banner.delegate->failed == 0;
}

void BM_BannerLoadToReceivedAd(benchmark::State& state) {
    if (!environment()) return state.SkipWithError("no web engine or reference server (run under xvfb-run)");
    Banner banner = makeBanner(0);
    for (auto _ : state) {
        for (int i = 0; i < kLoads; ++i) {
            if (!loadOnce(banner)) return state.SkipWithError("a banner load did not reach adViewDidReceiveAd");
        }
    }
    banner.view->removeFromSuperview();
}

// ---- Floor: the page's round trip, a plain fetch and a plain web view.

class PageJob : public DVASDKCoreControllerDelegate {
public:
    std::shared_ptr<DVACSITimeRecorder> adLoadActionTimeRecorder() override { return recorder_; }
    std::optional<platform::Dictionary> requestParameters() override {
        return platform::Dictionary{{"slotname", kAdUnit}, {"request_id", requestID_}, {"sz", "320x50"}};
    }
    DVARequestedAdType requestedAdType() override { return DVARequestedAdType::Banner; }
    void setRequestID(const std::string& requestID) override { requestID_ = requestID; }
    void loadAdURLWithParameters(const platform::Dictionary& parameters) override {
        url = parameters.get("url").stringValue();
        answered = true;
    }
    void loadAdHeaders(const std::shared_ptr<DVAAd>&, const std::optional<platform::Dictionary>&) override { answered = true; }
    void invalidJavaScriptRequest() override { answered = true; }
    void failedJavaScriptFile() override { answered = true; }

    bool answered = false;
    std::string url;

private:
    std::shared_ptr<DVACSITimeRecorder> recorder_ = DVACSITimeRecorder::createWithAction("load_ad_ios");
    std::string requestID_;
};

class FinishDelegate : public platform::NavigationDelegate {
public:
    bool webViewDidFinishNavigation(const std::shared_ptr<platform::WebKitWebView>&, const platform::NavigationPtr&) override {
        ++finished;
        return true;
    }
    bool webViewDidFailNavigationWithError(const std::shared_ptr<platform::WebKitWebView>&, const platform::NavigationPtr&,
                                           const platform::Error&) override {
        ++failed;
        return true;
    }
    int finished = 0;
    int failed = 0;
};

// The creative at `url` by a plain HTTPS fetch; nullopt when it failed.
std::optional<std::string> fetch(const std::string& url) {
    bool done = false;
    std::optional<std::string> body;
    platform::URLConnection::sendAsynchronousRequest(
        platform::URLRequest::withURLString(url), platform::OperationQueue::main(),
        [&](const platform::URLResponsePtr&, const std::optional<platform::Data>& data, const std::optional<platform::Error>& error) {
            if (data && !error) body = std::string(data->begin(), data->end());
            done = true;
        });
    if (!platform::RunLoop::main().runUntil([&] { return done; }, kLoadLimitSeconds)) return std::nullopt;
    return body;
}

// Loads HTML into the view and waits for its finish; false when it failed or did not end.
bool show(const std::shared_ptr<platform::WebKitWebView>& view, const std::shared_ptr<FinishDelegate>& delegate,
          const std::string& html, const std::string& baseURL) {
    const int before = delegate->finished;
    view->loadHTMLStringBaseURL(html, platform::URL::create(baseURL));
    return platform::RunLoop::main().runUntil([&] { return delegate->finished > before || delegate->failed > 0; },
                                              kLoadLimitSeconds) &&
           delegate->failed == 0;
}

bool floorLoad(const std::shared_ptr<platform::WebKitWebView>& view, const std::shared_ptr<FinishDelegate>& delegate) {
    auto job = std::make_shared<PageJob>();
    DVASDKCoreController::sharedInstance()->buildAdURL(job);
    if (!platform::RunLoop::main().runUntil([&] { return job->answered; }, kLoadLimitSeconds) || job->url.empty())
        return false;
    auto html = fetch(job->url);
    return html && show(view, delegate, *html, job->url);
}

std::shared_ptr<platform::WebKitWebView> plainView(const std::shared_ptr<FinishDelegate>& delegate, double y) {
    auto view = platform::WebKitWebView::create(platform::Rect(0, y, 320, 50));
    if (!view) return nullptr;
    view->setNavigationDelegate(delegate);
    window()->addSubview(view);
    return view;
}

void BM_PageRoundTripFetchAndPlainWebView(benchmark::State& state) {
    if (!environment()) return state.SkipWithError("no web engine or reference server (run under xvfb-run)");
    auto delegate = std::make_shared<FinishDelegate>();
    auto view = plainView(delegate, 60);
    if (!view) return state.SkipWithError("no web view");
    for (auto _ : state) {
        for (int i = 0; i < kLoads; ++i) {
            if (!floorLoad(view, delegate)) return state.SkipWithError("a floor load did not finish");
        }
    }
    view->removeFromSuperview();
}

// Loads the SDK core page and warms the connections and both kinds of view before anything is measured.
void BM_WarmUp(benchmark::State& state) {
    if (!environment()) return state.SkipWithError("no web engine or reference server (run under xvfb-run)");
    for (auto _ : state) {
        Banner banner = makeBanner(0);
        auto delegate = std::make_shared<FinishDelegate>();
        auto view = plainView(delegate, 60);
        for (int i = 0; i < 3; ++i) {
            if (!loadOnce(banner) || !view || !floorLoad(view, delegate)) state.SkipWithError("the warm-up did not finish");
        }
        banner.view->removeFromSuperview();
        if (view) view->removeFromSuperview();
    }
}

// ---- Memory.

// Memory of this process and every process it started (the engine's web and
// network processes): resident bytes, and proportional bytes (PSS: a page
// shared by n processes counts 1/n in each, so the sum is what the tree costs).
struct TreeMemory {
    std::size_t resident = 0;
    std::size_t proportional = 0;
    int processes = 0;
};

// The kilobytes after `key` in a /proc file of `pid`, 0 when absent.
std::size_t kilobytesIn(int pid, const char* file, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) != 0) continue;
        return std::strtoull(line.c_str() + key.size(), nullptr, 10);
    }
    return 0;
}

TreeMemory processTreeMemory() {
    std::map<int, int> parents;
    DIR* proc = opendir("/proc");
    if (!proc) return {};
    while (dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream status("/proc/" + std::string(entry->d_name) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("PPid:", 0) == 0) parents[pid] = std::atoi(line.c_str() + 5);
    }
    closedir(proc);
    std::set<int> tree{static_cast<int>(getpid())};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents)
            if (tree.count(parent) && tree.insert(pid).second) grew = true;
    }
    TreeMemory memory;
    for (int pid : tree) {
        memory.resident += kilobytesIn(pid, "status", "VmRSS:") * 1024;
        memory.proportional += kilobytesIn(pid, "smaps_rollup", "Pss:") * 1024;
        ++memory.processes;
    }
    return memory;
}

// Lets the engine settle so that both measurements see finished work.
void settle() { platform::RunLoop::main().runUntil([] { return false; }, 1.0); }

void reportMemory() {
    if (!environment()) return;
    // The creative the banners show, fetched once for the plain views.
    auto job = std::make_shared<PageJob>();
    DVASDKCoreController::sharedInstance()->buildAdURL(job);
    platform::RunLoop::main().runUntil([&] { return job->answered; }, kLoadLimitSeconds);
    auto html = job->url.empty() ? std::nullopt : fetch(job->url);
    if (!html) {
        std::printf("memory: the creative could not be fetched\n");
        return;
    }

    settle();
    const TreeMemory beforeViews = processTreeMemory();
    std::vector<std::shared_ptr<platform::WebKitWebView>> views;
    auto delegate = std::make_shared<FinishDelegate>();
    for (int i = 0; i < kExtraViews; ++i) {
        auto view = plainView(delegate, 100 + i);
        if (!view || !show(view, delegate, *html, job->url)) {
            std::printf("memory: a plain web view did not load\n");
            return;
        }
        views.push_back(view);
    }
    settle();
    const TreeMemory afterViews = processTreeMemory();

    std::vector<Banner> banners;
    for (int i = 0; i < kExtraViews; ++i) {
        banners.push_back(makeBanner(200 + i));
        if (!loadOnce(banners.back())) {
            std::printf("memory: a banner did not load\n");
            return;
        }
    }
    settle();
    const TreeMemory afterBanners = processTreeMemory();

    // Added bytes per item, in KiB.
    auto per = [](std::size_t after, std::size_t before) {
        return (static_cast<double>(after) - static_cast<double>(before)) / kExtraViews / 1024;
    };
    std::printf("memory (process tree, %d of each): plain web view %.0f KiB PSS (%.0f KiB resident), "
                "banner %.0f KiB PSS (%.0f KiB resident); %d processes before, %d after\n",
                kExtraViews, per(afterViews.proportional, beforeViews.proportional),
                per(afterViews.resident, beforeViews.resident), per(afterBanners.proportional, afterViews.proportional),
                per(afterBanners.resident, afterViews.resident), beforeViews.processes, afterBanners.processes);
    std::printf("memory per extra banner: %.1f MiB PSS\n",
                per(afterBanners.proportional, afterViews.proportional) / 1024);
    for (auto& banner : banners) banner.view->removeFromSuperview();
    for (auto& view : views) view->removeFromSuperview();
}

} // namespace

BENCHMARK(BM_WarmUp)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageRoundTripFetchAndPlainWebView)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BannerLoadToReceivedAd)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    const int result = bench::runWithRatios(
        argc, argv,
        {{"banner loadRequest to adViewDidReceiveAd / page round trip + fetch + plain web view",
          "BM_BannerLoadToReceivedAd/iterations:3/real_time", "BM_PageRoundTripFetchAndPlainWebView/iterations:3/real_time"}});
    reportMemory();
    std::fflush(stdout);
    // The engine's caches are not torn down at exit (as in the app).
    std::_Exit(result);
}

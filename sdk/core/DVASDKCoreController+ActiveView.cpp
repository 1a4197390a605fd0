// DVASDKCoreController: the web-view experiment drawn once per process, and
// the core pages that ad slots use for their active-view measurements: a
// shared page renewed after the core page asks for a reload (or a page per
// slot when the constants say so), and a small cache of pages that still
// measure after their slot let go.
#include "sdk/core/DVASDKCoreController.h"

#include "platform/foundation/UserDefaults.h"
#include "sdk/web/DVAWebViewConfiguration.h"

#include <algorithm>
#include <random>

namespace {
std::function<std::uint32_t(std::uint32_t)>& experimentRandomSource() {
    static std::function<std::uint32_t(std::uint32_t)> source;
    return source;
}

std::uint32_t randomUniform(std::uint32_t bound) {
    if (experimentRandomSource()) return experimentRandomSource()(bound);
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(generator);
}

std::optional<std::string> storedString(const char* key) {
    return platform::UserDefaults::standard()->stringForKey(key);
}
} // namespace

void DVASDKCoreController::setExperimentRandomSourceForTesting(std::function<std::uint32_t(std::uint32_t)> source) {
    experimentRandomSource() = std::move(source);
}

void DVASDKCoreController::setSDKCoreWebViewExperiment() {
    const double fraction = platform::Value(storedString(kDVAWebViewExperimentFractionKey).value_or("")).doubleValue();
    const std::uint32_t draw = randomUniform(1000);
    SDKCoreWebViewExperimentID_.reset();
    webViewConfiguration_->setWebViewClassKey(kDVAWebViewClassKeyUIKit);
    if (static_cast<double>(draw) > fraction * 1000.0) return;
    if (randomUniform(2) != 0) {
        webViewConfiguration_->setWebViewClassKey(kDVAWebViewClassKeyWebKit);
        SDKCoreWebViewExperimentID_ = storedString(kDVAWebViewExperimentExperimentKey);
    } else {
        SDKCoreWebViewExperimentID_ = storedString(kDVAWebViewExperimentControlKey);
    }
}

// ---- Active-view pages ----

std::shared_ptr<DVASDKCoreWebView> DVASDKCoreController::startedActiveViewWebView() {
    // It runs in the web process other pages share (an ad's in the in-app
    // browser or a mediation network's, say): the SDK never waits on it.
    auto webView =
        DVASDKCoreWebView::createWithConfiguration(webViewConfiguration_, DVAAdViewScriptDelivery::WithoutWaiting);
    std::weak_ptr<DVASDKCoreController> weak = selfController();
    webView->setProcessEndedHandler([weak](const std::shared_ptr<DVASDKCoreWebView>& page, const platform::Error&) {
        if (auto self = weak.lock()) self->activeViewWebViewProcessDidEnd(page);
    });
    webView->refreshSDKCoreAndNotifyObserver(nullptr);
    return webView;
}

void DVASDKCoreController::activeViewWebViewProcessDidEnd(const std::shared_ptr<DVASDKCoreWebView>& webView) {
    if (!webView) return;
    lockQueue_->sync([&] {
        if (locked_->activeViewSDKCoreWebView == webView) locked_->activeViewSDKCoreWebView.reset();
        std::erase(locked_->activeViewSDKCoreWebViews, webView);
    });
    webView->clearAllActiveViewInstances();
}

std::shared_ptr<DVASDKCoreWebView> DVASDKCoreController::SDKCoreWebViewForActiveViewProcessing() {
    removeFinishedActiveViewWebViews();
    std::shared_ptr<DVASDKCoreWebView> shared;
    lockQueue_->sync([&] {
        if (!locked_->useNewWebViewsForActiveViewProcessing && !locked_->activeViewRequestedSDKCoreReload)
            shared = locked_->activeViewSDKCoreWebView;
    });
    if (shared) {
        // A shared page whose load failed would drop every slot's calls for
        // good: the slot that asks for it now has it loaded again.
        if (shared->state() == DVASDKCoreWebViewStateFailed) shared->refreshSDKCoreAndNotifyObserver(nullptr);
        return shared;
    }
    // Built outside the lock: building a page may wait for the main thread.
    auto created = startedActiveViewWebView();
    lockQueue_->sync([&] {
        if (locked_->useNewWebViewsForActiveViewProcessing) return;
        // Slots that hold the previous shared page keep using it.
        locked_->activeViewSDKCoreWebView = created;
        locked_->activeViewRequestedSDKCoreReload = false;
    });
    return created;
}

void DVASDKCoreController::finishedUsingSDKCoreWebViewForActiveViewProcessing(
    const std::shared_ptr<DVASDKCoreWebView>& webView) {
    if (webView && webView->isActiveViewRunning()) cacheRunningActiveViewWebView(webView);
}

void DVASDKCoreController::cacheRunningActiveViewWebView(const std::shared_ptr<DVASDKCoreWebView>& webView) {
    lockQueue_->async([locked = locked_, webView] {
        auto& cache = locked->activeViewSDKCoreWebViews;
        if (std::find(cache.begin(), cache.end(), webView) == cache.end()) cache.push_back(webView);
    });
    removeFinishedActiveViewWebViews();
}

void DVASDKCoreController::removeFinishedActiveViewWebViews() {
    std::vector<std::shared_ptr<DVASDKCoreWebView>> setAside;  // newest first
    lockQueue_->sync([&] {
        auto& cache = locked_->activeViewSDKCoreWebViews;
        std::vector<std::shared_ptr<DVASDKCoreWebView>> kept;  // newest first
        for (auto page = cache.rbegin(); page != cache.rend(); ++page) {
            if (kept.size() < locked_->activeViewUnloadCacheMaxSize && (*page)->isActiveViewRunning())
                kept.push_back(*page);
            else
                setAside.push_back(*page);
        }
        cache.assign(kept.rbegin(), kept.rend());
    });
    for (const auto& page : setAside) {
        page->clearAllActiveViewInstances();
        finishedUsingSDKCoreWebViewForActiveViewProcessing(page);
    }
}

void DVASDKCoreController::SDKCoreZMSGHandlerDidReceiveSDKCoreUpdateNotification(const Handler&) {
    lockQueue_->async([locked = locked_] { locked->activeViewRequestedSDKCoreReload = true; });
}

// ---- Settings from the constants ----

double DVASDKCoreController::activeViewSamplingInterval() const {
    double seconds = 0;
    lockQueue_->sync([&] { seconds = locked_->activeViewSamplingInterval; });
    return seconds;
}

void DVASDKCoreController::setActiveViewSamplingInterval(double seconds) {
    lockQueue_->async([locked = locked_, seconds] { locked->activeViewSamplingInterval = seconds; });
}

double DVASDKCoreController::swipeToViewSamplingInterval() const {
    double seconds = 0;
    lockQueue_->sync([&] { seconds = locked_->swipeToViewSamplingInterval; });
    return seconds;
}

void DVASDKCoreController::setSwipeToViewSamplingInterval(double seconds) {
    lockQueue_->async([locked = locked_, seconds] { locked->swipeToViewSamplingInterval = seconds; });
}

void DVASDKCoreController::setUseNewWebViewsForActiveViewProcessing(bool useNew) {
    lockQueue_->async([locked = locked_, useNew] { locked->useNewWebViewsForActiveViewProcessing = useNew; });
}

void DVASDKCoreController::setActiveViewUnloadCacheMaxSize(std::uint32_t size) {
    lockQueue_->async([locked = locked_, size] { locked->activeViewUnloadCacheMaxSize = size; });
}

std::uint32_t DVASDKCoreController::activeViewUnloadCacheMaxSize() const {
    std::uint32_t size = 0;
    lockQueue_->sync([&] { size = locked_->activeViewUnloadCacheMaxSize; });
    return size;
}

std::vector<std::shared_ptr<DVASDKCoreWebView>> DVASDKCoreController::cachedActiveViewWebViews() const {
    std::vector<std::shared_ptr<DVASDKCoreWebView>> pages;
    lockQueue_->sync([&] { pages = locked_->activeViewSDKCoreWebViews; });
    return pages;
}

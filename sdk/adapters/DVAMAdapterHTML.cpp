/*
 * Turns HTML from the connector's credentials into a banner view or a failure. getBannerWithSize
 * clears the previous attempt, validates the credentials, builds the web view with its page watch,
 * loads the page and starts the render checks. From then on callbacks decide: a rendered answer
 * delivers the view, a passback navigation fails the network, and a lost or stopped page fails it
 * even after delivery. They compare the view they are given with webView_, so events from a
 * replaced page are ignored.
 */
#include "sdk/adapters/DVAMAdapterHTML.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Color.h"
#include "sdk/mediation/DVAMAdNetworkConnector.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVARequestError.h"

namespace {
// The page's base: the ad exchange's host (the page loads nothing from it by itself).
constexpr const char* kHTMLBaseURL = "https://adexchange.invalid/";
// Compared exactly as written; host and path do not matter for this scheme.
constexpr const char* kPassbackScheme = "passback";
} // namespace

std::shared_ptr<DVAMAdapterHTML> DVAMAdapterHTML::create() {
    return std::shared_ptr<DVAMAdapterHTML>(new DVAMAdapterHTML());
}

DVAMAdapterHTML::~DVAMAdapterHTML() {
    // The connector first, then the adapter's own web view, checker and timer.
    connector_.reset();
    // stopBeingDelegate must not be used here: off the main thread it leads to selfAdapter(), and
    // shared_from_this can provide no owner once destruction has begun.
    if (webView_) webView_->setDelegate({});
    if (webViewRenderedChecker_) {
        webViewRenderedChecker_->setWebView(nullptr);
        webViewRenderedChecker_->setDelegate(nullptr);
    }
    // The timer is held weakly and repeats, so releasing the adapter would not end it; it has to
    // be invalidated.
    if (auto timer = checkRenderingTimer_.lock()) timer->invalidate();
}

void DVAMAdapterHTML::initWithDVAMAdNetworkConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector) {
    connector_ = connector;
}

platform::Error DVAMAdapterHTML::errorWithCodeText(std::int64_t code, const std::string& text) {
    return platform::Error::withDescription(DVARequestErrorDomain, code, text);
}

void DVAMAdapterHTML::fail(std::int64_t code, const std::string& text) {
    // If the connector is already gone, the failure is dropped.
    if (auto connector = connector_.lock()) connector->adapterDidFailAd(this, errorWithCodeText(code, text));
}

void DVAMAdapterHTML::failInterstitialRequest() { fail(0, "Interstitials not supported."); }

void DVAMAdapterHTML::clearWebView() {
    // Has to run while webView_ is still set, or the old view would keep this adapter as its
    // delegate.
    stopBeingDelegate();
    webView_ = nullptr;
    pageWatch_ = nullptr;
    // Reset with the page, so that an address from an earlier response cannot turn a navigation of
    // the next page into a passback.
    passbackURL_ = nullptr;
}

void DVAMAdapterHTML::stopBeingDelegate() {
    // The view itself and its page watch are kept, as the view may be on screen. The cleared
    // delegate also marks the page as finished for pageDidGo.
    if (webView_) webView_->setDelegate({});
    stopRenderingTimer();
}

void DVAMAdapterHTML::getBannerWithSize(DVAAdSize adSize) {
    // Runs ahead of the connector check, so the previous page is dropped even if no new one can
    // follow.
    clearWebView();
    auto connector = connector_.lock();
    if (!connector) return;
    const platform::Dictionary& credentials = connector->credentials();
    const platform::Value* html = credentials.find(kDVAMHTMLCredentialKey);
    const platform::Value* passback = credentials.find(kDVAMPassbackURLCredentialKey);
    // The address is optional: absent or null leaves only the passback scheme to signal no ad. An
    // address that is present but unusable ends the request, and since it is checked first, it
    // hides a missing HTML entry.
    if (passback && !passback->isNull()) {
        const std::string text = passback->stringValue();
        if (text.empty()) {
            fail(2, "Empty passback URL in TYM response.");
            return;
        }
        passbackURL_ = platform::URL::create(text);
        if (!passbackURL_) {
            fail(2, "Invalid passback URL in TYM response.");
            return;
        }
    }
    if (!html || !html->asString() || html->asString()->empty()) {
        fail(2, "Missing HTML in TYM response.");
        return;
    }
    createWebViewWithSize(adSize);
    // webView_ stays null if no view could be made. The page watch is created in the same call,
    // after the view, so this test guards its use below too.
    if (!webView_) return;
    // The page is started on the watch before the load, so that navigations caused by the load
    // count towards this page.
    pageWatch_->startPage();
    webView_->loadHTMLStringBaseURL(*html->asString(), platform::URL::create(kHTMLBaseURL));
    startRenderingTimer();
}

void DVAMAdapterHTML::createWebViewWithSize(DVAAdSize adSize) {
    const platform::Rect frame{{0, 0}, {adSize.size.width, adSize.size.height}};
    auto webView = platform::UIKitWebView::create(frame);
    // Leaves before any member is touched, which is how getBannerWithSize notices the failure.
    if (!webView) return;
    webView->setScalesPageToFit(false);
    webView->setClipsToBounds(true);
    webView->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    // Together with the clear background colour this lets whatever lies behind the banner show
    // through where the page draws nothing.
    webView->setOpaque(false);
    webView->setBackgroundColor(platform::Color::clearColor());
    webView->setAllowsInlineMediaPlayback(true);
    webView->setMediaPlaybackRequiresUserAction(true);
    // Keeps the web view from turning numbers or addresses in the ad's text into links of its own.
    webView->setDataDetectorTypes(platform::DataDetectorTypeNone);
    webView->setDelegate(std::static_pointer_cast<platform::UIKitWebViewDelegate>(selfAdapter()));
    // An ad's page, apart from every other page and under an ad page's budget.
    webView->setRunsInOwnProcess();
    pageWatch_ = DVAAdPageWatch::create(webView, std::static_pointer_cast<DVAAdPageWatchOwner>(selfAdapter()),
                                        DVAAdPageMessages::CountedWhenAsked);
    // Stored last, because the pointer is moved from and the watch above still needed it.
    webView_ = std::move(webView);
}

std::optional<std::string> DVAMAdapterHTML::adUnitIDOfWatchedPage() const {
    auto connector = connector_.lock();
    auto slot = connector ? connector->slot() : nullptr;
    return slot ? slot->adUnitID() : std::nullopt;
}

void DVAMAdapterHTML::startRenderingTimer() {
    // The main queue is used synchronously, so the work is done on return. The thread test is
    // essential: a sync onto the main queue from the main thread would deadlock.
    if (!platform::RunLoop::isMainThread()) {
        auto self = selfAdapter();
        platform::DispatchQueue::main()->sync([self] { self->startRenderingTimer(); });
        return;
    }
    // A restart ends the previous timer first, so two timers never check at once.
    if (auto old = checkRenderingTimer_.lock()) old->invalidate();
    webViewRenderedChecker_ = DVAMWebViewRenderedChecker::create(
        webView_, std::static_pointer_cast<DVAMWebViewRenderedCheckerDelegate>(selfAdapter()));
    // The timer's block holds the checker weakly: once stopRenderingTimer has released it, a late
    // tick finds nothing to do.
    std::weak_ptr<DVAMWebViewRenderedChecker> checker = webViewRenderedChecker_;
    checkRenderingTimer_ = platform::Timer::scheduled(kDVAMRenderCheckInterval, true, [checker](const auto&) {
        if (auto strong = checker.lock()) strong->checkIsContentRenderedInWebView();
    });
}

void DVAMAdapterHTML::stopRenderingTimer() {
    if (!platform::RunLoop::isMainThread()) {
        auto self = selfAdapter();
        platform::DispatchQueue::main()->sync([self] { self->stopRenderingTimer(); });
        return;
    }
    if (webViewRenderedChecker_) {
        // Detached before release, so that a checker kept alive elsewhere can no longer report to
        // this adapter.
        webViewRenderedChecker_->setWebView(nullptr);
        webViewRenderedChecker_->setDelegate(nullptr);
        webViewRenderedChecker_ = nullptr;
    }
    if (auto timer = checkRenderingTimer_.lock()) timer->invalidate();
    checkRenderingTimer_.reset();
}

bool DVAMAdapterHTML::isRenderingTimerRunning() const {
    auto timer = checkRenderingTimer_.lock();
    return timer && timer->isValid();
}

void DVAMAdapterHTML::webViewIsRendered(const std::shared_ptr<platform::UIKitWebView>& webView, bool rendered) {
    if (!webView || webView != webView_) return;
    // Counts both kinds of answer. "Not rendered" as answer 100 lets the checks go on, as answer
    // 101 it ends them, about 20.2 s at one answer per 0.2 s tick. A "rendered" answer is tested
    // first and delivers even at 101.
    ++checkRenderingCount_;
    if (rendered) {
        // Stops the checks before calling out, so the view is delivered once. The web view's
        // delegate stays set, which is how a later loss of the page is still noticed.
        stopRenderingTimer();
        if (auto connector = connector_.lock()) connector->adapterDidReceiveAdView(this, webView_);
    } else if (checkRenderingCount_ >= kDVAMMaximumRenderChecks) {
        // Nothing is reported: the waterfall's network time-out ends the attempt.
        stopRenderingTimer();
    }
}

// ---- Navigation ----

std::string DVAMAdapterHTML::stripTrailingSlashFromPath(const std::string& path) {
    // Removes one slash only: "/ad/" becomes "/ad", "/ad//" becomes "/ad/" and "/" becomes empty.
    if (!path.empty() && path.back() == '/') return path.substr(0, path.size() - 1);
    return path;
}

bool DVAMAdapterHTML::isPathEquivalentToPath(const std::string& path, const std::string& otherPath) {
    return stripTrailingSlashFromPath(path) == stripTrailingSlashFromPath(otherPath);
}

bool DVAMAdapterHTML::isPassbackRequest(const platform::URLRequest& request) const {
    const auto& url = request.URL();
    if (!url) return false;
    if (url->scheme() && *url->scheme() == kPassbackScheme) return true;
    if (!passbackURL_) return false;
    // Scheme, port and query are not compared, so "/pb/?x=1" on the same host matches a passback
    // path of "/pb".
    return passbackURL_->host() == url->host() &&
           isPathEquivalentToPath(passbackURL_->path().value_or(""), url->path().value_or(""));
}

std::optional<bool> DVAMAdapterHTML::webViewShouldStartLoadWithRequestNavigationType(
    const std::shared_ptr<platform::UIKitWebView>& webView, const platform::URLRequest& request,
    platform::WebViewNavigationType) {
    if (!webView || webView != webView_) return false;
    if (!request.URL()) return false;
    // The watch's decision is final either way; the passback test is reached only when it has
    // none.
    if (auto decided = pageWatch_ ? pageWatch_->admitNavigation(request) : std::nullopt) return *decided;
    if (isPassbackRequest(request)) {
        // The checks stop before the failure is reported, so a page that has drawn something
        // cannot be delivered after it.
        stopRenderingTimer();
        fail(1, "Ad network returned no ad.");
        return false;
    }
    // Everything else goes ahead, clicks included: the page handles its own.
    return true;
}

bool DVAMAdapterHTML::webViewWebContentProcessDidTerminate(const std::shared_ptr<platform::UIKitWebView>& webView,
                                                           const platform::Error& error) {
    pageDidGo(webView, error);
    return true;
}

void DVAMAdapterHTML::pageDidGo(const std::shared_ptr<platform::UIKitWebView>& webView, const platform::Error& error) {
    // A missing delegate means the page was already silenced. stopBeingDelegate below clears it,
    // so if the budget stop and the process end both arrive, the second returns here.
    if (!webView || webView != webView_ || !webView_->delegate()) return;
    // The view comes back empty and the page is not loaded again: the
    // network has no ad to show, or no longer shows it. Once.
    stopBeingDelegate();
    // The error goes on as received, not through fail(), so its own domain and code reach the
    // connector.
    if (auto connector = connector_.lock()) connector->adapterDidFailAd(this, error);
}

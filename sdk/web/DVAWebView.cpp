/*
 * Forwards loading, geometry and appearance calls to one platform web view and follows the loads
 * started through it. A load's key enters a pending set, an allowing decision turns it into the
 * current request, and a finish, failure, stop or process end clears that. When the poll is on, a
 * current request left behind while the platform view is idle goes to the delegate as a failure.
 * Size changes arrive through an observer on the platform scroll view, which has to be removed
 * before that view is let go.
 */
#include "sdk/web/DVAWebView.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/net/URLError.h"
#include "sdk/foundation/DVABoundedNumber.h"
#include "sdk/foundation/DVARunOnMainThread.h"
#include "sdk/foundation/DVAScheduler.h"
#include "sdk/foundation/DVAURLUtilities.h"

namespace {
constexpr const char* kRequestPollIntervalKey = "/dovade/ads/wv_request_poll_interval";
// Shorter intervals would poll on nearly every pass of the main loop; a poll
// longer than a minute would make up a failure long after anyone waits, so a
// longer one polls every minute.
constexpr DVANumberBounds kRequestPollIntervalBounds{.floor = kDVAWebViewMinimumRequestPollInterval, .maximum = 60,
                                                     .capped = true};
} // namespace

// Loads and load decisions both look up this key, so a load started with ".../ad/" still matches a
// decision reported for ".../ad". A null URL has no key and is not tracked.
std::optional<std::string> DVAWebViewPendingURLKey(const platform::URLPtr& url) {
    if (!url) return std::nullopt;
    return dva_stripTrailingSlash(url->absoluteString());
}

DVAWebView::DVAWebView(const platform::Rect& frame) : platform::View(frame) {}

DVAWebView::~DVAWebView() {
    if (scheduler_) scheduler_->stop();
    if (webView_ && contentSizeObserver_) webView_->scrollView()->removeContentSizeObserver(contentSizeObserver_);
}

// Passing the current view again does nothing, so the observer is not registered twice. Passing
// null detaches the old observer and leaves the wrapper empty, a state the other methods check
// for.
void DVAWebView::setWebView(std::shared_ptr<platform::WebViewBase> webView) {
    platform::assertIsMainThread();
    if (webView == webView_) return;
    // The observer number belongs to the old view's scroll view, so it is removed before webView_
    // is replaced.
    if (webView_ && contentSizeObserver_) webView_->scrollView()->removeContentSizeObserver(contentSizeObserver_);
    contentSizeObserver_ = 0;
    webView_ = std::move(webView);
    if (!webView_) return;
    webView_->setFrame(bounds());
    std::weak_ptr<DVAWebView> weak = selfWebView();
    // The observer holds the wrapper weakly: the wrapper owns the platform view, and a strong
    // capture could keep both alive in a ring.
    contentSizeObserver_ = webView_->scrollView()->addContentSizeObserver([weak](platform::Size) {
        if (auto view = weak.lock()) view->contentSizeDidChange();
    });
    addSubview(webView_);
}

std::optional<platform::Seconds> DVAWebView::requestPollInterval() const {
    return scheduler_ ? std::optional(scheduler_->interval()) : std::nullopt;
}

void DVAWebView::setUpPoll() {
    // Without a usable interval no scheduler is made, so requestPollInterval() answers nullopt and
    // silent failures go unreported.
    const std::optional<double> interval = DVABoundedNumberForDefaultsKey(kRequestPollIntervalKey, kRequestPollIntervalBounds);
    if (!interval) return;
    scheduler_ = DVAScheduler::create(platform::Seconds(*interval));
    std::weak_ptr<DVAWebView> weak = selfWebView();
    auto scheduler = scheduler_;
    // The task is registered before the scheduler starts, on the main queue because it reads load
    // state that belongs to the main thread. It holds the view weakly, so polling does not prolong
    // the view's life.
    DVARunOnMainThread([weak, scheduler] {
        scheduler->taskIDScheduledOnQueue(platform::DispatchQueue::main(), [weak] {
            if (auto view = weak.lock()) view->notifyDelegateIfRequestFailed();
        });
        scheduler->start();
    });
}

void DVAWebView::loadHTMLStringBaseURL(const std::optional<std::string>& html, const platform::URLPtr& baseURL) {
    platform::assertIsMainThread();
    if (!html) return;
    // Recorded before the platform load, so that a decision made during that call already finds
    // the key. With a null base URL nothing is recorded here.
    if (auto key = DVAWebViewPendingURLKey(baseURL)) pendingRequestURLStrings_.insert(*key);
    platformLoadHTMLStringBaseURL(*html, baseURL);
}

void DVAWebView::loadRequest(const platform::URLRequest& request) {
    platform::assertIsMainThread();
    if (auto key = DVAWebViewPendingURLKey(request.URL())) pendingRequestURLStrings_.insert(*key);
    platformLoadRequest(request);
}

void DVAWebView::evaluateJavaScriptFromStringCompletionHandler(const std::string& script, std::function<void()> ran) {
    platform::assertIsMainThread();
    if (!webView_) {
        if (ran) ran();
        return;
    }
    // Both the value and the error are ignored, so a caller cannot tell from `ran` whether the
    // script threw.
    webView_->evaluateJavaScriptCompletionHandler(script, [ran = std::move(ran)](platform::Value, std::optional<platform::Error>) {
        if (ran) ran();
    });
}

void DVAWebView::stopLoading() {
    // Cleared so that the poll does not report a deliberate stop as a failed load.
    currentRequestURLString_.reset();
    platformStopLoading();
}
void DVAWebView::reload() { platformReload(); }
void DVAWebView::goBack() { platformGoBack(); }
void DVAWebView::goForward() { platformGoForward(); }
bool DVAWebView::canGoBack() const { return webView_ && webView_->core()->canGoBack(); }
bool DVAWebView::canGoForward() const { return webView_ && webView_->core()->canGoForward(); }
bool DVAWebView::isLoading() const { return webView_ && webView_->core()->isLoading(); }

int DVAWebView::mainDocumentStatusCode() const { return webView_ ? webView_->core()->mainDocumentStatusCode() : 0; }
std::shared_ptr<platform::WebScrollView> DVAWebView::scrollView() const {
    return webView_ ? webView_->scrollView() : nullptr;
}

void DVAWebView::setFrame(const platform::Rect& frame) {
    platform::View::setFrame(frame);
    if (webView_) webView_->setFrame(bounds());
}

void DVAWebView::layoutSubviews() {
    platform::View::layoutSubviews();
    if (webView_) webView_->setFrame(bounds());
}

platform::Size DVAWebView::intrinsicContentSize() const {
    return webView_ ? webView_->intrinsicContentSize() : platform::Size();
}

platform::Size DVAWebView::sizeThatFits(platform::Size size) const {
    return webView_ ? webView_->sizeThatFits(size) : platform::Size();
}

bool DVAWebView::isOpaque() const { return webView_ ? webView_->isOpaque() : platform::View::isOpaque(); }

platform::ColorPtr DVAWebView::backgroundColor() const { return webView_ ? webView_->backgroundColor() : nullptr; }

void DVAWebView::setOpaque(bool opaque) {
    platform::View::setOpaque(opaque);
    if (webView_) webView_->setOpaque(opaque);
}

// Without a platform view the colour is dropped, whereas setOpaque() also keeps its value in the
// wrapper.
void DVAWebView::setBackgroundColor(platform::ColorPtr color) {
    if (webView_) webView_->setBackgroundColor(std::move(color));
}

void DVAWebView::didMakeLoadDecisionWithRequest(bool allowed, const platform::URLRequest& request) {
    // With no load of ours tracked there is nothing to match: the URL (a
    // page's script message, possibly megabytes) is not copied for it.
    if (pendingRequestURLStrings_.empty()) {
        if (!allowed && request.URL()) currentRequestURLString_.reset();
        return;
    }
    auto key = DVAWebViewPendingURLKey(request.URL());
    if (!key) return;
    // Only a load recorded earlier becomes the current request; an allowed link or frame leaves it
    // alone. For a recorded ".../ad/", the allowing decision sets ".../ad" here and the erase
    // below uses up the entry, so a second decision for that URL no longer matches.
    if (allowed && pendingRequestURLStrings_.count(*key)) currentRequestURLString_ = *key;
    if (!allowed && !pendingRequestURLStrings_.count(request.URLString())) currentRequestURLString_.reset();
    pendingRequestURLStrings_.erase(*key);
}

void DVAWebView::didStartLoad() {
    if (auto delegate = this->delegate()) delegate->webViewDidStartLoad(selfWebView());
}

void DVAWebView::didFinishLoad() {
    // Forgetting the last size lets the next page report its size even when it equals the previous
    // page's: 320x50 followed by 320x50 reaches the delegate twice.
    lastContentSize_ = platform::Size();
    currentRequestURLString_.reset();
    if (auto delegate = this->delegate()) delegate->webViewDidFinishLoad(selfWebView());
}

void DVAWebView::didFailLoadWithError(const platform::Error& error) {
    currentRequestURLString_.reset();
    if (auto delegate = this->delegate()) delegate->webViewDidFailLoadWithError(selfWebView(), error);
}

void DVAWebView::didTerminateWebContentProcess(const platform::Error& error) {
    // No load of the ended page is going to report anything more.
    currentRequestURLString_.reset();
    if (auto delegate = this->delegate()) delegate->webViewWebContentProcessDidTerminate(selfWebView(), error);
}

void DVAWebView::notifyDelegateIfRequestFailed() {
    // A request still loading may yet finish, so it waits for a later poll. Only an idle platform
    // view with a request still current counts as a silent failure.
    if (!webView_ || webView_->core()->isLoading() || !currentRequestURLString_) return;
    // The failing URL in the error is the tracking key, so it can lack the trailing slash of the
    // URL that was loaded.
    platform::Error error(platform::kURLErrorDomain, platform::URLErrorNotConnectedToInternet,
                          {{platform::kErrorFailingURLStringKey, *currentRequestURLString_}});
    if (auto delegate = this->delegate()) delegate->webViewDidFailLoadWithError(selfWebView(), error);
    currentRequestURLString_.reset();
}

void DVAWebView::contentSizeDidChange() {
    platform::Size size = webView_ ? webView_->scrollView()->contentSize() : platform::Size();
    if (size.width == lastContentSize_.width && size.height == lastContentSize_.height) return;
    // Stored before the delegate is called, so a nested notification with the same size stops at
    // the check above.
    lastContentSize_ = size;
    if (auto delegate = contentSizeDelegate()) delegate->webViewDidChangeScrollViewContentSize(selfWebView(), size);
    invalidateIntrinsicContentSize();
}

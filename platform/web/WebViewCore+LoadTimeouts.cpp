// WebViewCore: the time-outs the engine does not keep. A load with no answer
// within its request's time-out interval, and a committed page that waits for
// nothing that comes (the quiet page: no resource asked for, no progress),
// are stopped; the main document's resource is watched to tell which.
#include "platform/web/WebViewCore+Internal.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Timer.h"

namespace platform {

void WebViewCoreSignals::onResourceLoadStarted(::WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*,
                                               gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    if (resource == webkit_web_view_get_main_resource(view)) self->watchMainResource(resource);
    self->notePageProgress();
}

void WebViewCoreSignals::onProgress(::WebKitWebView*, GParamSpec*, gpointer data) {
    static_cast<WebViewCore*>(data)->notePageProgress();
}

void WebViewCore::armLoadTimeout(double seconds) {
    disarmLoadTimeout();
    if (!(seconds > 0)) return;
    // Real time, like the loading system's own time-outs.
    loadTimeout_ = afterRealTime(seconds * 1000.0, [](WebViewCore& core) {
        core.loadTimeout_ = 0;
        core.loadTimedOut();
    });
}

void WebViewCore::disarmLoadTimeout() {
    if (loadTimeout_) g_source_remove(loadTimeout_);
    loadTimeout_ = 0;
}

void WebViewCore::loadTimedOut() {
    // The engine reports the end of a load it is busy with (see onLoadFailed);
    // one between two attempts, or waiting for the allowances, ends here.
    const bool engineLoading = webkit_web_view_is_loading(view_) && !retryPending_ && !allowanceWait_;
    supersedeRetry();
    if (engineLoading) {
        timedOutLoadStopping_ = true;
        // A load the engine has taken but not yet started it would drop, if
        // stopped now, without a word, and go on saying it loads: it is
        // stopped as it starts.
        if (!provisional_) {
            timedOutBeforeStart_ = true;
            return;
        }
        webkit_web_view_stop_loading(view_);
        return;
    }
    stoppedByUs_ = true;
    reportFailure(makeURLError(URLErrorTimedOut, lastRequest_.URL()), true);
}

void WebViewCore::armQuietPage() {
    disarmQuietPage();
    // A page from a string has its whole document when it commits.
    if (isLastHTMLLoad(committedURI_.c_str())) mainDocumentReceived_ = true;
    std::weak_ptr<WebViewCore> weak = weak_from_this();
    quietPage_ = Timer::create(Seconds(URLRequest::kDefaultTimeoutInterval), false, [weak](const std::shared_ptr<Timer>&) {
        if (auto core = weak.lock()) core->quietPageTimedOut();
    });
    RunLoop::main().addTimer(quietPage_, kRunLoopCommonModes);
    notePageProgress();
}

void WebViewCore::notePageProgress() {
    if (!quietPage_) return;
    // The page's own document is bounded by its request's time-out, what
    // it asks for by the loading system's default.
    double seconds = URLRequest::kDefaultTimeoutInterval;
    if (!mainDocumentReceived_ && lastRequest_.URL() && isOwnLoad(committedURI_) && lastRequest_.timeoutInterval() > 0)
        seconds = lastRequest_.timeoutInterval();
    quietPage_->setFireDate(Clock::current()->monotonic() + seconds);
}

void WebViewCore::disarmQuietPage() {
    if (quietPage_) quietPage_->invalidate();
    quietPage_.reset();
}

void WebViewCore::quietPageTimedOut() {
    quietPage_.reset();
    if (provisional_ || !webkit_web_view_is_loading(view_)) return;
    supersedeRetry();
    if (mainDocumentReceived_) {
        // What the page still waits for would each have timed out by now:
        // the page has all it gets.
        missingResourcesGivenUp_ = true;
    } else {
        // The document itself stopped coming.
        timedOutLoadStopping_ = true;
    }
    webkit_web_view_stop_loading(view_);
}

void WebViewCore::watchMainResource(WebKitWebResource* resource) {
    forgetMainResource();
    mainResource_ = WEBKIT_WEB_RESOURCE(g_object_ref(resource));
    // A failed document fails the load as well; either way no more of it comes.
    g_signal_connect(resource, "finished", G_CALLBACK(+[](WebKitWebResource*, gpointer data) {
                         auto* self = static_cast<WebViewCore*>(data);
                         self->mainDocumentReceived_ = true;
                         self->notePageProgress();
                     }),
                     this);
    g_signal_connect(resource, "failed", G_CALLBACK(+[](WebKitWebResource*, GError*, gpointer data) {
                         static_cast<WebViewCore*>(data)->mainDocumentReceived_ = true;
                     }),
                     this);
}

void WebViewCore::forgetMainResource() {
    if (mainResource_) {
        g_signal_handlers_disconnect_by_data(mainResource_, this);
        g_object_unref(mainResource_);
    }
    mainResource_ = nullptr;
    mainDocumentReceived_ = false;
}

} // namespace platform

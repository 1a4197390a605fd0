// WebViewCore: the engine's load signals (start, redirect, commit, finish,
// failure) as the view's events. Which failures its delegate hears, with the
// loading system's error codes, and which are no news: a stop of ours, a
// navigation policy refused, a load started again (WebViewCore+LoadRetry.cpp).
#include "platform/web/WebViewCore+Internal.h"

#include <string>

namespace platform {

namespace {

// The URL loading system's code for an engine failure.
int urlErrorCode(const GError* error) {
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
        case WEBKIT_NETWORK_ERROR_CANCELLED: return URLErrorCancelled;
        case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return -1100;
        case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return URLErrorUnsupportedURL;
        case WEBKIT_NETWORK_ERROR_TRANSPORT: return URLErrorNetworkConnectionLost;
        default: return URLErrorUnknown;
        }
    }
    if (error->domain == WEBKIT_POLICY_ERROR)
        return error->code == WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT ? URLErrorCannotConnectToHost
                                                                             : URLErrorUnsupportedURL;
    if (error->domain == G_RESOLVER_ERROR) return URLErrorCannotFindHost;
    if (error->domain == G_TLS_ERROR) return URLErrorSecureConnectionFailed;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CANCELLED: return URLErrorCancelled;
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_HOST_UNREACHABLE: return URLErrorCannotConnectToHost;
        case G_IO_ERROR_HOST_NOT_FOUND: return URLErrorCannotFindHost;
        case G_IO_ERROR_TIMED_OUT: return URLErrorTimedOut;
        case G_IO_ERROR_NETWORK_UNREACHABLE: return URLErrorNotConnectedToInternet;
        case G_IO_ERROR_BROKEN_PIPE:
        case G_IO_ERROR_PARTIAL_INPUT: return URLErrorNetworkConnectionLost;  // the connection closed mid-body
        default: return URLErrorUnknown;
        }
    }
    return URLErrorUnknown;
}

// The engine follows at most this many server redirects in one load, and
// then fails it with an error of no domain.
constexpr unsigned kEngineRedirectLimit = 20;

// Whether an engine address names a resource of the network.
bool isNetworkAddress(const char* uri) {
    return uri && (g_ascii_strncasecmp(uri, "http:", 5) == 0 || g_ascii_strncasecmp(uri, "https:", 6) == 0);
}

// What a navigation refused by policy while the server redirected the
// main-frame load ends with, as on the phone: the load was interrupted.
Error interruptedLoadError(const char* uri) {
    Error error = Error::withDescription("WebKitErrorDomain", 102, "Frame load interrupted");
    if (URLPtr url = URLFromEngineAddress(uri ? uri : "")) {
        error.userInfo.set(kErrorFailingURLKey, Value(std::static_pointer_cast<Object>(url)));
        error.userInfo.set(kErrorFailingURLStringKey, Value(url->absoluteString()));
    }
    return error;
}

} // namespace

void WebViewCoreSignals::onLoadChanged(::WebKitWebView* view, int event, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    // A start is the engine's own; a commit or a finish comes from the page's process.
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) self->noteAlive();
    std::function<void()> WebViewCore::Events::*which = nullptr;
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        self->provisional_ = true;
        self->ownLoadDecided_ = false;
        self->ownLoadAllowed_ = false;
        self->startedURI_ = self->currentURL();
        self->stoppedByUs_ = false;
        self->cancelExpected_ = false;
        self->timedOutLoadStopping_ = false;
        self->unshowable_ = {};
        self->redirects_ = 0;
        self->refusedRedirect_.clear();
        self->disarmQuietPage();  // the page being replaced waits for nothing more
        self->missingResourcesGivenUp_ = false;
        self->allowTrustedCertificates();  // for the page's sub-resources as well
        self->awaitingStart_ = false;
        self->refuseOwnNavigation_ = nullptr;
        self->stoppingAtStart_ = std::exchange(self->stopAtStart_, false);
        if (self->stoppingAtStart_) {
            // Stopped before it started: it ends here, and says nothing.
            self->cancelExpected_ = true;
            webkit_web_view_stop_loading(view);
            return;
        }
        if (std::exchange(self->timedOutBeforeStart_, false)) {
            // Its time-out passed before it started: it starts, and ends for that.
            self->deliverEvent(&WebViewCore::Events::started);
            self->timedOutLoadStopping_ = true;
            webkit_web_view_stop_loading(view);
            return;
        }
        if (std::exchange(self->retryStarting_, false)) return;  // announced with the first attempt
        if (self->retryPending_) self->supersedeRetry();            // the page went elsewhere meanwhile
        which = &WebViewCore::Events::started;
        break;
    case WEBKIT_LOAD_REDIRECTED:
        ++self->redirects_;
        self->startedURI_ = self->currentURL();
        return;
    case WEBKIT_LOAD_COMMITTED:
        // A page of ours is in its process: later first loads there go too.
        self->firstLoadTurn_ = 0;
        WebEngine::shared().firstLoadCommitted(self->processSerial_);
        self->disarmLoadTimeout();  // the page is answering
        self->provisional_ = false;
        self->committedURI_ = self->currentURL();
        self->pageFinished_ = false;
        self->armQuietPage();
        if (self->reportRefusedPort()) return;
        which = &WebViewCore::Events::committed;
        break;
    case WEBKIT_LOAD_FINISHED:
        self->disarmLoadTimeout();
        self->disarmQuietPage();
        self->missingResourcesGivenUp_ = false;
        self->provisional_ = false;
        self->pageFinished_ = true;
        // A failed load also ends with FINISHED; its failure was reported.
        if (self->stoppedByUs_) return;
        which = &WebViewCore::Events::finished;
        break;
    default:
        return;
    }
    self->deliverEvent(which);
}

void WebViewCore::deliverEvent(std::function<void()> Events::*which) {
    std::weak_ptr<WebViewCore> weak = weak_from_this();
    WebEngine::shared().deliver([weak, which] {
        if (auto core = weak.lock(); core && core->events_.*which) (core->events_.*which)();
    });
}

// The engine does not fail a load to a port it refuses to use (a restricted
// one such as 1 or 25): it commits an empty "about:blank" in its place and
// finishes that. For the user the page could not be reached, so the load fails
// as a refused connection would.
bool WebViewCore::reportRefusedPort() {
    std::string started = std::exchange(startedURI_, std::string());
    if (currentURL() != "about:blank") return false;
    URLPtr url = URLFromEngineAddress(started);
    std::string scheme = url ? url->scheme().value_or("") : "";
    if (scheme != "http" && scheme != "https") return false;
    stoppedByUs_ = true;  // the blank page's FINISHED is no success
    reportFailure(makeURLError(URLErrorCannotConnectToHost, url, "Not allowed to use restricted network port"), true);
    return true;
}

gboolean WebViewCoreSignals::onLoadFailed(::WebKitWebView*, int event, const char* uri, GError* error, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    self->disarmQuietPage();
    // The page we stopped because what it still waited for would each have
    // timed out: it finishes without them (with the FINISHED that follows).
    if (std::exchange(self->missingResourcesGivenUp_, false) && event == WEBKIT_LOAD_COMMITTED &&
        (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)))
        return TRUE;
    self->stoppedByUs_ = true;  // suppresses the FINISHED that follows
    // The end of a load stopped as it started, whatever the engine calls it
    // ("cancelled", or "interrupted" when it was still asking about it):
    // nobody waits to hear it.
    if (std::exchange(self->stoppingAtStart_, false) && event != WEBKIT_LOAD_COMMITTED) return TRUE;
    const char* domain = g_quark_to_string(error->domain);  // none for some of the engine's errors
    self->lastEngineFailure_ = std::string(domain ? domain : "") + " " + std::to_string(error->code) + " " +
                               (uri ? uri : "") + (self->retriedURL_.empty() ? "" : " (retried)");
    // The end of a load we stopped at its time-out: it failed for that.
    if (std::exchange(self->timedOutLoadStopping_, false) &&
        (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))) {
        self->reportFailure(makeURLError(URLErrorTimedOut, URLFromEngineAddress(uri ? uri : "")),
                            event != WEBKIT_LOAD_COMMITTED);
        return TRUE;
    }
    bool provisional = event != WEBKIT_LOAD_COMMITTED;
    // A navigation that policy refused is no failure. A load of ours that
    // had already started ends the same way when the page being replaced
    // starts a navigation of its own (a "zmsg:" message) that policy then
    // refuses: nobody stopped that load (below).
    const bool interrupted =
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    // A load whose answer is not shown (a file the view cannot show, no
    // content; also at the end of redirects) ends the same way: it failed,
    // and asking again would fetch the same answer.
    const bool unshowable = interrupted && provisional && uri && self->unshowable_.uri == uri;
    const bool ownLoadInterrupted = interrupted && !unshowable && provisional && self->provisional_ && uri &&
                                    self->startedURI_ == uri && self->isOwnLoad(uri);
    // A load the server redirected to where policy would not let it go was
    // interrupted there, and nothing more comes of it: it failed.
    if (interrupted && provisional && uri && !self->refusedRedirect_.empty() && self->refusedRedirect_ == uri) {
        self->refusedRedirect_.clear();
        self->disarmLoadTimeout();
        self->reportFailure(interruptedLoadError(uri), true);
        return TRUE;
    }
    // The engine refuses a server's redirect of the page to a local file by
    // cancelling the load there (see WebEngine::localFilesGiven): nothing
    // more comes of it, as of one whose redirect policy refuses.
    if (provisional && uri && g_ascii_strncasecmp(uri, "file:", 5) == 0 && !self->isOwnLoad(uri) &&
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        self->disarmLoadTimeout();
        self->reportFailure(interruptedLoadError(uri), true);
        return TRUE;
    }
    if (interrupted && !ownLoadInterrupted && !unshowable) return TRUE;
    int code = ownLoadInterrupted ? URLErrorCancelled : urlErrorCode(error);
    // The engine fails a load that goes on redirecting, and one a server
    // redirected to an address it does not fetch ("javascript:"), with an
    // error of no domain; it takes one redirected to a "data:" address for
    // one to a port it may not use.
    if (!domain || !*domain) {
        if (self->redirects_ >= kEngineRedirectLimit) code = URLErrorHTTPTooManyRedirects;
        else if (self->redirects_ > 0 && uri && !isNetworkAddress(uri)) code = URLErrorUnsupportedURL;
    } else if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT) && uri &&
               !isNetworkAddress(uri)) {
        code = URLErrorUnsupportedURL;
    }
    Error failure = makeURLError(code, URLFromEngineAddress(uri ? uri : ""),
                                 unshowable       ? self->unshowable_.why
                                 : error->message ? error->message
                                                  : "");
    // A page from a string has no connection or certificate of its own: its
    // base URL must never be fetched in its place.
    const bool fromString = provisional && self->isLastHTMLLoad(uri);
    const bool ioCancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    // A stop from us is the engine's own "cancelled"; this one comes from
    // the connection underneath.
    if (provisional && ioCancelled && uri && !fromString && self->recoverLostCertificate(uri, failure))
        return TRUE;
    // The engine cancels a page's load when the page being replaced starts a
    // navigation of its own, even one that is then refused (a "zmsg:" message
    // sent while the next page loads; the engine asks about that navigation
    // only after it cancelled the load). Nobody stopped or replaced this
    // load, so it is started again (from its string, for a page from a
    // string) rather than lost, as often as that page sends while the next
    // one loads, up to a bound. One that never gets through then fails, and
    // not as "cancelled": that would tell the delegate someone meant it, and
    // it would wait for the load for good.
    const bool cancelled = ownLoadInterrupted ||
                           g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                           (fromString && ioCancelled);
    if (provisional && cancelled && !self->cancelExpected_ && uri && self->isOwnLoad(uri)) {
        if (self->restartCancelledLoad(uri, true)) return TRUE;
        failure = detail::cancelledAgainAndAgain(uri);
    }
    self->disarmLoadTimeout();
    self->reportFailure(failure, provisional);
    return TRUE;  // no engine error page
}

void WebViewCore::reportFailure(const Error& failure, bool provisional) {
    std::weak_ptr<WebViewCore> weak = weak_from_this();
    WebEngine::shared().deliver([weak, failure, provisional] {
        if (auto core = weak.lock(); core && core->events_.failed) core->events_.failed(failure, provisional);
    });
}

} // namespace platform

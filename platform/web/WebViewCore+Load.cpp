// WebViewCore: starting and stopping main-frame loads (a request, a page
// from a string, a reload, a history move). Each load waits until the
// engine's network process has taken the certificate allowances, the view's
// process may name local files, and, in a fresh process, its first-load turn
// has come (WebEngine::afterFirstLoadTurn); a stop before the engine started
// a load it had been given ends that load as it starts.
#include "platform/web/WebViewCore+Internal.h"

#include "platform/dispatch/RunLoop.h"

namespace platform {

void WebViewCore::expectOwnNavigation(const std::string& url) { expectedURL_ = detail::withoutTrailingSlash(url); }

void WebViewCore::supersedeRetry() {
    disarmLoadTimeout();
    disarmQuietPage();
    missingResourcesGivenUp_ = false;
    // A load let through before it started, that never asked (stopped, or
    // gone with its process), lets no later load of the same page through
    // unasked.
    approvedURL_.clear();
    reloadingEndedPage_ = false;
    cancelExpected_ = true;
    ++loadGeneration_;
    retryPending_ = false;
    allowanceWait_ = 0;
    retryStarting_ = false;
    timedOutBeforeStart_ = false;
    stopAtStart_ = false;
    retriedURL_.clear();
}

void WebViewCore::loadRequest(const URLRequest& request) { beginLoad(request, false); }

void WebViewCore::loadApproved(const URLRequest& request) { beginLoad(request, true); }

void WebViewCore::beginLoad(const URLRequest& request, bool approved) {
    supersedeRetry();
    if (approved) approvedURL_ = detail::withoutTrailingSlash(request.URLString());
    lastRequest_ = request;
    lastHTML_.reset();
    supersededReissues_ = 0;
    startLoad(request);
    armLoadTimeout(request.timeoutInterval());
}

void WebViewCore::releaseFirstLoadTurn() {
    if (const std::uint64_t turn = std::exchange(firstLoadTurn_, 0))
        WebEngine::shared().firstLoadEnded(processSerial_, turn);
}

void WebViewCore::startLoad(const URLRequest& request) {
    issueAfterAllowances([request](WebViewCore& core) {
        std::string uri = request.URLString();
        core.expectOwnNavigation(uri);
        core.ownLoadDecided_ = false;
        core.ownLoadAllowed_ = false;
        // The engine sends its settings' user agent whatever the request says,
        // so a request's own "User-Agent" becomes the view's.
        if (auto agent = request.valueForHTTPHeaderField("User-Agent")) core.setUserAgent(*agent);
        WebKitURIRequest* engineRequest = webkit_uri_request_new(uri.c_str());
        if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(engineRequest)) {
            for (const auto& [name, value] : request.allHTTPHeaderFields())
                soup_message_headers_replace(headers, name.c_str(), value.c_str());
        }
        webkit_web_view_load_request(core.view_, engineRequest);
        g_object_unref(engineRequest);
    });
}

void WebViewCore::allowTrustedCertificates() {
    WebEngine::shared().allowExtraTrustedCertificates(webkit_web_view_get_context(view_));
}

void WebViewCore::issueAfterAllowances(std::function<void(WebViewCore&)> issue) {
    allowTrustedCertificates();
    WebEngine& engine = WebEngine::shared();
    WebKitWebContext* context = webkit_web_view_get_context(view_);
    const bool allowancesTaken = engine.certificateAllowancesTaken(context);
    const bool turnTaken =
        engine.firstLoadsSettled(processSerial_) || engine.holdsFirstLoadTurn(processSerial_, firstLoadTurn_);
    if (allowancesTaken && engine.localFilesGiven(processSerial_) && turnTaken && !replacementPending_) {
        allowanceWait_ = 0;
        awaitingStart_ = true;
        issue(*this);
        return;
    }
    // Also until the view's process may name local files (a server may
    // redirect this load to one; see WebEngine::localFilesGiven), and, in a
    // fresh process, until no other first load is under way there (see
    // WebEngine::afterFirstLoadTurn). Both belong to the process the view
    // is in now: when its engine view is replaced meanwhile (its process
    // ended), the load waits again for those of its new one.
    const unsigned wait = allowanceWait_ = ++allowanceWaits_;
    std::weak_ptr<WebViewCore> weak = weak_from_this();
    auto afterLocalFiles = [weak, wait, process = processSerial_, issue = std::move(issue)] {
        WebEngine::shared().afterLocalFilesGiven(process, [weak, wait, process, issue] {
            auto go = [weak, wait, process, issue](std::uint64_t turn) {
                auto core = weak.lock();
                if (!core || core->allowanceWait_ != wait) return false;
                if (core->processSerial_ != process || core->replacementPending_) {
                    core->issueAgainLater(wait, issue);
                    return false;
                }
                core->allowanceWait_ = 0;
                core->firstLoadTurn_ = turn;
                core->awaitingStart_ = true;
                issue(*core);
                return true;
            };
            auto core = weak.lock();
            if (core && WebEngine::shared().holdsFirstLoadTurn(process, core->firstLoadTurn_)) go(core->firstLoadTurn_);
            else WebEngine::shared().afterFirstLoadTurn(process, go);
        });
    };
    if (allowancesTaken) afterLocalFiles();
    else engine.afterCertificateAllowancesTaken(context, std::move(afterLocalFiles));
}

void WebViewCore::issueAgainLater(unsigned wait, std::function<void(WebViewCore&)> issue) {
    // After the replacement, which pageEnded put on the main loop before.
    std::weak_ptr<WebViewCore> weak = weak_from_this();
    RunLoop::main().performBlock([weak, wait, issue = std::move(issue)] {
        if (auto core = weak.lock(); core && core->allowanceWait_ == wait) core->issueAfterAllowances(issue);
    });
    RunLoop::main().wakeUp();
}

void WebViewCore::loadHTML(const std::string& html, const URLPtr& baseURL) {
    std::string base = baseURL ? baseURL->absoluteString() : std::string("about:blank");
    supersedeRetry();
    lastRequest_ = URLRequest();
    lastHTML_ = HTMLLoad{html, baseURL ? std::optional<std::string>(base) : std::nullopt, base};
    supersededReissues_ = 0;
    loadLastHTML();
}

void WebViewCore::loadLastHTML() {
    issueAfterAllowances([](WebViewCore& core) {
        core.ownLoadAllowed_ = false;
        core.ownLoadDecided_ = false;
        core.expectOwnNavigation(core.lastHTML_->navigationURL);
        // The text goes in whole, with its length: a NUL in it is a character
        // of the page, not its end.
        const std::string& html = core.lastHTML_->html;
        const char* base = core.lastHTML_->baseURL ? core.lastHTML_->baseURL->c_str() : nullptr;
        // The engine refuses empty bytes without a word (and would load
        // nothing); an empty text is an empty page.
        if (html.empty()) {
            webkit_web_view_load_html(core.view_, "", base);
            return;
        }
        GBytes* bytes = g_bytes_new(html.data(), html.size());
        webkit_web_view_load_bytes(core.view_, bytes, "text/html", "UTF-8", base);
        g_bytes_unref(bytes);
    });
}

bool WebViewCore::isLastHTMLLoad(const char* uri) const {
    return lastHTML_ && uri &&
           detail::withoutTrailingSlash(uri) == detail::withoutTrailingSlash(lastHTML_->navigationURL);
}

bool WebViewCore::isOwnLoad(const std::string& uri) const {
    return isLastHTMLLoad(uri.c_str()) ||
           (lastRequest_.URL() &&
            detail::withoutTrailingSlash(uri) == detail::withoutTrailingSlash(lastRequest_.URLString()));
}

void WebViewCore::reload() {
    std::string ended = std::move(endedPageURL_);
    endedPageURL_.clear();
    if (ended.empty() || webkit_web_view_get_uri(view_)) {
        supersedeRetry();
        webkit_web_view_reload(view_);
        return;
    }
    // The page ended with its web process, and its history with the engine
    // view: the page is loaded again, as a reload (a page from a string from
    // its string).
    if (lastHTML_ && detail::withoutTrailingSlash(lastHTML_->navigationURL) == detail::withoutTrailingSlash(ended)) {
        supersedeRetry();
        supersededReissues_ = 0;
        loadLastHTML();
    } else if (lastRequest_.URL() &&
               detail::withoutTrailingSlash(lastRequest_.URLString()) == detail::withoutTrailingSlash(ended)) {
        loadRequest(URLRequest(lastRequest_));
    } else if (auto url = URLFromEngineAddress(ended)) {
        loadRequest(URLRequest(url));
    } else {
        return;
    }
    reloadingEndedPage_ = true;
}

void WebViewCore::stopLoading() {
    // A retry that waits, planned or for the allowances, has announced its start.
    bool retrying = retryPending_ || (allowanceWait_ && retryStarting_);
    const bool unstarted = awaitingStart_ && webkit_web_view_is_loading(view_);
    supersedeRetry();
    if (unstarted) {
        // The engine has the load but has not started it: stopped now, it
        // would be dropped without a word and the view would go on loading
        // (holding its process's first-load turn, say). It is refused when
        // asked about (now, when the question is open) or stopped as it starts.
        stopAtStart_ = true;
        if (auto refuse = std::exchange(refuseOwnNavigation_, nullptr)) refuse();
    } else {
        webkit_web_view_stop_loading(view_);
    }
    if (!retrying) return;
    // Between two attempts the engine has nothing to stop; the load still ends cancelled.
    reportFailure(makeURLError(URLErrorCancelled, retryURL_), true);
}

void WebViewCore::goBack() {
    supersedeRetry();
    webkit_web_view_go_back(view_);
}

void WebViewCore::goForward() {
    supersedeRetry();
    webkit_web_view_go_forward(view_);
}

bool WebViewCore::canGoBack() const { return webkit_web_view_can_go_back(view_); }
bool WebViewCore::canGoForward() const { return webkit_web_view_can_go_forward(view_); }
bool WebViewCore::isLoading() const { return retryPending_ || allowanceWait_ || webkit_web_view_is_loading(view_); }

} // namespace platform

// WebViewCore: a main-frame load started again as the same load, with no
// second policy question or start event: after the engine refused a
// certificate the loading system trusts, lost one (a connection cancelled
// underneath), cancelled or dropped the load though nobody stopped it (its
// network process ended under it, say), or replaced it by a page navigation
// that policy then refused (reissued, up to kMaxSupersededReissues times a
// load).
#include "platform/web/WebViewCore+Internal.h"

#include "platform/dispatch/RunLoop.h"

namespace platform {

namespace {

// How long a look at a server's certificate may take.
constexpr double kCertificateCheckSeconds = 10.0;

} // namespace

void WebViewCore::reissueSupersededLoad(unsigned generation) {
    if (loadGeneration_ != generation || !ownLoadDecided_) return;
    if (supersededReissues_ >= kMaxSupersededReissues) {
        // The page being replaced took the load's place once too often:
        // nothing is left loading, and the engine reports nothing, so the
        // load fails here (once: the load is no longer waiting).
        ownLoadDecided_ = false;
        disarmLoadTimeout();
        reportFailure(
            detail::cancelledAgainAndAgain(lastHTML_ ? lastHTML_->navigationURL : lastRequest_.URLString()), true);
        return;
    }
    ++supersededReissues_;
    // From the main loop, once the engine has taken the refusal.
    std::weak_ptr<WebViewCore> weak = weak_from_this();
    RunLoop::main().performBlock([weak, generation] {
        auto core = weak.lock();
        if (!core || core->loadGeneration_ != generation || !core->ownLoadDecided_) return;
        // A load the delegate let through is not put to it again: it may
        // refuse a second navigation to the same page (the SDK core page does).
        const bool allowed = core->ownLoadAllowed_;
        if (core->lastHTML_) {
            if (allowed) core->approvedURL_ = detail::withoutTrailingSlash(core->lastHTML_->navigationURL);
            core->loadLastHTML();
        } else if (core->lastRequest_.URL()) {
            if (allowed) core->approvedURL_ = detail::withoutTrailingSlash(core->lastRequest_.URLString());
            core->startLoad(core->lastRequest_);
        }
    });
    RunLoop::main().wakeUp();
}

// A main-frame load refused for its certificate is retried (once) when the
// certificate is one the loading system trusts; otherwise it fails as usual.
gboolean WebViewCoreSignals::onTLSErrors(::WebKitWebView* view, const char* uri, GTlsCertificate* certificate,
                                         GTlsCertificateFlags, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    URLPtr url = URLFromEngineAddress(uri ? uri : "");
    auto host = url ? url->host() : std::nullopt;
    if (!host || self->retriedURL_ == detail::withoutTrailingSlash(uri) ||
        !WebEngine::shared().trustCertificateForHost(certificate, *host, webkit_web_view_get_context(view)))
        return FALSE;
    self->stoppedByUs_ = true;  // the refused attempt ends without a finish
    self->retryFromMainLoop(url);
    return TRUE;
}

bool WebViewCore::restartCancelledLoad(const std::string& uri, bool asReissue) {
    URLPtr url = URLFromEngineAddress(uri);
    if (!url) return false;
    if (asReissue) {
        if (supersededReissues_ >= kMaxSupersededReissues) return false;
        ++supersededReissues_;
    } else if (retriedURL_ == detail::withoutTrailingSlash(uri)) {
        return false;
    }
    stoppedByUs_ = true;
    retryFromMainLoop(url);
    return true;
}

void WebViewCore::retryFromMainLoop(const URLPtr& url) {
    unsigned generation = planRetry(url);
    // Started again from the main loop, once the engine is done with this attempt.
    std::weak_ptr<WebViewCore> weak = weak_from_this();
    RunLoop::main().performBlock([weak, url, generation] {
        if (auto core = weak.lock(); core && core->retryPending_ && core->loadGeneration_ == generation)
            core->retryLoad(url);
    });
}

bool WebViewCore::recoverLostCertificate(const std::string& uri, const Error& failure) {
    URLPtr url = URLFromEngineAddress(uri);
    if (!url || url->scheme().value_or("") != "https" || retriedURL_ == detail::withoutTrailingSlash(uri)) return false;
    stoppedByUs_ = true;
    unsigned generation = planRetry(url);
    std::weak_ptr<WebViewCore> weak = weak_from_this();
    WebEngine::shared().checkServerCertificate(
        url, webkit_web_view_get_context(view_), kCertificateCheckSeconds,
        [weak, url, generation, failure](WebEngine::ServerCertificate answer) {
            auto core = weak.lock();
            if (!core || !core->retryPending_ || core->loadGeneration_ != generation) return;
            if (answer == WebEngine::ServerCertificate::Accepted) {
                core->retryLoad(url);
                return;
            }
            core->retryPending_ = false;
            core->disarmLoadTimeout();
            // The certificate was the reason: say so rather than "cancelled".
            Error reported = answer == WebEngine::ServerCertificate::Untrusted
                                 ? makeURLError(URLErrorSecureConnectionFailed, url)
                                 : failure;
            core->reportFailure(reported, true);
        });
    return true;
}

unsigned WebViewCore::planRetry(const URLPtr& url) {
    retryPending_ = true;
    retryURL_ = url;
    return loadGeneration_;
}

void WebViewCore::retryLoad(const URLPtr& url) {
    retryPending_ = false;
    retriedURL_ = detail::withoutTrailingSlash(url->absoluteString());
    retryStarting_ = true;
    if (isLastHTMLLoad(retriedURL_.c_str())) {
        loadLastHTML();
        return;
    }
    approvedURL_ = retriedURL_;
    // The same request again (its header fields too) when it was this one.
    bool same = lastRequest_.URL() && detail::withoutTrailingSlash(lastRequest_.URLString()) == retriedURL_;
    startLoad(same ? lastRequest_ : URLRequest(url));
}

} // namespace platform

#pragma once
// What the sources of WebViewCore (platform/web/WebViewCore*.cpp) share and
// nobody else sees: the engine's signals as the core takes them, and the few
// helpers more than one of those sources uses. Main thread, like the core.
#include "platform/net/URLError.h"
#include "platform/web/WebEngine.h"
#include "platform/web/WebViewCore.h"

#include <chrono>
#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <utility>
#include <webkit2/webkit2.h>

// The engine's checked cast to its view type. It names the type unqualified,
// so it is used from here, outside namespace platform, whose own
// WebKitWebView class would otherwise be the one meant.
inline ::WebKitWebView* asEngineWebView(gpointer object) { return WEBKIT_WEB_VIEW(object); }

namespace platform {

// The engine's signals of a view (and of its content manager), connected with
// the core as their data (WebViewCore::makeEngineView, setUp).
struct WebViewCoreSignals {
    static gboolean onDecidePolicy(::WebKitWebView*, WebKitPolicyDecision*, int type, gpointer self);
    static void onLoadChanged(::WebKitWebView*, int event, gpointer self);
    static gboolean onLoadFailed(::WebKitWebView*, int event, const char* uri, GError* error, gpointer self);
    static gboolean onScriptDialog(::WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    static GtkWidget* onCreate(::WebKitWebView*, void* action, gpointer self);
    static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static void onResponsive(::WebKitWebView*, GParamSpec*, gpointer self);
    static void onTerminated(::WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean onUserMessage(::WebKitWebView*, WebKitUserMessage* message, gpointer self);
    static void onLoadingChanged(::WebKitWebView*, GParamSpec*, gpointer self);
    static void onURIChanged(::WebKitWebView*, GParamSpec*, gpointer self);
    static void onResourceLoadStarted(::WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*,
                                      gpointer self);
    static void onProgress(::WebKitWebView*, GParamSpec*, gpointer self);
    static gboolean onTLSErrors(::WebKitWebView*, const char* uri, GTlsCertificate* certificate,
                                GTlsCertificateFlags errors, gpointer self);
};

namespace detail {

// The world our own scripts run in, apart from the page's.
inline constexpr const char* kInternalWorld = "kestrane-internal";

inline std::string withoutTrailingSlash(std::string text) {
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// How our own load fails when the page being replaced keeps cancelling it:
// not as "cancelled", which would tell the delegate someone meant it.
inline Error cancelledAgainAndAgain(const std::string& uri) {
    return makeURLError(URLErrorUnknown, URLFromEngineAddress(uri),
                        "the load was cancelled again and again, though nobody stopped it");
}

// A script evaluation that has no answer by then is taken for a sign that
// the page's process may hang (see WebViewCore::processBecameUnresponsive):
// a page answers within milliseconds when its process runs scripts at all.
inline constexpr unsigned kUnansweredEvaluationSeconds = 5;

// A process that runs may still never answer: the engine drops an answer
// too large to travel inline whose memory it could not hand over (this
// process out of descriptors at that moment). An answer still missing by the
// time a hung process would have been ended is lost.
inline double lostAnswerMilliseconds() {
    const auto grace = std::chrono::duration_cast<std::chrono::milliseconds>(WebEngine::shared().hangGracePeriod());
    return kUnansweredEvaluationSeconds * 1000.0 + static_cast<double>(grace.count());
}

// Runs `lost` once an answer is taken for lost, unless answered() comes
// first (which ends the wait at once: a view asked many things keeps no
// waits of those answered).
class AnswerBound {
public:
    static std::shared_ptr<AnswerBound> arm(std::function<void()> lost) {
        auto bound = std::make_shared<AnswerBound>();
        bound->lost_ = std::move(lost);
        bound->source_ = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(lostAnswerMilliseconds()),
            [](gpointer data) -> gboolean {
                auto& self = **static_cast<std::shared_ptr<AnswerBound>*>(data);
                self.source_ = 0;
                if (auto lost = std::exchange(self.lost_, nullptr)) lost();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<AnswerBound>(bound), [](gpointer data) { delete static_cast<std::shared_ptr<AnswerBound>*>(data); });
        return bound;
    }
    void answered() {
        lost_ = nullptr;
        if (source_) g_source_remove(std::exchange(source_, 0));
    }

private:
    std::function<void()> lost_;
    guint source_ = 0;
};

} // namespace detail

} // namespace platform

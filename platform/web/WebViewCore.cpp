#include "platform/web/WebViewCore.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLError.h"
#include "platform/web/EngineRefusals.h"
#include "platform/web/JSCConversion.h"
#include "platform/web/PageDownloads.h"
#include "platform/web/WebEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <sstream>
#include <unistd.h>
#include <utility>
#include <vector>
#include <webkit2/webkit2.h>

// The engine's checked cast to its view type. It names the type unqualified,
// so it is used from here, outside namespace platform, whose own
// WebKitWebView class would otherwise be the one meant.
static ::WebKitWebView* asEngineWebView(gpointer object) { return WEBKIT_WEB_VIEW(object); }

namespace platform {

namespace {

constexpr const char* kInternalWorld = "kestrane-internal";
constexpr const char* kFramesHandler = "kestraneFrames";

// Runs in an isolated world in every frame: sub-frames announce themselves
// (and their departure), the main frame announces a new page and reports the
// document's scroll size whenever it changes.
constexpr const char* kFrameScript = R"JS((function () {
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestraneFrames;
  if (!h) return;
  if (window !== window.top) {
    h.postMessage('sub+');
    window.addEventListener('pagehide', function () { h.postMessage('sub-'); });
    return;
  }
  h.postMessage('main');
  var last = '';
  function report() {
    var d = document.documentElement;
    if (!d) return;
    var s = d.scrollWidth + ',' + d.scrollHeight;
    if (s !== last) { last = s; h.postMessage('size:' + s); }
  }
  function observe() {
    report();
    if (!window.ResizeObserver) return;
    var o = new ResizeObserver(report);
    if (document.documentElement) o.observe(document.documentElement);
    if (document.body) o.observe(document.body);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', observe); else observe();
})();)JS";

constexpr const char* kScrollLockStyle = "html, body { overflow: hidden !important; }";

// How long a look at a server's certificate may take.
constexpr double kCertificateCheckSeconds = 10.0;

// Whether the byte stands for itself in URL text (a "%" only when it starts an escape).
bool standsInURLText(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (isASCIIAlphanumeric(c)) return true;
    if (c == '%')
        return at + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[at + 2]));
    return std::string_view("-._~!$&'()*+,;=:@/?#").find(c) != std::string_view::npos;
}

std::string withoutTrailingSlash(std::string text) {
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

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

// How our own load fails when the page being replaced keeps cancelling it:
// not as "cancelled", which would tell the delegate someone meant it.
Error cancelledAgainAndAgain(const std::string& uri) {
    return makeURLError(URLErrorUnknown, URLFromEngineAddress(uri),
                        "the load was cancelled again and again, though nobody stopped it");
}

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

// Answers a policy question exactly once; one that is dropped unanswered is
// refused, so the engine never waits forever.
struct PolicyAnswer {
    WebKitPolicyDecision* decision;
    bool answered = false;
    explicit PolicyAnswer(WebKitPolicyDecision* d) : decision(WEBKIT_POLICY_DECISION(g_object_ref(d))) {}
    ~PolicyAnswer() {
        if (!answered) webkit_policy_decision_ignore(decision);
        g_object_unref(decision);
    }
    void answer(bool allow) {
        if (answered) return;
        answered = true;
        if (allow) webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
    }
};

// The engine ends this process when it cannot have the descriptors a new
// view needs (its connection to a web process, that process's start): a view
// is refused instead while fewer than these are to be had.
constexpr int kDescriptorsForAView = 16;

bool descriptorsToSpare(int count) {
    std::vector<int> taken;
    for (int fd; static_cast<int>(taken.size()) < count && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.push_back(fd);
    const bool enough = static_cast<int>(taken.size()) == count;
    for (int fd : taken) ::close(fd);
    return enough;
}

class AnswerBound;

struct EvaluationCall {
    std::weak_ptr<WebViewCore> owner;
    // Shared with the bound on the answer; taken by whichever comes first.
    std::shared_ptr<std::function<void(Value, std::optional<Error>)>> completion;
    std::shared_ptr<bool> answered = std::make_shared<bool>(false);
    std::shared_ptr<AnswerBound> bound;
};

// A script evaluation that has no answer by then is taken for a sign that
// the page's process may hang (see WebViewCore::processBecameUnresponsive):
// a page answers within milliseconds when its process runs scripts at all.
constexpr unsigned kUnansweredEvaluationSeconds = 5;

// A process that runs may still never answer: the engine drops an answer
// too large to travel inline whose memory it could not hand over (this
// process out of descriptors at that moment). An answer still missing by the
// time a hung process would have been ended is lost.
double lostAnswerMilliseconds() {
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

Error scriptError(const GError* error) {
    return Error::withDescription("WKErrorDomain", 4, error && error->message ? error->message
                                                                          : "A JavaScript exception occurred");
}

void finishEvaluation(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvaluationCall> call(static_cast<EvaluationCall*>(data));
    *call->answered = true;
    if (call->bound) call->bound->answered();
    if (auto owner = call->owner.lock()) owner->noteAlive();
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(asEngineWebView(source), result, &error);
    Value converted;
    std::optional<Error> failure;
    if (value) {
        converted = valueFromJSC(value);
        g_object_unref(value);
    } else {
        failure = scriptError(error);
    }
    if (error) g_error_free(error);
    auto completion = std::exchange(*call->completion, nullptr);
    if (!completion) return;
    WebEngine::shared().deliver([completion, converted, failure] { completion(converted, failure); });
}

} // namespace

// A page's navigation question on its way to the view's delegate.
struct WebViewCore::NavigationQuestion {
    WebNavigation navigation;
    std::shared_ptr<PolicyAnswer> answer;
    std::size_t bytes = 0;  // of its address, while the view holds it
};

void WebViewCore::releaseHeldQuestion(const std::shared_ptr<NavigationQuestion>& question) {
    const auto found = std::find(held_.begin(), held_.end(), question);
    if (found == held_.end()) return;
    heldBytes_ -= question->bytes;
    held_.erase(found);
    if (held_.empty()) refusedWhileHeld_ = 0;
}

URLPtr URLFromEngineAddress(std::string_view address) {
    if (auto url = URL::create(address)) return url;
    // Brackets stay around a host (an IPv6 literal), and the first "#" stays
    // the fragment's start.
    std::size_t authorityEnd = 0;
    if (std::size_t slashes = address.find("://"); slashes != std::string_view::npos)
        authorityEnd = std::min(address.find_first_of("/?#", slashes + 3), address.size());
    bool inFragment = false;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(address.size() + 16);
    for (std::size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        const bool keep = (c == '[' || c == ']') ? i < authorityEnd
                          : c == '#'             ? !inFragment
                                                 : standsInURLText(address, i);
        if (c == '#') inFragment = true;
        if (keep) {
            escaped += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 15];
        }
    }
    return URL::create(escaped);
}

struct WebViewCoreSignals {
    static gboolean onDecidePolicy(::WebKitWebView*, WebKitPolicyDecision*, int type, gpointer self);
    static void onLoadChanged(::WebKitWebView*, int event, gpointer self);
    static gboolean onLoadFailed(::WebKitWebView*, int event, const char* uri, GError* error, gpointer self);
    static gboolean onScriptDialog(::WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    static GtkWidget* onCreate(::WebKitWebView*, void* action, gpointer self);
    static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static void onResponsive(::WebKitWebView*, GParamSpec*, gpointer self);
    static void onTerminated(::WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static void onLoadingChanged(::WebKitWebView*, GParamSpec*, gpointer self);
    static void onURIChanged(::WebKitWebView*, GParamSpec*, gpointer self);
    static void onResourceLoadStarted(::WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*,
                                      gpointer data) {
        auto* self = static_cast<WebViewCore*>(data);
        if (resource == webkit_web_view_get_main_resource(view)) self->watchMainResource(resource);
        self->notePageProgress();
    }
    static void onProgress(::WebKitWebView*, GParamSpec*, gpointer data) {
        static_cast<WebViewCore*>(data)->notePageProgress();
    }
    static gboolean onTLSErrors(::WebKitWebView*, const char* uri, GTlsCertificate* certificate,
                                GTlsCertificateFlags errors, gpointer self);
};

std::shared_ptr<WebViewCore> WebViewCore::create(bool interceptSubresources, Error* error) {
    // The test run gives no web-engine slot to the processes of tests it lists
    // as making no web view; one of them that makes a view all the same is
    // stopped here, by name, rather than crowding the machine unseen.
    if (const char* off = std::getenv("KESTRANE_NO_WEB_VIEWS"); off && *off && std::strcmp(off, "0") != 0) {
        std::fprintf(stderr, "KESTRANE_NO_WEB_VIEWS is set, yet this process makes a web view: a test listed as "
                             "making none makes one.\n");
        std::abort();
    }
    if (!WebEngine::shared().start(error)) return nullptr;
    if (!descriptorsToSpare(kDescriptorsForAView)) {
        setError(error, Error::withDescription(kWebEngineErrorDomain, WebEngineErrorNoDescriptors,
                                               "A web view cannot be made: the process has almost no file "
                                               "descriptor left."));
        return nullptr;
    }
    std::shared_ptr<WebViewCore> core(new WebViewCore());
    if (!core->setUp(interceptSubresources, error)) return nullptr;
    return core;
}

bool WebViewCore::setUp(bool interceptSubresources, Error* error) {
    WebEngine& engine = WebEngine::shared();
    WebKitWebContext* context = interceptSubresources ? engine.subresourceContext() : engine.sharedContext();
    contentManager_ = webkit_user_content_manager_new();
    WebKitUserScript* frames = webkit_user_script_new_for_world(
        kFrameScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kInternalWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_, frames);
    webkit_user_script_unref(frames);
    webkit_user_content_manager_register_script_message_handler_in_world(contentManager_, kFramesHandler,
                                                                         kInternalWorld);
    g_signal_connect(contentManager_, "script-message-received::kestraneFrames", G_CALLBACK(WebViewCoreSignals::onMessage), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Pages are drawn without the accelerated compositor: under Xvfb its
    // layers are GL buffers drawn in software, which cost a web process more
    // than its page, and offscreen views gain nothing from it.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    EngineRefusals::restrictSettings(settings);
    window_ = gtk_offscreen_window_new();
    makeEngineView(context, settings);
    g_object_unref(settings);
    return true;
}

void WebViewCore::makeEngineView(WebKitWebContext* context, WebKitSettings* settings) {
    // Related to the context's hidden view: the view shares its web process.
    WebEngine& engine = WebEngine::shared();
    // Or to its own process's hidden view: a fresh one once that process has ended.
    if (wantsOwnProcess_ && !engine.ownProcessView(ownProcess_)) ownProcess_ = engine.openOwnProcess(context);
    _WebKitWebView* related = wantsOwnProcess_ ? engine.ownProcessView(ownProcess_) : engine.relatedViewFor(context);
    releaseFirstLoadTurn();
    const std::uint64_t previous =
        std::exchange(processSerial_, wantsOwnProcess_ ? ownProcess_ : engine.relatedViewSerial(context));
    engine.viewJoined(processSerial_);
    if (previous) engine.viewLeft(previous);
    pageNavigations_ = 0;
    pageNavigationBytes_ = 0;
    processIdentifier_ = 0;
    processIdentifierAsked_ = false;
    view_ = asEngineWebView(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                         contentManager_, "settings", settings, nullptr));
    watchPageDownloads(view_, context != engine.subresourceContext());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    setSize(size_);
    gtk_widget_show_all(window_);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(WebViewCoreSignals::onDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(WebViewCoreSignals::onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(WebViewCoreSignals::onLoadFailed), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(WebViewCoreSignals::onScriptDialog), this);
    g_signal_connect(view_, "create", G_CALLBACK(WebViewCoreSignals::onCreate), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(WebViewCoreSignals::onTLSErrors), this);
    g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(WebViewCoreSignals::onResponsive), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(WebViewCoreSignals::onTerminated), this);
    g_signal_connect(view_, "notify::is-loading", G_CALLBACK(WebViewCoreSignals::onLoadingChanged), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(WebViewCoreSignals::onURIChanged), this);
    g_signal_connect(view_, "resource-load-started", G_CALLBACK(WebViewCoreSignals::onResourceLoadStarted), this);
    g_signal_connect(view_, "notify::estimated-load-progress", G_CALLBACK(WebViewCoreSignals::onProgress), this);
    // What the engine would open a window for, or wait on a person for, is refused.
    EngineRefusals::connect(view_);
}

void WebViewCore::replaceEngineView() {
    // The engine would start a process of its own for the old view's next
    // load; a new view related to the context's hidden view shares the
    // context's process again. Scripts, style sheets, message handlers and
    // settings are kept; the history of the ended page is not.
    ::WebKitWebView* old = view_;
    g_signal_handlers_disconnect_by_data(old, this);
    forgetMainResource();
    GdkRGBA background;
    webkit_web_view_get_background_color(old, &background);
    WebKitSettings* settings = WEBKIT_SETTINGS(g_object_ref(webkit_web_view_get_settings(old)));
    g_object_ref(old);
    gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(old));
    makeEngineView(webkit_web_view_get_context(old), settings);
    webkit_web_view_set_background_color(view_, &background);
    g_object_unref(settings);
    // Destroyed, not only let go: an evaluation still waiting on it holds a
    // reference, and the page (a live one, when discarded) would go on.
    gtk_widget_destroy(GTK_WIDGET(old));
    g_object_unref(old);
    // What the old view had not started is gone with it.
    replacementPending_ = false;
    awaitingStart_ = false;
    stopAtStart_ = false;
    refuseOwnNavigation_ = nullptr;
}

void WebViewCore::discardPage() {
    // What the page had under way ends with it: whoever discards it loads what comes next.
    supersedeRetry();
    releaseFirstLoadTurn();
    // The questions the page had waiting are refused, and what they hold is let go now.
    for (const auto& question : std::exchange(held_, {})) question->answer->answer(false);
    heldBytes_ = 0;
    refusedWhileHeld_ = 0;
    subframes_ = 0;
    provisional_ = false;
    committedURI_.clear();
    webkit_web_view_stop_loading(view_);
    replaceEngineView();
}

void WebViewCore::releaseFirstLoadTurn() {
    if (const std::uint64_t turn = std::exchange(firstLoadTurn_, 0))
        WebEngine::shared().firstLoadEnded(processSerial_, turn);
}

WebViewCore::~WebViewCore() {
    releaseFirstLoadTurn();
    if (processSerial_) WebEngine::shared().viewLeft(processSerial_);
    if (ownProcess_) WebEngine::shared().closeOwnProcess(ownProcess_);
    if (hangTimer_) g_source_remove(hangTimer_);
    if (livenessTick_) g_source_remove(livenessTick_);
    disarmLoadTimeout();
    disarmQuietPage();
    forgetMainResource();
    if (view_) {
        g_signal_handlers_disconnect_by_data(view_, this);
        webkit_web_view_stop_loading(view_);
    }
    if (contentManager_) {
        g_signal_handlers_disconnect_by_data(contentManager_, this);
        if (scrollLockSheet_) webkit_user_style_sheet_unref(static_cast<WebKitUserStyleSheet*>(scrollLockSheet_));
        g_object_unref(contentManager_);
    }
    if (window_) gtk_widget_destroy(window_);
}

void WebViewCore::expectOwnNavigation(const std::string& url) { expectedURL_ = withoutTrailingSlash(url); }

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
    if (approved) approvedURL_ = withoutTrailingSlash(request.URLString());
    lastRequest_ = request;
    lastHTML_.reset();
    supersededReissues_ = 0;
    startLoad(request);
    armLoadTimeout(request.timeoutInterval());
}

unsigned WebViewCore::afterRealTime(double milliseconds, std::function<void(WebViewCore&)> block) {
    struct Pending {
        std::weak_ptr<WebViewCore> core;
        std::function<void(WebViewCore&)> block;
    };
    return g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::clamp(milliseconds, 1.0, static_cast<double>(G_MAXUINT))),
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<Pending*>(data);
            if (auto core = pending->core.lock()) pending->block(*core);
            return G_SOURCE_REMOVE;
        },
        new Pending{weak_from_this(), std::move(block)}, [](gpointer data) { delete static_cast<Pending*>(data); });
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

void WebViewCore::reissueSupersededLoad(unsigned generation) {
    if (loadGeneration_ != generation || !ownLoadDecided_) return;
    if (supersededReissues_ >= kMaxSupersededReissues) {
        // The page being replaced took the load's place once too often:
        // nothing is left loading, and the engine reports nothing, so the
        // load fails here (once: the load is no longer waiting).
        ownLoadDecided_ = false;
        disarmLoadTimeout();
        reportFailure(cancelledAgainAndAgain(lastHTML_ ? lastHTML_->navigationURL : lastRequest_.URLString()), true);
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
            if (allowed) core->approvedURL_ = withoutTrailingSlash(core->lastHTML_->navigationURL);
            core->loadLastHTML();
        } else if (core->lastRequest_.URL()) {
            if (allowed) core->approvedURL_ = withoutTrailingSlash(core->lastRequest_.URLString());
            core->startLoad(core->lastRequest_);
        }
    });
    RunLoop::main().wakeUp();
}

bool WebViewCore::isLastHTMLLoad(const char* uri) const {
    return lastHTML_ && uri && withoutTrailingSlash(uri) == withoutTrailingSlash(lastHTML_->navigationURL);
}

bool WebViewCore::isOwnLoad(const std::string& uri) const {
    return isLastHTMLLoad(uri.c_str()) ||
           (lastRequest_.URL() && withoutTrailingSlash(uri) == withoutTrailingSlash(lastRequest_.URLString()));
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
    if (lastHTML_ && withoutTrailingSlash(lastHTML_->navigationURL) == withoutTrailingSlash(ended)) {
        supersedeRetry();
        supersededReissues_ = 0;
        loadLastHTML();
    } else if (lastRequest_.URL() && withoutTrailingSlash(lastRequest_.URLString()) == withoutTrailingSlash(ended)) {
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

std::string WebViewCore::currentURL() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

std::string WebViewCore::loadStateDescription() const {
    std::ostringstream out;
    out << "engine loading " << (webkit_web_view_is_loading(view_) ? 1 : 0) << " progress "
        << webkit_web_view_get_estimated_load_progress(view_) << " URL \"" << currentURL() << "\" started \""
        << startedURI_ << "\" committed \"" << committedURI_ << "\" provisional " << provisional_ << " finished "
        << pageFinished_ << " stopped by us " << stoppedByUs_ << " retry pending " << retryPending_
        << " allowance wait " << allowanceWait_ << " generation " << loadGeneration_ << " process ends "
        << processEnds_ << " process serial " << processSerial_ << " responsive "
        << (webkit_web_view_get_is_web_process_responsive(view_) ? 1 : 0) << " last engine failure \""
        << lastEngineFailure_ << "\"";
    return out.str();
}

int WebViewCore::mainDocumentStatusCode() const {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view_);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    return response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
}

WebNavigation WebViewCore::describe(WebKitPolicyDecision* decision, bool newWindow) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* engineRequest = webkit_navigation_action_get_request(action);
    // Seen in place: a page's script message is an address of up to megabytes.
    const std::string_view uri = webkit_uri_request_get_uri(engineRequest);

    WebNavigation navigation;
    navigation.engineType = static_cast<int>(webkit_navigation_action_get_navigation_type(action));
    navigation.newWindow = newWindow;
    navigation.userGesture = webkit_navigation_action_is_user_gesture(action);
    if (const char* name = webkit_navigation_action_get_frame_name(action)) navigation.targetFrameName = name;

    bool ours = !expectedURL_.empty() && withoutTrailingSlash(std::string(uri)) == expectedURL_;
    if (ours) {
        expectedURL_.clear();
        ownLoadDecided_ = true;
        if (reloadingEndedPage_) navigation.engineType = WEBKIT_NAVIGATION_TYPE_RELOAD;
        reloadingEndedPage_ = false;
    }
    bool history = navigation.engineType == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD ||
                   navigation.engineType == WEBKIT_NAVIGATION_TYPE_RELOAD;
    bool mainRedirect = webkit_navigation_action_is_redirect(action) && provisional_;
    navigation.serverRedirect = mainRedirect && !newWindow;
    // Only an inline frame loads "about:srcdoc".
    bool srcdoc = uri == "about:srcdoc";
    navigation.mainFrame = !srcdoc && (newWindow || ours || history || mainRedirect || subframes_ == 0);

    URLPtr url = URLFromEngineAddress(uri);
    navigation.request = URLRequest(url);
    if (const char* method = webkit_uri_request_get_http_method(engineRequest))
        navigation.request.setHTTPMethod(method);
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(engineRequest)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char *name, *value;
        while (soup_message_headers_iter_next(&iter, &name, &value))
            navigation.request.addValueForHTTPHeaderField(value, name);
    }
    navigation.request.setMainDocumentURL(navigation.mainFrame ? url : URLFromEngineAddress(currentURL()));
    return navigation;
}

gboolean WebViewCoreSignals::onDecidePolicy(::WebKitWebView*, WebKitPolicyDecision* decision, int type, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // The engine's own answer would save an attachment as a file in the
        // user's folders. A phone's web view keeps no page on disk: what it
        // can show it shows (an attachment too), anything else is not loaded.
        // The engine ends the load of a main-frame answer it does not show (a
        // file, no content) "interrupted by policy", as a message of the page
        // being replaced ends ours: that load failed (see onLoadFailed).
        auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const bool showable = webkit_response_policy_decision_is_mime_type_supported(answer);
        if (webkit_response_policy_decision_is_main_frame_main_resource(answer)) {
            const guint status = webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(answer));
            const char* why = status == 204 || status == 205 ? "the server sent no content"
                              : !showable                    ? "the content cannot be shown"
                                                             : nullptr;
            if (why) self->unshowable_ = {webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(answer)), why};
        }
        if (showable) webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!self->approvedURL_.empty() && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (withoutTrailingSlash(uri) == self->approvedURL_) {
            self->approvedURL_.clear();
            self->expectedURL_.clear();
            self->ownLoadDecided_ = true;
            self->ownLoadAllowed_ = true;
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    const bool ownLoadWaiting = self->ownLoadDecided_;
    WebNavigation navigation = self->describe(decision, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
    const bool isOwnLoad = !ownLoadWaiting && self->ownLoadDecided_;
    if (isOwnLoad && self->stopAtStart_) {
        // Stopped before the engine asked: it goes no further.
        self->ownLoadDecided_ = false;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const bool supersedesOwnLoad =
        ownLoadWaiting && navigation.mainFrame && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
    const unsigned generation = self->loadGeneration_;
    // Our own request, already let through, asked about again before it
    // started: the engine moved it to another web process. Refusing it there
    // would leave the view without a load.
    if (supersedesOwnLoad && self->ownLoadAllowed_ && !self->lastHTML_ &&
        navigation.engineType == WEBKIT_NAVIGATION_TYPE_OTHER && self->lastRequest_.URL() &&
        withoutTrailingSlash(navigation.request.URLString()) == withoutTrailingSlash(self->lastRequest_.URLString())) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Now and then the engine, having let a page from a string through, asks
    // again for its base URL as a plain navigation before anything started —
    // and would fetch that URL from the network in the page's place. That
    // navigation is refused and the page loaded again from its string.
    if (supersedesOwnLoad && navigation.engineType == WEBKIT_NAVIGATION_TYPE_OTHER &&
        self->supersededReissues_ < WebViewCore::kMaxSupersededReissues &&
        self->isLastHTMLLoad(navigation.request.URLString().c_str())) {
        webkit_policy_decision_ignore(decision);
        self->reissueSupersededLoad(generation);
        return TRUE;
    }
    const std::size_t bytes = navigation.request.URL() ? navigation.request.URL()->absoluteString().size() : 0;
    if (!isOwnLoad) {
        ++self->pageNavigations_;
        self->pageNavigationBytes_ += bytes;
    }
    auto question = std::make_shared<WebViewCore::NavigationQuestion>();
    question->answer = std::make_shared<PolicyAnswer>(decision);
    if (isOwnLoad) {
        std::weak_ptr<PolicyAnswer> open = question->answer;
        self->refuseOwnNavigation_ = [open] {
            if (auto answer = open.lock()) answer->answer(false);
        };
    }
    // Held back, a page's navigation waits in the view (which lets it go with
    // the page) within the view's bound; past the bound it is refused at once.
    const bool holds = WebEngine::shared().holdsDeliveries() && !isOwnLoad && !supersedesOwnLoad &&
                       !navigation.serverRedirect;
    if (holds) {
        if (self->held_.size() >= self->heldCountBound_ || self->heldBytes_ + bytes > self->heldBytesBound_) {
            question->answer->answer(false);
            ++self->refusedWhileHeld_;
            if (self->navigationsRefused_) {
                // Told at once: each further question the page sends costs the
                // app its bytes, several times over, until the page is gone.
                auto refused = self->navigationsRefused_;
                refused(self->refusedWhileHeld_);
            }
            return TRUE;
        }
        question->bytes = bytes;
        self->heldBytes_ += bytes;
        self->held_.push_back(question);
    }
    std::weak_ptr<WebViewCore> weak = self->weak_from_this();
    // A server redirect that policy refuses ends the load that followed it.
    std::string redirect;
    if (navigation.serverRedirect)
        redirect = webkit_uri_request_get_uri(webkit_navigation_action_get_request(
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision))));
    question->navigation = std::move(navigation);
    using Question = std::shared_ptr<WebViewCore::NavigationQuestion>;
    auto ask = [weak, supersedesOwnLoad, isOwnLoad, generation, redirect](const Question& question) {
        auto core = weak.lock();
        auto answer = question->answer;
        if (!core || answer->answered) return;  // answered meanwhile (its load was stopped)
        auto decided = [weak, answer, supersedesOwnLoad, isOwnLoad, generation, redirect](bool allow) {
            if (auto core = weak.lock(); core && !allow && !redirect.empty() && core->loadGeneration_ == generation)
                core->refusedRedirect_ = redirect;
            answer->answer(allow);
            auto core = weak.lock();
            if (!core) return;
            if (allow && isOwnLoad && core->loadGeneration_ == generation && core->ownLoadDecided_)
                core->ownLoadAllowed_ = true;
            if (!allow && supersedesOwnLoad) core->reissueSupersededLoad(generation);
        };
        if (core->events_.decidePolicy) core->events_.decidePolicy(question->navigation, std::move(decided));
        else decided(true);
    };
    if (!holds) {
        WebEngine::shared().deliver([ask, question] { ask(question); });
        return TRUE;
    }
    // A held question is the view's: the block only points at it, and a
    // discarded page's questions are gone when it runs.
    WebEngine::shared().deliver([ask, weak, held = std::weak_ptr(question)] {
        auto question = held.lock();
        if (!question) return;
        if (auto core = weak.lock()) core->releaseHeldQuestion(question);
        ask(question);
    });
    return TRUE;
}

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
        self->askProcessIdentifier();
        self->watchLiveness();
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
        failure = cancelledAgainAndAgain(uri);
    }
    self->disarmLoadTimeout();
    self->reportFailure(failure, provisional);
    return TRUE;  // no engine error page
}

gboolean WebViewCoreSignals::onScriptDialog(::WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        return TRUE;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return TRUE;
    default:
        return TRUE;  // a prompt answers null
    }
    webkit_script_dialog_ref(dialog);
    const std::uint64_t process = self->processSerial_;
    WebEngine::shared().scriptDialogOpened(process);
    // Closed from the main loop, never inside this signal: the engine does
    // not expect a dialog it handed over to be finished before it returns.
    auto closer = std::shared_ptr<WebKitScriptDialog>(dialog, [process](WebKitScriptDialog* d) {
        WebEngine::shared().scriptDialogClosed(process);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                webkit_script_dialog_close(static_cast<WebKitScriptDialog*>(data));
                return G_SOURCE_REMOVE;
            },
            d, [](gpointer data) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(data)); });
    });
    std::string message = webkit_script_dialog_get_message(dialog);
    std::string frameURL = webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "";
    std::weak_ptr<WebViewCore> weak = self->weak_from_this();
    WebEngine::shared().deliver([weak, closer, message, frameURL]() mutable {
        auto core = weak.lock();
        if (!core || !core->events_.alert) return;  // dropping the closer ends the dialog
        auto held = std::make_shared<std::shared_ptr<WebKitScriptDialog>>(std::move(closer));
        core->events_.alert(message, frameURL, [held] { held->reset(); });
    });
    return TRUE;
}

GtkWidget* WebViewCoreSignals::onCreate(::WebKitWebView*, void* action, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    auto* navigationAction = static_cast<WebKitNavigationAction*>(action);
    WebNavigation navigation;
    WebKitURIRequest* engineRequest = webkit_navigation_action_get_request(navigationAction);
    URLPtr url = URLFromEngineAddress(webkit_uri_request_get_uri(engineRequest));
    navigation.request = URLRequest(url);
    navigation.request.setMainDocumentURL(url);
    navigation.engineType = static_cast<int>(webkit_navigation_action_get_navigation_type(navigationAction));
    navigation.newWindow = true;
    navigation.userGesture = webkit_navigation_action_is_user_gesture(navigationAction);
    if (const char* name = webkit_navigation_action_get_frame_name(navigationAction)) navigation.targetFrameName = name;
    std::weak_ptr<WebViewCore> weak = self->weak_from_this();
    WebEngine::shared().deliver([weak, navigation] {
        if (auto core = weak.lock(); core && core->events_.createWindow) core->events_.createWindow(navigation);
    });
    return nullptr;  // no second engine view: the page's window.open gets null
}

void WebViewCoreSignals::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    self->noteAlive();
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    if (message == "main") {
        self->subframes_ = 0;
    } else if (message == "sub+") {
        ++self->subframes_;
    } else if (message == "sub-") {
        self->subframes_ = std::max(0, self->subframes_ - 1);
    } else if (message.rfind("size:", 0) == 0) {
        // "size:W,H", read under the C locale: with a decimal comma W would swallow the ",".
        const char* text = message.c_str() + 5;
        char* end = nullptr;
        const double width = stringToDouble(text, &end);
        if (end == text || *end != ',') return;
        text = end + 1;
        const double height = stringToDouble(text, &end);
        if (end == text) return;
        Size size{width, height};
        if (size == self->contentSize_) return;
        self->contentSize_ = size;
        std::weak_ptr<WebViewCore> weak = self->weak_from_this();
        WebEngine::shared().deliver([weak, size] {
            if (auto core = weak.lock(); core && core->events_.contentSizeChanged) core->events_.contentSizeChanged(size);
        });
    }
}

namespace {
struct HangProbe {
    std::weak_ptr<WebViewCore> core;
    unsigned number;
};
} // namespace

void WebViewCore::processBecameUnresponsive() {
    // Views made from now on get a fresh process, unless they do already. A
    // process that has not started a page yet (it has not taken its local
    // files) is still starting, which on a busy machine outlasts the engine's
    // patience: a fresh one would start as slowly, so views go on joining it,
    // and the check below ends it should it never start.
    WebEngine& engine = WebEngine::shared();
    WebKitWebContext* context = webkit_web_view_get_context(view_);
    if (engine.relatedViewSerial(context) == processSerial_ && engine.localFilesGiven(processSerial_))
        engine.retireRelatedView(context);
    if (hangTimer_) return;
    // The process runs scripts again as soon as it is merely busy no more:
    // an answer to this probe (unless the engine still finds the process
    // unresponsive: then the check starts over), or the engine's own word,
    // ends the check.
    const unsigned number = ++hangProbe_;
    probeAnswered_ = false;
    webkit_web_view_evaluate_javascript(
        view_, "0", -1, kInternalWorld, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<HangProbe> probe(static_cast<HangProbe*>(data));
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(asEngineWebView(source), result, &error))
                g_object_unref(value);
            if (error) g_error_free(error);
            auto core = probe->core.lock();
            if (!core || core->hangProbe_ != probe->number) return;
            core->probeAnswered_ = true;
            if (webkit_web_view_get_is_web_process_responsive(core->view_)) core->processAnswersAgain();
        },
        new HangProbe{weak_from_this(), number});
    signsAtSuspicion_ = engine.signsOfLife(processSerial_);
    // Real time, like the engine's own responsiveness check.
    const auto grace = std::chrono::duration_cast<std::chrono::milliseconds>(engine.hangGracePeriod());
    hangTimer_ = afterRealTime(static_cast<double>(grace.count()), [](WebViewCore& core) {
        core.hangTimer_ = 0;
        // A process that answered, or whose pages did anything meanwhile,
        // runs, however slowly (a new process on a busy machine); it is
        // checked again while the engine still finds it unresponsive. A
        // script dialog on screen holds every page of its process: no hang
        // yet, and the process is checked again until the dialog is closed.
        WebEngine& engine = WebEngine::shared();
        const bool alive = core.probeAnswered_ || engine.signsOfLife(core.processSerial_) != core.signsAtSuspicion_;
        if (alive) {
            if (!webkit_web_view_get_is_web_process_responsive(core.view_)) core.processBecameUnresponsive();
        } else if (engine.openScriptDialogs(core.processSerial_) > 0) {
            core.processBecameUnresponsive();
        } else {
            webkit_web_view_terminate_web_process(core.view_);
        }
    });
}

void WebViewCore::processAnswersAgain() {
    ++hangProbe_;
    if (hangTimer_) g_source_remove(hangTimer_);
    hangTimer_ = 0;
}

void WebViewCoreSignals::onResponsive(::WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    if (webkit_web_view_get_is_web_process_responsive(view)) self->processAnswersAgain();
    else self->processBecameUnresponsive();
}

void WebViewCoreSignals::onTerminated(::WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    ++self->processEnds_;
    self->processIdentifier_ = 0;
    const char* endedByUs = std::exchange(self->endReason_, nullptr);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "the web process crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web process exceeded its memory limit"
                      : endedByUs                                          ? endedByUs
                                                                            : "the web process was ended";
    self->pageEnded(why, self->provisional_ || webkit_web_view_is_loading(view));
}

void WebViewCore::pageEnded(const char* why, bool wasLoading) {
    subframes_ = 0;
    processAnswersAgain();  // nothing left to end
    // The next engine view gets an own process afresh.
    if (ownProcess_) WebEngine::shared().closeOwnProcess(ownProcess_);
    livenessProbeOutstanding_ = false;
    livenessMissed_ = 0;
    disarmQuietPage();
    provisional_ = false;
    if (wasLoading) {
        stoppedByUs_ = true;
        disarmLoadTimeout();
    }
    // What a reload of the view then loads again.
    const std::string shown = currentURL();
    endedPageURL_ = shown.empty() ? committedURI_ : shown;
    committedURI_.clear();
    Error failure = makeURLError(URLErrorNetworkConnectionLost, URLFromEngineAddress(endedPageURL_), why);
    failure.userInfo.set(kWebProcessEndedKey, Value(true));
    // From the main loop: by then every view of the process, the context's
    // hidden view included, has heard the end, so the new engine view joins
    // a fresh process rather than the ended one.
    replacementPending_ = true;
    std::weak_ptr<WebViewCore> weak = weak_from_this();
    RunLoop::main().performBlock([weak, failure, wasLoading] {
        auto core = weak.lock();
        if (!core) return;
        core->replaceEngineView();
        if (wasLoading) core->reportFailure(failure, false);
        WebEngine::shared().deliver([weak, failure] {
            if (auto core = weak.lock(); core && core->events_.processTerminated) core->events_.processTerminated(failure);
        });
    });
}

// Only the end of the page's process empties a view's address, and the
// engine reports that end in the same turn. Now and then, though, when
// several views of a fresh shared process load at once, the engine moves
// one view's load to another process and another view's page goes with the
// old one without a word: its address empties, its load (committed, or even
// finished) never ends, and the view shows nothing. (Our own first loads
// there go one at a time for that reason: WebEngine::afterFirstLoadTurn.)
// That page is looked at once the engine is done with the change.
void WebViewCoreSignals::onURIChanged(::WebKitWebView*, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    if (!self->currentURL().empty() || self->committedURI_.empty()) return;
    std::weak_ptr<WebViewCore> weak = self->weak_from_this();
    const unsigned ends = self->processEnds_;
    RunLoop::main().performBlock([weak, ends] {
        if (auto core = weak.lock()) core->recoverLostPage(ends);
    });
    RunLoop::main().wakeUp();
}

void WebViewCore::recoverLostPage(unsigned processEnds) {
    if (processEnds_ != processEnds || committedURI_.empty() || !currentURL().empty() ||
        webkit_web_view_is_loading(view_) || provisional_ || retryPending_ || allowanceWait_)
        return;
    // Later views do not join the process the page went with.
    WebEngine& engine = WebEngine::shared();
    WebKitWebContext* context = webkit_web_view_get_context(view_);
    if (engine.relatedViewSerial(context) == processSerial_) engine.retireRelatedView(context);
    const bool wasLoading = !pageFinished_ && !stoppedByUs_;
    // Our own load that had not finished is started again (once), as the
    // same load, in a new engine view.
    if (wasLoading && !cancelExpected_ && isOwnLoad(committedURI_) && restartCancelledLoad(committedURI_)) {
        committedURI_.clear();
        replaceEngineView();
        return;
    }
    // Otherwise the view hears it as the end of the page's process.
    pageEnded("the web engine dropped the page", wasLoading);
}

// The engine can drop a main-frame load it has started without a word: the
// view simply stops loading, with neither a failure nor a finish. (Seen when
// several views of a fresh shared process start their first loads at once
// and the engine moves one of those loads to another process: the others'
// loads are gone.) A failure or a finish comes within the same turn as the
// change, so the load is looked at once the engine is done with it.
void WebViewCoreSignals::onLoadingChanged(::WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    if (!webkit_web_view_is_loading(view)) {
        // A first load that ended without a commit passes the turn on.
        self->releaseFirstLoadTurn();
        // A timed-out or stopped load that never started (refused) has nothing left to stop.
        self->timedOutBeforeStart_ = false;
        self->stopAtStart_ = false;
        self->refuseOwnNavigation_ = nullptr;
    }
    if (webkit_web_view_is_loading(view) || !self->provisional_) return;
    std::weak_ptr<WebViewCore> weak = self->weak_from_this();
    const unsigned generation = self->loadGeneration_;
    RunLoop::main().performBlock([weak, generation] {
        if (auto core = weak.lock(); core && core->loadGeneration_ == generation) core->recoverDroppedLoad();
    });
    RunLoop::main().wakeUp();
}

void WebViewCore::recoverDroppedLoad() {
    // A load we stopped or replaced ends as the engine reports it.
    if (!provisional_ || cancelExpected_ || retryPending_ || allowanceWait_ || webkit_web_view_is_loading(view_)) return;
    provisional_ = false;
    const std::string uri = std::exchange(startedURI_, std::string());
    // Our own load is started again, once, as the same load.
    if (isOwnLoad(uri) && restartCancelledLoad(uri)) return;
    stoppedByUs_ = true;
    disarmLoadTimeout();
    reportFailure(makeURLError(URLErrorNetworkConnectionLost, URLFromEngineAddress(uri), "the web engine dropped the load"), true);
}

void WebViewCore::reportFailure(const Error& failure, bool provisional) {
    std::weak_ptr<WebViewCore> weak = weak_from_this();
    WebEngine::shared().deliver([weak, failure, provisional] {
        if (auto core = weak.lock(); core && core->events_.failed) core->events_.failed(failure, provisional);
    });
}

// A main-frame load refused for its certificate is retried (once) when the
// certificate is one the loading system trusts; otherwise it fails as usual.
gboolean WebViewCoreSignals::onTLSErrors(::WebKitWebView* view, const char* uri, GTlsCertificate* certificate,
                                         GTlsCertificateFlags, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    URLPtr url = URLFromEngineAddress(uri ? uri : "");
    auto host = url ? url->host() : std::nullopt;
    if (!host || self->retriedURL_ == withoutTrailingSlash(uri) ||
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
    } else if (retriedURL_ == withoutTrailingSlash(uri)) {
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
    if (!url || url->scheme().value_or("") != "https" || retriedURL_ == withoutTrailingSlash(uri)) return false;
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
    retriedURL_ = withoutTrailingSlash(url->absoluteString());
    retryStarting_ = true;
    if (isLastHTMLLoad(retriedURL_.c_str())) {
        loadLastHTML();
        return;
    }
    approvedURL_ = retriedURL_;
    // The same request again (its header fields too) when it was this one.
    bool same = lastRequest_.URL() && withoutTrailingSlash(lastRequest_.URLString()) == retriedURL_;
    startLoad(same ? lastRequest_ : URLRequest(url));
}

void WebViewCore::watchForAnswer(std::shared_ptr<bool> answered) {
    afterRealTime(kUnansweredEvaluationSeconds * 1000.0, [answered = std::move(answered)](WebViewCore& core) {
        if (!*answered) core.processBecameUnresponsive();
    });
}

void WebViewCore::evaluate(const std::string& script, std::function<void(Value, std::optional<Error>)> completion) {
    auto pending = std::make_shared<std::function<void(Value, std::optional<Error>)>>(std::move(completion));
    auto* call = new EvaluationCall{weak_from_this(), pending, std::make_shared<bool>(false), nullptr};
    watchForAnswer(call->answered);
    if (*pending) {
        call->bound = AnswerBound::arm([pending] {
            auto done = std::exchange(*pending, nullptr);
            if (!done) return;
            WebEngine::shared().deliver([done] {
                done(Value(), Error::withDescription("WKErrorDomain", 1, "The script's result never came back."));
            });
        });
    }
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, finishEvaluation, call);
}

namespace {
struct SyncEvaluation {
    bool done = false;
    std::optional<Value> result;
};
} // namespace

std::optional<Value> WebViewCore::evaluateSynchronously(const std::string& script, double timeoutSeconds) {
    auto state = std::make_shared<SyncEvaluation>();
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<SyncEvaluation>> holder(static_cast<std::shared_ptr<SyncEvaluation>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(asEngineWebView(source), result, &error);
            if (value) {
                (*holder)->result = valueFromJSC(value);
                g_object_unref(value);
            }
            if (error) g_error_free(error);
            (*holder)->done = true;
        },
        new std::shared_ptr<SyncEvaluation>(state));
    WebEngine& engine = WebEngine::shared();
    engine.enterSynchronous();
    RunLoop::main().runUntil([&] { return state->done; }, timeoutSeconds);
    engine.leaveSynchronous();
    if (!state->done) {
        // The page's process is busy past the bound (a page that loops, say):
        // views made from now on do not wait for it, and it is ended unless
        // it answers again within the grace period.
        processBecameUnresponsive();
        return std::nullopt;
    }
    return state->result;
}

namespace {

// A snapshot that comes back at the view's previous size (the page has not
// yet been given the new one: the resize is still on its way to the web
// process) is made again after a pause, a bounded number of times.
constexpr int kSnapshotSizeRetries = 40;
constexpr unsigned kSnapshotRetryMilliseconds = 25;

// The display server backs a window with drawables of at most this many
// pixels a side; a larger window ends the whole process with an X error.
constexpr int kLargestDrawableLength = 32767;
// The most pixels a view is backed with (64 MB a picture: the display server
// and the web process each keep one). A view of 32767 × 32767 pixels (4 GB)
// ends the web process, and every page of the process with it.
constexpr double kLargestDrawableArea = 1 << 24;

// The widget's lengths in whole pixels for a size in points at the widget's
// scale: at least one, and no more than the display server and the web
// process back; a larger size shrinks, first each side on its own, then both
// alike. A page asked for at a larger size (an ad's size, a page's content
// height) is laid out at the smaller one and what lies beyond is not drawn.
std::pair<int, int> widgetLengths(Size points, int scale) {
    scale = std::max(1, scale);
    const double largest = std::floor(static_cast<double>(kLargestDrawableLength) / scale);
    auto length = [largest](double value) { return value >= 1 ? std::min(std::floor(value), largest) : 1.0; };
    double width = length(points.width), height = length(points.height);
    const double area = width * height * scale * scale;
    if (area > kLargestDrawableArea) {
        const double shrink = std::sqrt(kLargestDrawableArea / area);
        width = std::max(1.0, std::floor(width * shrink));
        height = std::max(1.0, std::floor(height * shrink));
    }
    return {static_cast<int>(width), static_cast<int>(height)};
}

} // namespace

void WebViewCore::snapshot(SnapshotCompletion completion) {
    // A page that loops holds its process: a picture is not drawn either.
    auto answered = std::make_shared<bool>(false);
    watchForAnswer(answered);
    auto pending = std::make_shared<SnapshotCompletion>(std::move(completion));
    // A picture is handed over in memory of its own, which the engine drops
    // as it does a large script result (see lostAnswerMilliseconds): it
    // fails then, and an answer after that is ignored.
    auto bound = AnswerBound::arm([pending] {
        if (auto done = std::exchange(*pending, nullptr))
            done(nullptr, Error::withDescription(kWebEngineErrorDomain, 3, "The snapshot was never answered."));
    });
    takeSnapshot(
        [answered, pending, bound](std::shared_ptr<WebSnapshot> image, std::optional<Error> error) {
            *answered = true;
            bound->answered();
            if (auto done = std::exchange(*pending, nullptr)) done(std::move(image), std::move(error));
        },
        kSnapshotSizeRetries);
}

bool WebViewCore::snapshotHasCurrentSize(cairo_surface_t* surface) const {
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return true;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
    const auto [width, height] = widgetLengths(size_, scale);
    return cairo_image_surface_get_width(surface) == width * scale &&
           cairo_image_surface_get_height(surface) == height * scale;
}

void WebViewCore::takeSnapshot(SnapshotCompletion completion, int retriesLeft) {
    struct Attempt {
        std::weak_ptr<WebViewCore> core;
        SnapshotCompletion completion;
        int retriesLeft;
    };
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE,
        transparentBackground_ ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND : WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(asEngineWebView(source), result, &error);
            auto core = attempt->core.lock();
            if (surface && core && attempt->retriesLeft > 0 && !core->snapshotHasCurrentSize(surface)) {
                cairo_surface_destroy(surface);
                g_timeout_add_full(
                    G_PRIORITY_DEFAULT, kSnapshotRetryMilliseconds,
                    [](gpointer data) -> gboolean {
                        auto* next = static_cast<Attempt*>(data);
                        if (auto core = next->core.lock())
                            core->takeSnapshot(std::move(next->completion), next->retriesLeft - 1);
                        else
                            next->completion(nullptr, Error::withDescription(kWebEngineErrorDomain, 3,
                                                                             "The web view went away."));
                        return G_SOURCE_REMOVE;
                    },
                    attempt.release(), [](gpointer data) { delete static_cast<Attempt*>(data); });
                return;
            }
            std::shared_ptr<WebSnapshot> image;
            std::optional<Error> failure;
            if (surface) {
                image = std::make_shared<WebSnapshot>(surface);
                cairo_surface_destroy(surface);
            } else {
                failure = Error::withDescription(kWebEngineErrorDomain, 3,
                                                 error && error->message ? error->message : "No snapshot was made.");
            }
            if (error) g_error_free(error);
            attempt->completion(image, failure);
        },
        new Attempt{weak_from_this(), std::move(completion), retriesLeft});
}

std::shared_ptr<WebSnapshot> WebViewCore::snapshotSynchronously(double timeoutSeconds, Error* error) {
    struct State {
        bool done = false;
        std::shared_ptr<WebSnapshot> image;
        std::optional<Error> failure;
    };
    auto state = std::make_shared<State>();
    snapshot([state](std::shared_ptr<WebSnapshot> image, std::optional<Error> failure) {
        state->done = true;
        state->image = std::move(image);
        state->failure = std::move(failure);
    });
    WebEngine& engine = WebEngine::shared();
    engine.enterSynchronous();
    RunLoop::main().runUntil([&] { return state->done; }, timeoutSeconds);
    engine.leaveSynchronous();
    if (!state->done) {
        // As with an evaluation: a page that loops from a timer of its own
        // holds its process, and a picture is all anyone may ask of it.
        processBecameUnresponsive();
        setError(error, Error::withDescription(kWebEngineErrorDomain, 3, "The snapshot timed out."));
        return nullptr;
    }
    if (state->failure) setError(error, *state->failure);
    return state->image;
}

void WebViewCore::setDrawsTransparentBackground(bool transparent) {
    transparentBackground_ = transparent;
    GdkRGBA color{1, 1, 1, 1};
    if (transparent) color = GdkRGBA{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &color);
}

void WebViewCore::setSize(Size size) {
    size_ = size;
    const auto [width, height] = widgetLengths(size, gtk_widget_get_scale_factor(GTK_WIDGET(view_)));
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
}

void WebViewCore::setUserAgent(const std::string& userAgent) {
    webkit_settings_set_user_agent(webkit_web_view_get_settings(view_), userAgent.empty() ? nullptr : userAgent.c_str());
}

std::string WebViewCore::userAgent() const {
    const char* agent = webkit_settings_get_user_agent(webkit_web_view_get_settings(view_));
    return agent ? agent : "";
}

void WebViewCore::setMediaPlaybackRequiresUserGesture(bool required) {
    webkit_settings_set_media_playback_requires_user_gesture(webkit_web_view_get_settings(view_), required);
}

void WebViewCore::setScrollEnabled(bool enabled) {
    auto* sheet = static_cast<WebKitUserStyleSheet*>(scrollLockSheet_);
    if (enabled && sheet) {
        webkit_user_content_manager_remove_style_sheet(contentManager_, sheet);
        webkit_user_style_sheet_unref(sheet);
        scrollLockSheet_ = nullptr;
    } else if (!enabled && !sheet) {
        sheet = webkit_user_style_sheet_new(kScrollLockStyle, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(contentManager_, sheet);
        scrollLockSheet_ = sheet;
    }
}

} // namespace platform


// WebViewCore: the engine view itself. Making it (in its process, with its
// settings, scripts and handlers), replacing it when its process ended or its
// page is discarded, and what it tells or is told outside loads: the page's
// frames and content size, script dialogs, its address and load state, its
// user agent and scrolling. Loads, navigation questions, scripts, pictures
// and the web process each have a source of their own (WebViewCore+*.cpp).
#include "platform/web/WebViewCore+Internal.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Text.h"
#include "platform/web/EngineFeatures.h"
#include "platform/web/EngineRefusals.h"
#include "platform/web/PageDownloads.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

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

// Whether the byte stands for itself in URL text (a "%" only when it starts an escape).
bool standsInURLText(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (isASCIIAlphanumeric(c)) return true;
    if (c == '%')
        return at + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[at + 2]));
    return std::string_view("-._~!$&'()*+,;=:@/?#").find(c) != std::string_view::npos;
}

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

} // namespace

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
        detail::kInternalWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_, frames);
    webkit_user_script_unref(frames);
    webkit_user_content_manager_register_script_message_handler_in_world(contentManager_, kFramesHandler,
                                                                         detail::kInternalWorld);
    g_signal_connect(contentManager_, "script-message-received::kestraneFrames", G_CALLBACK(WebViewCoreSignals::onMessage), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Pages are drawn without the accelerated compositor: under Xvfb its
    // layers are GL buffers drawn in software, which cost a web process more
    // than its page, and offscreen views gain nothing from it.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    EngineRefusals::restrictSettings(settings);
    // No work of a page's outside its own process or after it has gone.
    EngineFeatures::restrictSettings(settings);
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
    forgetProcess();
    view_ = asEngineWebView(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                         contentManager_, "settings", settings, nullptr));
    watchPageDownloads(view_, uncountedLoads_, [weak = weak_from_this()] {
        if (auto core = weak.lock()) core->downloadsDidGrow();
    });
    PageRequests::watch(view_);
    PageRequests::of(view_)->setAdmission([weak = weak_from_this()] {
        auto core = weak.lock();
        return !core || !core->subresourceAdmission_ || core->subresourceAdmission_();
    });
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
    g_signal_connect(view_, "user-message-received", G_CALLBACK(WebViewCoreSignals::onUserMessage), this);
    // What the engine would open a window for, or wait on a person for, is refused.
    EngineRefusals::connect(view_);
}

PageRequests::Work WebViewCore::subresourceWork() const {
    const PageRequests* page = PageRequests::of(view_);
    return page ? page->work() : PageRequests::Work{};
}

void WebViewCore::downloadsDidGrow() {
    if (!downloadsGrew_ || downloadsNoticeQueued_) return;
    downloadsNoticeQueued_ = true;
    dispatchAsyncMain([weak = weak_from_this()] {
        auto core = weak.lock();
        if (!core) return;
        core->downloadsNoticeQueued_ = false;
        // Held back like any delegate call while a synchronous evaluation runs.
        WebEngine::shared().deliver([weak] {
            if (auto core = weak.lock(); core && core->downloadsGrew_) core->downloadsGrew_();
        });
    });
}

void WebViewCore::setUncountedLoads(UncountedLoads loads) {
    uncountedLoads_ = loads;
    setPageUncountedLoads(view_, loads);
    // A socket's bytes pass no loader the view could count or bound. The
    // engine reads the feature as it makes a page's document, so it holds for
    // the pages that come; the settings go with the view to a new engine view.
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize index = 0; index < webkit_feature_list_get_length(features); ++index) {
        WebKitFeature* feature = webkit_feature_list_get(features, index);
        if (std::strcmp(webkit_feature_get_identifier(feature), "WebSocket") == 0)
            webkit_settings_set_feature_enabled(settings, feature, loads == UncountedLoads::Allowed);
    }
    webkit_feature_list_unref(features);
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

void WebViewCore::discardPage(DiscardedProcess process) {
    // What the page had under way ends with it: whoever discards it loads what comes next.
    supersedeRetry();
    releaseFirstLoadTurn();
    // The questions the page had waiting are refused, and what they hold is let go now.
    refuseHeldQuestions();
    subframes_ = 0;
    provisional_ = false;
    committedURI_.clear();
    webkit_web_view_stop_loading(view_);
    if (process == DiscardedProcess::Ended && wantsOwnProcess_ && ownProcess_) {
        // Ended by its owner, not lost: the view does not report it.
        g_signal_handlers_disconnect_by_data(view_, this);
        webkit_web_view_terminate_web_process(view_);
        // The new engine view opens a fresh process (makeEngineView).
        WebEngine::shared().closeOwnProcess(ownProcess_);
    }
    replaceEngineView();
}

WebViewCore::~WebViewCore() {
    releaseFirstLoadTurn();
    if (processSerial_) WebEngine::shared().viewLeft(processSerial_);
    if (ownProcess_) WebEngine::shared().closeOwnProcess(ownProcess_);
    if (hangTimer_) g_source_remove(hangTimer_);
    if (livenessTick_) g_source_remove(livenessTick_);
    if (memoryTick_) g_source_remove(memoryTick_);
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

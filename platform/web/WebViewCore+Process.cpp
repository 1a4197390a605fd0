// WebViewCore: the page's web process, seen from here: whether it is the
// view's own, its id, what it has taken from the machine, and whether it
// still answers.
#include "platform/web/WebViewCore.h"

#include <chrono>
#include <gtk/gtk.h>
#include <memory>
#include <webkit2/webkit2.h>

// The engine's checked cast, named outside namespace platform (whose own
// WebKitWebView class would otherwise be the one meant).
static ::WebKitWebView* engineViewOfProcessQuestion(gpointer object) { return WEBKIT_WEB_VIEW(object); }

namespace platform {

namespace {
constexpr const char* kProcessIdentifierMessage = "kestrane.processIdentifier";
// The world our own scripts run in, apart from the page's.
constexpr const char* kLivenessWorld = "kestrane-internal";
} // namespace

void WebViewCore::setRunsInOwnProcess() {
    if (wantsOwnProcess_) return;
    wantsOwnProcess_ = true;
    // Before its first load the view moves at once; otherwise with its next engine view.
    const bool untouched = committedURI_.empty() && !provisional_ && !allowanceWait_ && !awaitingStart_ &&
                           !replacementPending_ && !webkit_web_view_is_loading(engineViewOfProcessQuestion(view_));
    if (untouched) replaceEngineView();
}

void WebViewCore::watchLiveness() {
    if (!wantsOwnProcess_ || livenessTick_) return;
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(kLivenessProbeInterval).count();
    livenessTick_ = afterRealTime(static_cast<double>(interval), [](WebViewCore& core) {
        core.livenessTick_ = 0;
        core.livenessTick();
    });
}

void WebViewCore::livenessTick() {
    // Real time, counted in ticks of this loop: a stall of the app's own
    // main thread holds the count too, and is never taken for the page's.
    if (committedURI_.empty()) {
        // No page in a process now (it ended): watched again from the next commit.
        livenessProbeOutstanding_ = false;
        livenessMissed_ = 0;
        return;
    }
    if (WebEngine::shared().openScriptDialogs(processSerial_) > 0) {
        livenessMissed_ = 0;  // a dialog on screen holds the page, which waits for a person
    } else if (livenessProbeOutstanding_) {
        if (++livenessMissed_ >= kLivenessBoundProbes) {
            livenessProbeOutstanding_ = false;
            livenessMissed_ = 0;
            endReason_ = kUnansweringProcessReason;
            webkit_web_view_terminate_web_process(engineViewOfProcessQuestion(view_));
            return;
        }
    } else {
        sendLivenessProbe();
    }
    watchLiveness();
}

void WebViewCore::sendLivenessProbe() {
    struct Probe {
        std::weak_ptr<WebViewCore> core;
        unsigned number;
        int missedWhenSent;
    };
    livenessProbeOutstanding_ = true;
    webkit_web_view_evaluate_javascript(
        engineViewOfProcessQuestion(view_), "0", -1, kLivenessWorld, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
            GError* error = nullptr;
            if (JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(engineViewOfProcessQuestion(source), result, &error))
                g_object_unref(value);
            if (error) g_error_free(error);
            auto core = probe->core.lock();
            if (!core || core->livenessProbe_ != probe->number) return;
            core->livenessProbeOutstanding_ = false;
            core->noteAlive();
            // Answered within its interval: the process runs. A late answer
            // keeps the count: a process busy in long tasks answers between
            // them, each time late.
            if (core->livenessMissed_ == probe->missedWhenSent) core->livenessMissed_ = 0;
        },
        new Probe{weak_from_this(), ++livenessProbe_, livenessMissed_});
}

void WebViewCore::askProcessIdentifier() {
    // The engine does not tell a web process's id: the web-process
    // extension answers for the page. The process keeps its id for as long
    // as the engine view keeps it (navigations do not swap processes).
    if (processIdentifier_ || processIdentifierAsked_) return;
    processIdentifierAsked_ = true;
    struct Question {
        std::weak_ptr<WebViewCore> core;
        _WebKitWebView* view;
    };
    webkit_web_view_send_message_to_page(
        engineViewOfProcessQuestion(view_), webkit_user_message_new(kProcessIdentifierMessage, nullptr), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Question> question(static_cast<Question*>(data));
            GError* error = nullptr;
            WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(engineViewOfProcessQuestion(source), result, &error);
            int identifier = 0;
            if (reply) {
                GVariant* parameters = webkit_user_message_get_parameters(reply);
                if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_INT32))
                    identifier = g_variant_get_int32(parameters);
                g_object_unref(reply);
            }
            if (error) g_error_free(error);
            auto core = question->core.lock();
            // An answer for an engine view given up meanwhile (its process ended) is no news.
            if (!core || core->view_ != question->view) return;
            core->processIdentifierAsked_ = false;
            core->processIdentifier_ = identifier;
        },
        new Question{weak_from_this(), view_});
}

std::optional<WebProcessUsage> WebViewCore::webProcessUsage() const {
    std::optional<WebProcessUsage> usage = readWebProcessUsage(processIdentifier_);
    if (usage) usage->viewsSharingProcess = WebEngine::shared().viewsInProcess(processSerial_);
    return usage;
}

} // namespace platform

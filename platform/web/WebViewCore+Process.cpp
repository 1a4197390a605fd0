// WebViewCore: the page's web process, seen from here: its id and what it
// has taken from the machine.
#include "platform/web/WebViewCore.h"

#include <memory>
#include <webkit2/webkit2.h>

// The engine's checked cast, named outside namespace platform (whose own
// WebKitWebView class would otherwise be the one meant).
static ::WebKitWebView* engineViewOfProcessQuestion(gpointer object) { return WEBKIT_WEB_VIEW(object); }

namespace platform {

namespace {
constexpr const char* kProcessIdentifierMessage = "kestrane.processIdentifier";
} // namespace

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

// WebViewCore: script evaluation in the main frame, asynchronous or
// synchronous (no delegate call meanwhile). An evaluation unanswered after a
// few seconds starts the hang check; one unanswered past the hang grace
// fails.
#include "platform/web/WebViewCore+Internal.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/web/JSCConversion.h"

namespace platform {

namespace {

struct EvaluationCall {
    std::weak_ptr<WebViewCore> owner;
    // Shared with the bound on the answer; taken by whichever comes first.
    std::shared_ptr<std::function<void(Value, std::optional<Error>)>> completion;
    std::shared_ptr<bool> answered = std::make_shared<bool>(false);
    std::shared_ptr<detail::AnswerBound> bound;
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

void WebViewCore::watchForAnswer(std::shared_ptr<bool> answered) {
    afterRealTime(detail::kUnansweredEvaluationSeconds * 1000.0, [answered = std::move(answered)](WebViewCore& core) {
        if (!*answered) core.processBecameUnresponsive();
    });
}

void WebViewCore::evaluate(const std::string& script, std::function<void(Value, std::optional<Error>)> completion) {
    auto pending = std::make_shared<std::function<void(Value, std::optional<Error>)>>(std::move(completion));
    auto* call = new EvaluationCall{weak_from_this(), pending, std::make_shared<bool>(false), nullptr};
    watchForAnswer(call->answered);
    if (*pending) {
        call->bound = detail::AnswerBound::arm([pending] {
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
    if (!awaitAnswer([&] { return state->done; }, timeoutSeconds)) return std::nullopt;
    return state->result;
}

bool WebViewCore::awaitAnswer(const std::function<bool()>& answered, double timeoutSeconds) {
    WebEngine& engine = WebEngine::shared();
    engine.enterSynchronous();
    RunLoop::main().runUntil(answered, timeoutSeconds);
    engine.leaveSynchronous();
    if (answered()) return true;
    // The page's process is busy past the bound (a page that loops, say, or
    // one that loops from a timer of its own, when a picture is all that is
    // asked of it): views made from now on do not wait for it, and it is
    // ended unless it answers again within the grace period.
    processBecameUnresponsive();
    return false;
}

} // namespace platform

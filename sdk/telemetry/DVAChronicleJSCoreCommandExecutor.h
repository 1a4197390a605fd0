#pragma once
// DVAChronicleJSCoreCommandExecutor: runs the logging script in a script
// context of its own (the platform's "JSVirtualMachine" and "JSContext",
// looked up by name) and gives it a native network function,
// "DVAChronicleNetworkIOFn", handed over through "ZORO_ChronicleInit".
// Commands go to the script's "ZORO_Chronicle" on the caller's thread (the
// context serialises calls from several threads); network completions and
// the script's callbacks run on the main thread.
//
// The script is code from outside, so the network function loads only http
// and https URLs and keeps at most kDVAChronicleMaxRequestsInFlight requests
// in flight (further calls fail at once); a script that runs past the
// context's time limit is ended, and the executor then retires: it reports
// not loaded and drops commands from then on.
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/web/ScriptContext.h"
#include "sdk/telemetry/DVAChronicleCommandExecuting.h"

#include <atomic>
#include <memory>
#include <string>

inline constexpr const char* kDVAChronicleNetworkIOFunctionName = "DVAChronicleNetworkIOFn";
inline constexpr int kDVAChronicleMaxRequestsInFlight = 16;

class DVAChronicleJSCoreCommandExecutor : public platform::Object, public DVAChronicleCommandExecuting {
public:
    // nullptr on a system older than 7.0, for an empty script, or when the
    // script engine's classes are not there.
    static std::shared_ptr<DVAChronicleJSCoreCommandExecutor> createWithScript(const std::string& script);

    // YES until the script has been ended at the time limit.
    bool isLoaded() const override { return !state_->retired.load(); }
    // Calls "ZORO_Chronicle" with the commands; dropped once retired.
    void asynchronouslyExecuteCommands(const platform::Array& commands) override;

    // The native network function's body: parameters {"url", "body",
    // "body_type", "request_headers", "request_type"}; the success callback
    // gets {"status_code", "response"}, the failure callback {"status_code",
    // "error_code", "error_message", "response"}, each on the main thread.
    void handleNetworkIOWithParametersSuccessCallbackFailureCallback(const platform::Value& parameters,
                                                                    const platform::ScriptValue& successCallback,
                                                                    const platform::ScriptValue& failureCallback);

    const std::shared_ptr<platform::ScriptContext>& context() const { return context_; }
    int requestsInFlight() const { return state_->requestsInFlight.load(); }
    std::string className() const override { return "DVAChronicleJSCoreCommandExecutor"; }

private:
    DVAChronicleJSCoreCommandExecutor() = default;

    // Shared with the context's exception handler and the network completions.
    struct State {
        std::atomic<bool> retired{false};
        std::atomic<int> requestsInFlight{0};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::shared_ptr<platform::ScriptContext> context_;
};

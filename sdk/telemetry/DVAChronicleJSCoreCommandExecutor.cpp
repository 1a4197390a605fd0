/*
 * Runs the logging script in a context of its own, passes command batches to a function the script
 * defines, and carries out the script's network requests. The order of setup matters: the
 * exception handler is in place before the script runs, and the network function before the init
 * call that names it. A request is checked, counted and sent, and its completion calls one of two
 * script callbacks. The retired flag and the request count sit in a shared State, so completions
 * can still use them after the executor is gone.
 */
#include "sdk/telemetry/DVAChronicleJSCoreCommandExecutor.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Text.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAInternalErrorAdditions.h"

#include <algorithm>
#include <string_view>

namespace {

// The request body the parameters describe; nullopt for none.
std::optional<platform::Data> requestBody(const platform::Value& parameters) {
    // "body_type" decides how the body is read. An unknown type, or a body that does not fit its
    // type, means the request goes out without a body.
    const platform::Value& body = parameters["body"];
    const std::string type = parameters["body_type"].isString() ? *parameters["body_type"].asString() : "";
    if (type == "byte_array") {
        const platform::Array* numbers = body.asArray();
        if (!numbers || numbers->empty()) return std::nullopt;
        platform::Data bytes;
        bytes.reserve(numbers->size());
        // The mask keeps the low eight bits, so 300 becomes 44 and -1 becomes 255.
        for (const auto& number : *numbers) bytes.push_back(static_cast<std::uint8_t>(number.integerValue() & 0xFF));
        return bytes;
    }
    // An empty string gives a body of zero bytes, whereas an empty byte array above gives no body
    // at all.
    if (type == "string" && body.isString()) return platform::Data(body.asString()->begin(), body.asString()->end());
    return std::nullopt;
}

// Outside script may reach the network, never local files or other schemes.
bool isNetworkURL(const platform::URLPtr& url) {
    if (!url || !url->scheme() || !url->host()) return false;
    const std::string scheme = platform::lowercased(*url->scheme());
    return scheme == "http" || scheme == "https";
}

// An HTTP method is a token: anything else (a space, a line break) would be
// written into the request head as it stands, and could make a request the
// script names of its own.
bool isMethod(std::string_view text) {
    constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    // all_of is true for empty text, so the caller tests for emptiness itself. "GET" passes; "GET
    // /x" fails at the space.
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return platform::isASCIIAlphanumeric(c) || kSymbols.find(c) != std::string_view::npos;
    });
}

void callScript(const platform::ScriptValue& callback, const platform::Dictionary& argument) {
    // The script may pass anything as a callback, or nothing; what is not an object is skipped.
    if (callback.isObject()) callback.callWithArguments({platform::Value(argument)});
}

// Refused calls and failed requests share this shape. The status is 0 where there was no HTTP
// response, so the script can tell a refusal from a server's answer.
platform::Dictionary failureArgument(std::int64_t status, const platform::Error& error, const std::string& text) {
    return {{"status_code", status},
            {"error_code", static_cast<std::int32_t>(error.code)},
            {"error_message", error.description()},
            {"response", text}};
}

} // namespace

std::shared_ptr<DVAChronicleJSCoreCommandExecutor> DVAChronicleJSCoreCommandExecutor::createWithScript(
    const std::string& script) {
    if (!DVADevice::sharedInstance()->isOSAtLeastMajorMinorPatch(7, 0, 0) || script.empty()) return nullptr;
    const auto& registry = platform::ClassRegistry::shared();
    auto machine = std::dynamic_pointer_cast<platform::VirtualMachine>(registry.createInstance("JSVirtualMachine"));
    if (!machine || !registry.hasClass("JSContext")) return nullptr;

    std::shared_ptr<DVAChronicleJSCoreCommandExecutor> executor(new DVAChronicleJSCoreCommandExecutor());
    executor->context_ = platform::ScriptContext::create(machine);
    // Exceptions of the script are its own business; an end at the time limit retires the executor.
    executor->context_->setExceptionHandler(
        [state = executor->state_](platform::ScriptContext&, const platform::ScriptException& exception) {
            // The handler holds State and not the executor: the executor owns the context and the
            // context holds this handler, so a strong reference back would keep both alive for
            // good.
            if (exception.terminated) state->retired.store(true);
        });
    // The outcome is not looked at: a script that throws still yields an executor, and one ended
    // at the time limit yields an executor that reports not loaded.
    executor->context_->evaluateScript(script);

    // Weak for the same reason as the handler's capture: the context stores the function. Calls
    // made after the executor is gone do nothing.
    std::weak_ptr<DVAChronicleJSCoreCommandExecutor> weakExecutor = executor;
    executor->context_->setFunction(kDVAChronicleNetworkIOFunctionName,
                                    [weakExecutor](const std::vector<platform::ScriptValue>& arguments) {
        if (auto strong = weakExecutor.lock()) {
            // Stands in for callbacks the script left out. A call with only parameters can still
            // send its request, but no one hears the result.
            const platform::ScriptValue none;
            strong->handleNetworkIOWithParametersSuccessCallbackFailureCallback(
                arguments.empty() ? platform::Value() : arguments[0].toValue(), arguments.size() > 1 ? arguments[1] : none,
                arguments.size() > 2 ? arguments[2] : none);
        }
        // The script gets its answer through the callbacks; the call itself returns before the
        // request is done.
        return platform::Value();
    });
    // Looked up after the script has run, since the script defines it. A script without this
    // function is still used, but is not told of the network function.
    platform::ScriptValue init = executor->context_->objectForKeyedSubscript("ZORO_ChronicleInit");
    if (init.isFunction()) {
        // The argument carries the native function itself, which no Value can hold, so the call is written as script.
        executor->context_->evaluateScript("ZORO_ChronicleInit({\"netIOFn\": " + std::string(kDVAChronicleNetworkIOFunctionName) +
                                           "});");
    }
    return executor;
}

void DVAChronicleJSCoreCommandExecutor::asynchronouslyExecuteCommands(const platform::Array& commands) {
    if (state_->retired.load()) return;
    context_->callFunction("ZORO_Chronicle", {platform::Value(commands)});
}

void DVAChronicleJSCoreCommandExecutor::handleNetworkIOWithParametersSuccessCallbackFailureCallback(
    const platform::Value& parameters, const platform::ScriptValue& successCallback,
    const platform::ScriptValue& failureCallback) {
    // A "url" that is missing or not a string becomes nullptr, which isNetworkURL turns down.
    platform::URLPtr url = parameters["url"].isString() ? platform::URL::create(*parameters["url"].asString()) : nullptr;
    std::optional<platform::Error> refusal;
    const platform::Value& type = parameters["request_type"];
    if (!isNetworkURL(url)) {
        refusal = dva_errorWithCodeDescription(3, "Only http and https URLs can be loaded.");
    } else if (type.isString() && !type.asString()->empty() && !isMethod(*type.asString())) {
        refusal = dva_errorWithCodeDescription(3, "The request type is no HTTP method.");
    } else if (state_->requestsInFlight.fetch_add(1) >= kDVAChronicleMaxRequestsInFlight) {
        // fetch_add returns the count before the addition. With 15 in flight it gives 15 and the
        // call keeps its place as the sixteenth; with 16 it gives 16, the call is refused, and the
        // addition is undone here. The count is tested last so that a call refused for its URL or
        // method takes no place.
        state_->requestsInFlight.fetch_sub(1);
        refusal = dva_errorWithCodeDescription(2, "Too many requests in flight.");
    }
    if (refusal) {
        // On a later main-queue turn, so a script that calls again from its failure callback never nests.
        platform::DispatchQueue::main()->async([failureCallback, error = *refusal] {
            callScript(failureCallback, failureArgument(0, error, ""));
        });
        return;
    }

    // From here on the call holds a place in the count, which only the completion gives back. A
    // return added before the send would have to give it back too.
    platform::URLRequest request(url);
    request.setHTTPBody(requestBody(parameters));
    if (const platform::Dictionary* headers = parameters["request_headers"].asDictionary()) {
        platform::HTTPHeaderFields fields;
        for (const auto& [name, value] : *headers) fields.set(name, value.stringValue());
        request.setAllHTTPHeaderFields(std::move(fields));
    }
    if (type.isString()) request.setHTTPMethod(*type.asString());

    platform::URLConnection::sendAsynchronousRequest(
        request, platform::OperationQueue::main(),
        [state = state_, successCallback, failureCallback](const platform::URLResponsePtr& response,
                                                            const std::optional<platform::Data>& data,
                                                            const std::optional<platform::Error>& transportError) {
            // Comes before the retired check, so the count falls even when the callbacks are
            // dropped.
            state->requestsInFlight.fetch_sub(1);
            auto http = std::dynamic_pointer_cast<const platform::HTTPURLResponse>(response);
            // Stays 0 when there is no response or it is not an HTTP one.
            const std::int64_t status = http ? http->statusCode() : 0;
            std::optional<platform::Error> error = transportError;
            // A transport error takes precedence. Otherwise a 404 goes to the failure callback
            // with its status and body text, while a 204 or 304 counts as success.
            if (!error && status >= 400) error = dva_errorWithCodeDescription(2, "Invalid response received.");
            std::string text;
            // Bytes that are not UTF-8 leave the text empty; the callback still runs and carries
            // the status.
            if (data && platform::isValidUTF8(std::string_view(reinterpret_cast<const char*>(data->data()), data->size())))
                text.assign(data->begin(), data->end());
            // The script may have been ended while the request was out; its callbacks are then not
            // entered again.
            if (state->retired.load()) return;
            if (!error) callScript(successCallback, {{"status_code", status}, {"response", text}});
            else callScript(failureCallback, failureArgument(status, *error, text));
        });
}

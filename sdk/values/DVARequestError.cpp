/*
 * Builds the errors that a failed ad request reports: a code in the request error domain, with a
 * userInfo dictionary of texts and details. The static factories differ in which inputs they fill
 * in, and all of them end in the one constructor. It takes the custom message or asks
 * messageForCode for the standard one, then adds the underlying error, the request's parameters
 * and the HTTP status where they apply. underlyingError() reads back what the constructor boxed.
 */
#include "sdk/values/DVARequestError.h"

#include "platform/foundation/Text.h"
#include "platform/net/HTTPURLResponse.h"
#include "sdk/foundation/DVADevice.h"

#include <array>
#include <mutex>

namespace {

// The position is the code, 0 to 13, so entries must keep their order. Fewer texts than the
// declared 14 would still compile and leave null pointers at the end, which must not be turned
// into a std::string.
constexpr std::array<const char*, 14> kMessages = {
    "Request Error: Invalid ad request parameter(s). Check the Xcode console for details.",
    "Request Error: No ad to show.",
    "Request Error: A network error occurred.",
    "Request Error: Server error processing the request.",
    nullptr,  // code 4: built once from the device's system version
    "Request Error: The Dovade Ad request was unable to be fulfilled before a timeout occurred.",
    "Request Error: Will not send request because interstitial object has been used.",
    "Request Error: The mediation response was invalid.",
    "Request Error: Cannot find an ad network adapter for mediation.",
    "Request Error: No ad to show from all configured ad networks.",
    "Request Error: Incompatible ad type requested.",
    "Request Error: Internal error.",
    "Request Error: Invalid argument.",
    "Request Error: Received invalid response.",
};

// These two only word the message below; changing them alters no check here.
constexpr std::int64_t kMinimumMajorVersion = 6;
constexpr std::int64_t kMinimumMinorVersion = 0;

// Threads may ask at the same time: call_once lets one build the text while the others wait, and
// afterwards the string is only read.
const std::string& operatingSystemMessage() {
    static std::once_flag once;
    static std::string message;
    std::call_once(once, [] {
        message = platform::format("Request Error: This device's OS is %@. It is below the minimum of %ld.%ld.",
                                   {DVADevice::sharedInstance()->systemVersion(), kMinimumMajorVersion,
                                    kMinimumMinorVersion});
    });
    return message;
}

} // namespace

std::string DVARequestError::messageForCode(std::int64_t code) {
    // Has to come before the table lookup, because the entry for this code is null.
    if (code == kDVAErrorOSVersionTooLow) return operatingSystemMessage();
    // Codes outside the table take the text of code 0, so -1 and 14 both read as invalid request
    // parameters.
    if (code < 0 || code >= static_cast<std::int64_t>(kMessages.size())) return kMessages[0];
    return kMessages[static_cast<std::size_t>(code)];
}

DVARequestError::DVARequestError(std::int64_t code, const DVARequestParametersProvidingPtr& request,
                                 std::int64_t HTTPStatusCode, std::optional<std::string> customMessage,
                                 std::optional<platform::Error> underlying) {
    platform::Dictionary info;
    // Only the presence of a custom message is tested, so an empty one also replaces the standard
    // text.
    std::string message = customMessage ? std::move(*customMessage) : messageForCode(code);
    info.set(platform::kLocalizedDescriptionKey, message);
    info.set(platform::kLocalizedFailureReasonKey, message);
    if (underlying) {
        // The error is wrapped in an object so that it fits into a platform::Value;
        // underlyingError() looks for this same box type.
        info.set(platform::kUnderlyingErrorKey,
                 platform::Value(platform::ObjectPtr(std::make_shared<DVAErrorBox>(std::move(*underlying)))));
    }
    if (code == kDVAErrorInvalidRequest && request) {
        // The parameters lie flat beside the standard keys, not in a dictionary of their own. The
        // HTTP status is set after them.
        for (const auto& [key, value] : request->parameters()) info.set(key, value);
    }
    // The factories that take no status pass 0, which leaves this entry out.
    if (HTTPStatusCode >= 1) {
        // The cap keeps the status within int for the cast: 1200 is printed as 1200 but its
        // description is looked up as 999.
        info.set(kDVARequestErrorHttpStatusKey,
                 platform::format("HTTP status %ld: %@",
                                  {HTTPStatusCode, platform::HTTPURLResponse::localizedStringForStatusCode(
                                                       static_cast<int>(std::min<std::int64_t>(HTTPStatusCode, 999)))}));
    }
    domain = DVARequestErrorDomain;
    // The parameter hides the member of the same name, hence this->.
    this->code = code;
    userInfo = std::move(info);
}

DVARequestError DVARequestError::errorWithCodeRequestHTTPStatusCodeCustomMessageUnderlyingError(
    std::int64_t code, const DVARequestParametersProvidingPtr& request, std::int64_t HTTPStatusCode,
    std::optional<std::string> customMessage, std::optional<platform::Error> underlyingError) {
    return DVARequestError(code, request, HTTPStatusCode, std::move(customMessage), std::move(underlyingError));
}

DVARequestError DVARequestError::errorWithCodeRequestHTTPStatusCodeCustomMessage(
    std::int64_t code, const DVARequestParametersProvidingPtr& request, std::int64_t HTTPStatusCode,
    std::optional<std::string> customMessage) {
    return DVARequestError(code, request, HTTPStatusCode, std::move(customMessage), std::nullopt);
}

DVARequestError DVARequestError::errorWithCodeRequestHTTPStatusCode(std::int64_t code,
                                                                    const DVARequestParametersProvidingPtr& request,
                                                                    std::int64_t HTTPStatusCode) {
    return DVARequestError(code, request, HTTPStatusCode, std::nullopt, std::nullopt);
}

DVARequestError DVARequestError::errorWithCodeRequest(std::int64_t code, const DVARequestParametersProvidingPtr& request) {
    return errorWithCodeRequestHTTPStatusCode(code, request, 0);
}

DVARequestError DVARequestError::errorWithCodeCustomMessage(std::int64_t code,
                                                            std::optional<std::string> customMessage) {
    return DVARequestError(code, nullptr, 0, std::move(customMessage), std::nullopt);
}

DVARequestError DVARequestError::errorWithCode(std::int64_t code) { return errorWithCodeCustomMessage(code, std::nullopt); }

DVARequestError DVARequestError::errorWithCodeUnderlyingError(std::int64_t code,
                                                              std::optional<platform::Error> underlyingError) {
    std::optional<std::string> message;
    // Read before the error is moved away below. Without an underlying error the message stays
    // nullopt and the code's standard text is used.
    if (underlyingError) message = underlyingError->localizedDescription();
    return DVARequestError(code, nullptr, 0, std::move(message), std::move(underlyingError));
}

DVARequestError DVARequestError::createWithDomainCodeUserInfo(std::string domain, std::int64_t code,
                                                              platform::Dictionary userInfo) {
    // The given domain and code do not become this error's own. They go into an underlying error
    // beneath an internal error, so a caller that passes code 7 finds the 7 through
    // underlyingError().
    return DVARequestError(kDVAErrorInternalError, nullptr, 0, std::nullopt,
                           platform::Error(std::move(domain), code, std::move(userInfo)));
}

std::optional<platform::Error> DVARequestError::underlyingError() const {
    // An entry that is absent or holds another type of object gives nullopt.
    if (auto box = userInfo.get(platform::kUnderlyingErrorKey).asObjectOf<DVAErrorBox>()) return box->error();
    return std::nullopt;
}

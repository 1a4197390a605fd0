#pragma once
// DVARequestError: the one error type that reaches publishers. An error of
// the domain "com.dovade.ads" with a code of DVARequestErrorCode and a fixed
// English message per code (or a custom message). It is a platform::Error
// value; its user info holds the message under the localized description and
// failure reason keys, the underlying error (boxed, see underlyingError()),
// the request's parameters for code 0, and "HttpStatus" for a status of 1 or
// more. Building one never fails and may happen on any thread.
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "sdk/foundation/DVARequestErrorCode.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kDVARequestErrorHttpStatusKey = "HttpStatus";

// An error kept as a value inside a user-info dictionary (the platform's
// underlying-error entry).
class DVAErrorBox : public platform::Object {
public:
    explicit DVAErrorBox(platform::Error error) : error_(std::move(error)) {}
    const platform::Error& error() const { return error_; }
    std::string className() const override { return "NSError"; }
    std::string description() const override { return error_.description(); }

private:
    platform::Error error_;
};

// What an error of code 0 (invalid request) carries of its request: the
// request's parameters, taken when the error is built. DVARequest is one.
class DVARequestParametersProviding {
public:
    virtual ~DVARequestParametersProviding() = default;
    virtual platform::Dictionary parameters() = 0;
};
using DVARequestParametersProvidingPtr = std::shared_ptr<DVARequestParametersProviding>;

class DVARequestError : public platform::Error {
public:
    // The designated way of building one: a status below 1 adds nothing; a
    // custom message (even an empty one) replaces the code's text.
    DVARequestError(std::int64_t code, const DVARequestParametersProvidingPtr& request, std::int64_t HTTPStatusCode,
                     std::optional<std::string> customMessage, std::optional<platform::Error> underlyingError);

    static DVARequestError errorWithCodeRequestHTTPStatusCodeCustomMessageUnderlyingError(
        std::int64_t code, const DVARequestParametersProvidingPtr& request, std::int64_t HTTPStatusCode,
        std::optional<std::string> customMessage, std::optional<platform::Error> underlyingError);
    static DVARequestError errorWithCodeRequestHTTPStatusCodeCustomMessage(std::int64_t code,
                                                                          const DVARequestParametersProvidingPtr& request,
                                                                          std::int64_t HTTPStatusCode,
                                                                          std::optional<std::string> customMessage);
    static DVARequestError errorWithCodeRequestHTTPStatusCode(std::int64_t code,
                                                              const DVARequestParametersProvidingPtr& request,
                                                              std::int64_t HTTPStatusCode);
    static DVARequestError errorWithCodeRequest(std::int64_t code, const DVARequestParametersProvidingPtr& request);
    static DVARequestError errorWithCodeCustomMessage(std::int64_t code, std::optional<std::string> customMessage);
    static DVARequestError errorWithCode(std::int64_t code);
    // The message is the underlying error's localized description (the
    // code's text without an underlying error).
    static DVARequestError errorWithCodeUnderlyingError(std::int64_t code,
                                                        std::optional<platform::Error> underlyingError);

    // The generic domain/code/user-info construction does not make an error
    // of that domain: it answers an internal error (code 11) that wraps a
    // plain error of the given domain, code and user info.
    static DVARequestError createWithDomainCodeUserInfo(std::string domain, std::int64_t code,
                                                        platform::Dictionary userInfo);

    // A plain platform error with the same domain, code and user info.
    platform::Error error() const { return platform::Error(domain, code, userInfo); }
    // The underlying error, when one was given.
    std::optional<platform::Error> underlyingError() const;

    // The fixed message of a code (codes outside 0 to 13: the text of code 0).
    static std::string messageForCode(std::int64_t code);
};

#pragma once
// Error: a failure value with a domain, a code and a user-info dictionary.
// Failures travel as values (out-parameters or callback arguments), never as
// C++ exceptions.
#include "platform/foundation/Value.h"

#include <optional>
#include <string>

namespace platform {

// The domain of the platform's general errors (files, property lists, JSON, patterns).
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";

// User-info keys with the platform's meanings.
inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kLocalizedFailureReasonKey = "NSLocalizedFailureReason";
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr const char* kErrorFailingURLKey = "NSErrorFailingURLKey";
inline constexpr const char* kErrorFailingURLStringKey = "NSErrorFailingURLStringKey";

struct Error {
    std::string domain;
    std::int64_t code = 0;
    Dictionary userInfo;

    Error() = default;
    Error(std::string domain, std::int64_t code, Dictionary userInfo = {})
        : domain(std::move(domain)), code(code), userInfo(std::move(userInfo)) {}
    // An error whose localized description is `description`.
    static Error withDescription(std::string domain, std::int64_t code, std::string description);

    // The user info's description, or the platform's generic sentence.
    std::string localizedDescription() const;
    // The user info's failure reason, if any.
    std::optional<std::string> localizedFailureReason() const;
    std::string description() const;

    bool operator==(const Error& other) const { return domain == other.domain && code == other.code; }
};

// Sets *out when out is non-null; the usual way to report through an out-parameter.
inline void setError(Error* out, Error error) {
    if (out) *out = std::move(error);
}

} // namespace platform

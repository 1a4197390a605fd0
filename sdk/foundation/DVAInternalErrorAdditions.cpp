/*
 * Builds error values around one optional text and maps the internal codes to default texts. The
 * shorter builder calls the longer one with the domain fixed. Neither consults the code table, so
 * a caller that wants the default text looks it up and passes it in.
 */
#include "sdk/foundation/DVAInternalErrorAdditions.h"

platform::Error dva_errorWithDomainCodeDescription(std::string domain, std::int64_t code,
                                                   std::optional<std::string> description) {
    platform::Dictionary userInfo;
    if (description) {
        userInfo.set(platform::kLocalizedDescriptionKey, *description);
        // This set must come second: it moves the text out, and the other key still needs it
        // whole.
        userInfo.set(platform::kLocalizedFailureReasonKey, std::move(*description));
    }
    return platform::Error(std::move(domain), code, std::move(userInfo));
}

platform::Error dva_errorWithCodeDescription(std::int64_t code, std::optional<std::string> description) {
    return dva_errorWithDomainCodeDescription(kDVAInternalErrorDomain, code, std::move(description));
}

std::optional<std::string> dva_localizedDescriptionForErrorCode(std::int64_t code) {
    switch (code) {
    case DVAInternalErrorCodeFileNotReadable: return "File could not be read.";
    case DVAInternalErrorCodeInternalError: return "Internal error.";
    case DVAInternalErrorCodeInvalidArgument: return "Invalid argument.";
    case DVAInternalErrorCodeContentNotAvailable: return "Required content not available.";
    default: return std::nullopt;
    }
}

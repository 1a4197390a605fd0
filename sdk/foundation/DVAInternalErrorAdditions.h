#pragma once
// Internal errors of the SDK: the private error domain, its codes and their
// default descriptions.
#include "platform/foundation/Error.h"

#include <cstdint>
#include <optional>
#include <string>

inline constexpr const char* kDVAInternalErrorDomain = "com.dovade.ads.private";

enum DVAInternalErrorCode : std::int64_t {
    DVAInternalErrorCodeFileNotReadable = 1,      // "File could not be read."
    DVAInternalErrorCodeInternalError = 2,        // "Internal error."
    DVAInternalErrorCodeInvalidArgument = 3,      // "Invalid argument."
    DVAInternalErrorCodeContentNotAvailable = 4,  // "Required content not available."
};

// An error whose user info holds the description under both the localized
// description and the failure reason keys; no user info without a description.
platform::Error dva_errorWithDomainCodeDescription(std::string domain, std::int64_t code,
                                                   std::optional<std::string> description);
// The same in the internal domain.
platform::Error dva_errorWithCodeDescription(std::int64_t code, std::optional<std::string> description);
// The default description of codes 1 to 4; nullopt for any other code.
std::optional<std::string> dva_localizedDescriptionForErrorCode(std::int64_t code);

#pragma once
// The URL loading system's error domain and codes, and the one function that
// builds such errors (with the failing URL in the user info).
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"

namespace platform {

inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";

enum URLErrorCode : int {
    URLErrorUnknown = -1,
    URLErrorCancelled = -999,
    URLErrorBadURL = -1000,
    URLErrorTimedOut = -1001,
    URLErrorUnsupportedURL = -1002,
    URLErrorCannotFindHost = -1003,
    URLErrorCannotConnectToHost = -1004,
    URLErrorNetworkConnectionLost = -1005,
    URLErrorHTTPTooManyRedirects = -1007,
    URLErrorResourceUnavailable = -1008,
    URLErrorBadServerResponse = -1011,
    URLErrorDataLengthExceedsMaximum = -1103,
    URLErrorNotConnectedToInternet = -1009,
    URLErrorSecureConnectionFailed = -1200,
    URLErrorServerCertificateUntrusted = -1202,
};

// An error of the URL domain for `code`, with its description and, when a URL
// is given, the failing URL (as object and as text) in the user info.
Error makeURLError(int code, const URLPtr& failingURL, std::string detail = {});

} // namespace platform

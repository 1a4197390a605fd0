/*
 * Turns a numeric code of the URL domain into an Error whose user info holds a readable text, an
 * optional reason and the failing URL. makeURLError fills the dictionary entry by entry and takes
 * the text from describe, which falls back to a general phrase for a code it has no case for. No
 * state is kept between calls.
 */
#include "platform/net/URLError.h"

namespace platform {

namespace {

const char* describe(int code) {
    switch (code) {
    case URLErrorCancelled: return "cancelled";
    case URLErrorBadURL: return "bad URL";
    case URLErrorTimedOut: return "The request timed out.";
    case URLErrorUnsupportedURL: return "unsupported URL";
    case URLErrorCannotFindHost: return "A server with the specified hostname could not be found.";
    case URLErrorCannotConnectToHost: return "Could not connect to the server.";
    case URLErrorNetworkConnectionLost: return "The network connection was lost.";
    case URLErrorHTTPTooManyRedirects: return "too many HTTP redirects";
    case URLErrorResourceUnavailable: return "resource unavailable";
    case URLErrorBadServerResponse: return "The server returned a response that could not be read.";
    case URLErrorDataLengthExceedsMaximum: return "resource exceeds maximum size";
    case URLErrorNotConnectedToInternet: return "The Internet connection appears to be offline.";
    case URLErrorSecureConnectionFailed: return "A TLS error occurred and a secure connection to the server cannot be made.";
    case URLErrorServerCertificateUntrusted: return "The certificate for this server is invalid.";
    // URLErrorUnknown has no case of its own and ends here with the codes outside the enum, so the
    // result is never null.
    default: return "unknown error";
    }
}

} // namespace

Error makeURLError(int code, const URLPtr& failingURL, std::string detail) {
    Dictionary info;
    info.set(kLocalizedDescriptionKey, Value(describe(code)));
    // Without a detail the key is absent rather than set to an empty string.
    if (!detail.empty()) info.set(kLocalizedFailureReasonKey, Value(std::move(detail)));
    // A null URL leaves out both entries; the text entry needs the pointer to be set.
    if (failingURL) {
        info.set(kErrorFailingURLKey, Value(std::static_pointer_cast<Object>(failingURL)));
        info.set(kErrorFailingURLStringKey, Value(failingURL->absoluteString()));
    }
    return Error(kURLErrorDomain, code, std::move(info));
}

} // namespace platform

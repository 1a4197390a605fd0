#pragma once
// HTTPURLResponse: an HTTP response's status and header fields. Header
// names keep the case they were received in; look-up ignores case. The MIME
// type, text encoding and expected length are read from the headers.
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"

namespace platform {

class HTTPURLResponse : public URLResponse {
public:
    static std::shared_ptr<HTTPURLResponse> create(URLPtr url, int statusCode, std::string HTTPVersion,
                                                   HTTPHeaderFields headerFields);

    int statusCode() const { return statusCode_; }
    const std::string& HTTPVersion() const { return httpVersion_; }
    const HTTPHeaderFields& allHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const { return headers_.value(name); }
    // Prefers the Content-Disposition file name, then the URL's last path component.
    std::string suggestedFilename() const override;

    // The platform's short text for a status ("not found"); "server error" etc. for unknown codes.
    static std::string localizedStringForStatusCode(int statusCode);

    std::string description() const override;

    HTTPURLResponse(URLPtr url, int statusCode, std::string HTTPVersion, HTTPHeaderFields headerFields,
                    std::string MIMEType, std::int64_t expectedLength, std::optional<std::string> encoding);

private:
    int statusCode_;
    std::string httpVersion_;
    HTTPHeaderFields headers_;
};

using HTTPURLResponsePtr = std::shared_ptr<const HTTPURLResponse>;

// The response as an HTTP response, or nullptr.
inline HTTPURLResponsePtr asHTTPResponse(const URLResponsePtr& response) {
    return std::dynamic_pointer_cast<const HTTPURLResponse>(response);
}

} // namespace platform

#pragma once
// URLResponse: the metadata of a loaded resource (URL, MIME type, expected
// length, text encoding, suggested file name). HTTPURLResponse adds the
// status and header fields. Responses are immutable and shared.
#include "platform/foundation/URL.h"
#include "platform/runtime/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class URLResponse : public Object {
public:
    // expectedContentLength is -1 when unknown.
    URLResponse(URLPtr url, std::string MIMEType, std::int64_t expectedContentLength,
                std::optional<std::string> textEncodingName);

    const URLPtr& URL() const { return url_; }
    const std::string& MIMEType() const { return mimeType_; }
    std::int64_t expectedContentLength() const { return expectedContentLength_; }
    const std::optional<std::string>& textEncodingName() const { return textEncodingName_; }
    // A file name for saving the resource: one path component, never empty,
    // never "." or "..", free of separators and control characters.
    virtual std::string suggestedFilename() const;

    std::string description() const override;

protected:
    // Reduces any text to a single safe path component ("Unknown" when nothing is left).
    static std::string safeFilename(std::string_view name);
    std::string filenameFromURL() const;

private:
    URLPtr url_;
    std::string mimeType_;
    std::int64_t expectedContentLength_;
    std::optional<std::string> textEncodingName_;
};

using URLResponsePtr = std::shared_ptr<const URLResponse>;

} // namespace platform

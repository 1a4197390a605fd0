#pragma once
// URLRequest: a value describing one load: URL, method, header fields (kept
// in the case they were set, looked up without regard to case), body, cache
// policy, time-out, main document URL and the properties a URL protocol may
// attach. Copies are independent, so the platform's mutable and immutable
// request types are one class here: a copy is the "mutable copy".
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// An ordered list of header fields. Names keep the case they were set in;
// look-up, replacement and removal ignore case.
class HTTPHeaderFields {
public:
    using Field = std::pair<std::string, std::string>;

    HTTPHeaderFields() = default;
    HTTPHeaderFields(std::initializer_list<Field> fields);

    // The value of a field, or nullopt.
    std::optional<std::string> value(std::string_view name) const;
    // Sets a field; a field of the same name (any case) is replaced in place
    // and keeps its first spelling.
    void set(std::string_view name, std::string_view value);
    // Appends to an existing field with ", " (as repeated header lines combine).
    void add(std::string_view name, std::string_view value);
    bool remove(std::string_view name);
    bool contains(std::string_view name) const { return value(name).has_value(); }

    std::size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }
    auto begin() const { return fields_.begin(); }
    auto end() const { return fields_.end(); }
    // The fields as a dictionary of strings, in order.
    Dictionary dictionary() const;

    bool operator==(const HTTPHeaderFields& other) const { return fields_ == other.fields_; }

private:
    std::vector<Field> fields_;
};

// Case-insensitive ASCII comparison of header names.
bool headerNameEquals(std::string_view a, std::string_view b);

class URLRequest {
public:
    enum class CachePolicy {
        UseProtocolCachePolicy = 0,
        ReloadIgnoringLocalCacheData = 1,
        ReturnCacheDataElseLoad = 2,
        ReturnCacheDataDontLoad = 3,
    };
    static constexpr double kDefaultTimeoutInterval = 60.0;

    URLRequest() = default;
    explicit URLRequest(URLPtr url, CachePolicy cachePolicy = CachePolicy::UseProtocolCachePolicy,
                        double timeoutInterval = kDefaultTimeoutInterval);
    // A request for a URL text; the URL is nullptr when the text is not a URL.
    static URLRequest withURLString(std::string_view text);

    const URLPtr& URL() const { return url_; }
    void setURL(URLPtr url) { url_ = std::move(url); }
    // The URL's absolute text, "" without a URL.
    std::string URLString() const { return url_ ? url_->absoluteString() : std::string(); }

    // "GET" unless set.
    const std::string& HTTPMethod() const { return method_; }
    void setHTTPMethod(std::string method);

    const HTTPHeaderFields& allHTTPHeaderFields() const { return headers_; }
    // Replaces the whole header set.
    void setAllHTTPHeaderFields(HTTPHeaderFields fields) { headers_ = std::move(fields); }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const { return headers_.value(name); }
    // Sets (or, with nullopt, removes) one field.
    void setValueForHTTPHeaderField(std::optional<std::string> value, std::string_view name);
    void addValueForHTTPHeaderField(std::string_view value, std::string_view name) { headers_.add(name, value); }

    const std::optional<Data>& HTTPBody() const { return body_; }
    void setHTTPBody(std::optional<Data> body) { body_ = std::move(body); }

    CachePolicy cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(CachePolicy policy) { cachePolicy_ = policy; }
    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }
    const URLPtr& mainDocumentURL() const { return mainDocumentURL_; }
    void setMainDocumentURL(URLPtr url) { mainDocumentURL_ = std::move(url); }
    bool HTTPShouldHandleCookies() const { return shouldHandleCookies_; }
    void setHTTPShouldHandleCookies(bool handle) { shouldHandleCookies_ = handle; }

    // Properties set by URL protocols (see URLProtocol::setPropertyForKeyInRequest).
    const Dictionary& protocolProperties() const { return properties_; }
    Dictionary& mutableProtocolProperties() { return properties_; }

    // Same URL text, method, headers, body and properties.
    bool operator==(const URLRequest& other) const;
    std::string description() const;

private:
    URLPtr url_;
    std::string method_ = "GET";
    HTTPHeaderFields headers_;
    std::optional<Data> body_;
    CachePolicy cachePolicy_ = CachePolicy::UseProtocolCachePolicy;
    double timeoutInterval_ = kDefaultTimeoutInterval;
    URLPtr mainDocumentURL_;
    bool shouldHandleCookies_ = true;
    Dictionary properties_;
};

// The platform's mutable request is the same value type.
using MutableURLRequest = URLRequest;

} // namespace platform

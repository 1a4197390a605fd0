/*
 * Freezes a platform request into an object that can be compared, hashed and written into a
 * report. The constructor copies the parts out once, and the comparison, the hash, the log text
 * and the report dictionary read only those copies. The header list and body helpers are free
 * functions that take any header fields or body, and the dictionary method builds its result from
 * them.
 */
#include "sdk/net/DVAAdViewResourceRequest.h"

#include "platform/foundation/Crypto.h"
#include "platform/foundation/Text.h"

#include <functional>
#include <map>

namespace {

bool sameURL(const platform::URLPtr& a, const platform::URLPtr& b) {
    // Two missing URLs count as equal and a missing one never equals a present one; past this line
    // both pointers can be dereferenced.
    if (!a || !b) return !a && !b;
    return a->absoluteString() == b->absoluteString();
}

std::multimap<std::string, std::string> headerMap(const platform::HTTPHeaderFields& headers) {
    // Sorting by name makes the order of different names irrelevant, while values under a repeated
    // name keep their relative order and must match in it.
    return {headers.begin(), headers.end()};
}

std::size_t rotate16(std::size_t h) {
    // Only the low 32 bits take part: 0x00012345 becomes 0x23450001. Swapping the halves keeps a
    // URL hash and a header hash of the same value from simply cancelling out in the XOR.
    const auto value = static_cast<std::uint32_t>(h);
    return (value << 16) | (value >> 16);
}

} // namespace

platform::Array DVAAdViewResourceHeaderList(const platform::HTTPHeaderFields& headers,
                                            const DVAExcludedHeaders* excluded) {
    platform::Array list;
    for (const auto& [name, value] : headers) {
        // A null set leaves nothing out. Lower-casing is for the lookup only; the report keeps the
        // name as it was sent.
        if (excluded && excluded->count(platform::asciiLowercased(name))) continue;
        list.push_back(platform::Dictionary{{"name", platform::base64Encode(std::string_view(name))},
                                            {"value", platform::base64Encode(std::string_view(value))}});
    }
    return list;
}

void DVAAdViewResourceAddBody(platform::Dictionary& dictionary, const platform::Data& body) {
    dictionary.set("body", platform::base64Encode(body));
    dictionary.set("bodydigest", platform::base64Encode(platform::md5(body)));
    // Counts the raw bytes, not the Base64 text: for the body "abc", "body" is "YWJj" and the
    // length is 3.
    dictionary.set("bodylength", static_cast<std::int64_t>(body.size()));
}

std::shared_ptr<DVAAdViewResourceRequest> DVAAdViewResourceRequest::createWithRequest(const platform::URLRequest& request) {
    return std::shared_ptr<DVAAdViewResourceRequest>(new DVAAdViewResourceRequest(request));
}

DVAAdViewResourceRequest::DVAAdViewResourceRequest(const platform::URLRequest& request)
    : equalityHints_{static_cast<int>(request.cachePolicy()), request.timeoutInterval(), request.HTTPShouldHandleCookies()},
      url_(request.URL()),
      mainDocumentURL_(request.mainDocumentURL()),
      method_(request.HTTPMethod()),
      headers_(request.allHTTPHeaderFields()),
      body_(request.HTTPBody()) {}

bool DVAAdViewResourceRequest::isEqual(const platform::Object& other) const {
    if (this == &other) return true;
    auto* request = dynamic_cast<const DVAAdViewResourceRequest*>(&other);
    if (!request) return false;
    return sameURL(url_, request->url_) && sameURL(mainDocumentURL_, request->mainDocumentURL_) &&
           method_ == request->method_ && headerMap(headers_) == headerMap(request->headers_) &&
           body_ == request->body_ && equalityHints_ == request->equalityHints_;
}

// The main document URL, method, body and loading hints are left out, which only adds collisions
// for isEqual to settle; equal requests still hash alike.
std::size_t DVAAdViewResourceRequest::hash() const {
    // Order-independent, like the equality of the header fields.
    std::size_t headersHash = 0;
    // The newline keeps "ab" with "c" apart from "a" with "bc".
    for (const auto& [name, value] : headers_) headersHash ^= std::hash<std::string>{}(name + '\n' + value);
    const std::size_t urlHash = url_ ? std::hash<std::string>{}(url_->absoluteString()) : 0;
    return urlHash ^ rotate16(headersHash);
}

std::string DVAAdViewResourceRequest::description() const {
    std::string headers = "{";
    for (const auto& [name, value] : headers_) headers += "\n    " + name + " = " + value + ";";
    headers += headers_.empty() ? "}" : "\n}";
    const std::string body = body_ ? std::to_string(body_->size()) + " byte body" : "no body";
    return "(" + method_ + " " + (url_ ? url_->absoluteString() : "(null)") + "\n" + headers + "\n" + body + ")";
}

platform::Dictionary DVAAdViewResourceRequest::dictionaryRepresentationExcludingHeaders(
    const DVAExcludedHeaders* excluded) const {
    platform::Dictionary firstLine;
    if (url_) firstLine.set("uri", platform::base64Encode(std::string_view(url_->absoluteString())));
    if (!method_.empty()) firstLine.set("verb", platform::base64Encode(std::string_view(method_)));
    platform::Dictionary dictionary{{"firstline", std::move(firstLine)},
                                    {"headers", DVAAdViewResourceHeaderList(headers_, excluded)}};
    // A present but empty body still writes all three keys, with length 0; only an absent body
    // omits them.
    if (body_) DVAAdViewResourceAddBody(dictionary, *body_);
    return dictionary;
}

#pragma once
// DVAAdViewResourceRequest: an immutable snapshot of one URL request that an
// ad view's content made (URL, main document URL, method, header fields,
// body), with its own equality, and the request part of a safe-browsing
// report. Immutable, so it may be shared between threads.
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"
#include "platform/runtime/Object.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

// Lower-case header names left out of a report.
using DVAExcludedHeaders = std::set<std::string>;

class DVAAdViewResourceRequest : public platform::Object {
public:
    static std::shared_ptr<DVAAdViewResourceRequest> createWithRequest(const platform::URLRequest& request);

    const platform::URLPtr& URL() const { return url_; }
    const platform::URLPtr& mainDocumentURL() const { return mainDocumentURL_; }
    const std::string& method() const { return method_; }
    const platform::HTTPHeaderFields& headers() const { return headers_; }
    const std::optional<platform::Data>& body() const { return body_; }

    // Equal URL, main document URL, method, headers (in any order), body and
    // the loading hints (cache policy, time-out, cookie handling).
    bool isEqual(const platform::Object& other) const override;
    std::size_t hash() const override;
    // "(METHOD URL\nheaders\nno body)" or "… N byte body)".
    std::string description() const override;
    std::string className() const override { return "DVAAdViewResourceRequest"; }

    // {"firstline": {"uri", "verb"}, "headers": [...], and for a body
    // "body", "bodydigest", "bodylength"}; names and values Base64.
    platform::Dictionary dictionaryRepresentationExcludingHeaders(const DVAExcludedHeaders* excluded) const;

private:
    explicit DVAAdViewResourceRequest(const platform::URLRequest& request);

    // The loading hints that take part in equality. The platform's requests
    // have no network service type and always allow cellular access, so
    // those two hints of the reports' format are constants here.
    struct EqualityHints {
        int cachePolicy = 0;
        double timeoutInterval = 0;
        bool shouldHandleCookies = true;
        bool operator==(const EqualityHints&) const = default;
    };

    EqualityHints equalityHints_;
    platform::URLPtr url_;
    platform::URLPtr mainDocumentURL_;
    std::string method_;
    platform::HTTPHeaderFields headers_;
    std::optional<platform::Data> body_;
};

// The report's header list: [{"name": B(name), "value": B(value)}] in order,
// leaving out the excluded names (compared lower-cased); B is Base64 of UTF-8.
platform::Array DVAAdViewResourceHeaderList(const platform::HTTPHeaderFields& headers,
                                            const DVAExcludedHeaders* excluded);
// Adds "body", "bodydigest" (Base64 of the MD5 digest) and "bodylength".
void DVAAdViewResourceAddBody(platform::Dictionary& dictionary, const platform::Data& body);

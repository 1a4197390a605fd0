#pragma once
// A small blocking HTTP(S) client for the server tests (libcurl), and the
// parsing of "zmsg://" message URLs the page sends.
#include "platform/foundation/Value.h"

#include <map>
#include <string>
#include <vector>

namespace adserver::testing {

struct HTTPResult {
    long status = 0;  // 0 when the transfer failed
    std::string error;
    std::map<std::string, std::string> headers;  // names lower-cased, last value wins
    std::string body;
    std::string header(const std::string& name) const {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    std::string body;
    std::vector<std::string> headers;  // "Name: value"
    std::string trustedCertificateFile;  // when set, the only trusted certificate
};

// Never follows redirects.
HTTPResult perform(const HTTPRequest& request);

struct Message {
    std::string name;
    std::map<std::string, std::string> parameters;
};

// "zmsg://host/name?k=v&…" → {name, parameters}, percent-decoded.
Message parseMessage(const std::string& url);

std::string percentDecode(const std::string& text);

// The value of JSON text; a test failure and a null value when it does not parse.
platform::Value parseJSON(const std::string& text);

} // namespace adserver::testing

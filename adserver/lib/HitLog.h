#pragma once
// The record of every request the reference servers received: pings, clicks,
// impressions, reports, ad requests and page loads alike.
#include "platform/foundation/Value.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace adserver {

struct Hit {
    double time = 0;  // wall-clock seconds since 1970
    std::string scheme;  // "https" or "http"
    std::string method;
    std::string path;
    std::string query;  // as received, without "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status = 0;  // the status the server answered

    // The value of the first header of that name (any case), or "".
    std::string header(std::string_view name) const;
    platform::Value toValue() const;
};

class HitLog {
public:
    // Keeps the newest `capacity` hits.
    explicit HitLog(std::size_t capacity = 10000) : capacity_(capacity) {}

    void record(Hit hit);
    // Hits whose path begins with `pathPrefix` (all when empty), oldest first.
    std::vector<Hit> hits(std::string_view pathPrefix = {}) const;
    std::size_t count(std::string_view pathPrefix = {}) const;
    // Of those, the hits whose query is exactly `query`.
    std::size_t count(std::string_view pathPrefix, std::string_view query) const;
    void clear();
    // The same hits as a JSON array of objects.
    std::string json(std::string_view pathPrefix = {}) const;

private:
    mutable std::mutex mutex_;
    std::vector<Hit> hits_;
    std::size_t capacity_;
};

} // namespace adserver

#pragma once
// The SDK's plain GET and POST requests: every request the SDK builds for a
// URL carries the SDK's user agent.
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"

#include <optional>
#include <string>

// A request for the URL with the default cache policy and time-out, or
// nullopt without a URL. Given headers become the whole header set; the
// device's user agent (when not empty) then replaces any "User-Agent".
// Only with both data and a content type is it a POST with that body,
// "Content-Length" and "Content-Type"; otherwise a GET without a body.
std::optional<platform::URLRequest> dva_requestForURL(const platform::URLPtr& url,
                                                      const std::optional<platform::Data>& data,
                                                      const std::optional<platform::HTTPHeaderFields>& headers,
                                                      const std::optional<std::string>& type);

#pragma once
// Until when an HTTP response may be reused, worked out from its Pragma,
// Date, Cache-Control and Expires headers.
#include "platform/foundation/Value.h"
#include "platform/net/HTTPURLResponse.h"

#include <optional>
#include <string_view>

// The moment until which the response may be reused, or nullopt when it
// must not be reused. "Pragma: no-cache" and "no-store" forbid reuse; a
// positive "max-age=" counts from the "Date" header (now without one);
// otherwise a future "Expires" counts from now by its distance from "Date",
// so a server clock that differs from the device's does not matter.
std::optional<platform::Date> dva_expirationDate(const platform::HTTPURLResponse& response);
std::optional<platform::Date> dva_expirationDate(const platform::HTTPHeaderFields& headers);

// An HTTP date in the RFC 1123, asctime or RFC 850 form (English, GMT).
std::optional<platform::Date> dva_dateFromHttpDateString(std::string_view text);

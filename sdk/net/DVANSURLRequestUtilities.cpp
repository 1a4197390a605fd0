/*
 * Builds a request in layers, where later steps override earlier ones: the caller's headers, then
 * the device's user agent, then the body with its own headers.
 */
#include "sdk/net/DVANSURLRequestUtilities.h"

#include "platform/foundation/Text.h"
#include "sdk/foundation/DVADevice.h"

std::optional<platform::URLRequest> dva_requestForURL(const platform::URLPtr& url,
                                                      const std::optional<platform::Data>& data,
                                                      const std::optional<platform::HTTPHeaderFields>& headers,
                                                      const std::optional<std::string>& type) {
    if (!url) return std::nullopt;
    platform::URLRequest request(url);
    // Must come before the single-header calls below, as it replaces the whole set and would wipe
    // them.
    if (headers) request.setAllHTTPHeaderFields(*headers);
    std::optional<std::string> userAgent = DVADevice::sharedInstance()->userAgentString();
    if (userAgent && !userAgent->empty()) request.setValueForHTTPHeaderField(*userAgent, "User-Agent");
    // Data without a type is dropped and the request stays a GET; empty data with a type is still
    // a POST, with "Content-Length" 0.
    if (data && type) {
        request.setHTTPMethod("POST");
        request.setHTTPBody(*data);
        request.setValueForHTTPHeaderField(platform::format("%lu", {static_cast<unsigned long>(data->size())}),
                                           "Content-Length");
        request.setValueForHTTPHeaderField(*type, "Content-Type");
    }
    return request;
}

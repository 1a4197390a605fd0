/*
 * Implements the request value and its header list. Header access is a linear search that compares
 * names through headerNameEquals, and set and add append only when no field matches, so a name
 * occurs once whatever its case. URLRequest passes its header calls on to that list. Nothing here
 * locks, so an instance shared between threads needs outside synchronisation.
 */
#include "platform/net/URLRequest.h"

#include "platform/foundation/Text.h"

#include <algorithm>

namespace platform {

// ASCII case only: the process locale's mapping may not pair "I" with "i" (Turkish).
bool headerNameEquals(std::string_view a, std::string_view b) {
    // The sizes must be compared first, since std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return asciiLowercase(x) == asciiLowercase(y); });
}

HTTPHeaderFields::HTTPHeaderFields(std::initializer_list<Field> fields) {
    // Going through set folds duplicates: {"Accept", "x"}, {"accept", "y"} becomes the single
    // field "Accept" with value "y".
    for (const auto& [name, value] : fields) set(name, value);
}

std::optional<std::string> HTTPHeaderFields::value(std::string_view name) const {
    for (const auto& [key, value] : fields_)
        if (headerNameEquals(key, name)) return value;
    return std::nullopt;
}

void HTTPHeaderFields::set(std::string_view name, std::string_view value) {
    for (auto& [key, existing] : fields_) {
        if (headerNameEquals(key, name)) {
            existing = std::string(value);
            return;
        }
    }
    fields_.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaderFields::add(std::string_view name, std::string_view value) {
    for (auto& [key, existing] : fields_) {
        if (headerNameEquals(key, name)) {
            // A field "x" to which "y" is added becomes "x, y", and the name keeps its first
            // spelling.
            existing += ", ";
            existing += value;
            return;
        }
    }
    fields_.emplace_back(std::string(name), std::string(value));
}

bool HTTPHeaderFields::remove(std::string_view name) {
    // Removing the first match is enough because names are unique.
    auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return headerNameEquals(f.first, name); });
    if (it == fields_.end()) return false;
    fields_.erase(it);
    return true;
}

Dictionary HTTPHeaderFields::dictionary() const {
    Dictionary result;
    for (const auto& [key, value] : fields_) result.set(key, Value(value));
    return result;
}

URLRequest::URLRequest(URLPtr url, CachePolicy cachePolicy, double timeoutInterval)
    : url_(std::move(url)), cachePolicy_(cachePolicy), timeoutInterval_(timeoutInterval) {}

URLRequest URLRequest::withURLString(std::string_view text) { return URLRequest(URL::create(text)); }

// An empty method goes back to the default. The case is kept, so "post" and "POST" are different
// methods to operator==.
void URLRequest::setHTTPMethod(std::string method) { method_ = method.empty() ? std::string("GET") : std::move(method); }

void URLRequest::setValueForHTTPHeaderField(std::optional<std::string> value, std::string_view name) {
    if (value)
        headers_.set(name, *value);
    else
        headers_.remove(name);
}

// Cache policy, time-out, main document URL and the cookie flag do not count. Header fields are
// compared as an ordered list with exact spelling, so the same fields set in another order make
// two requests unequal.
bool URLRequest::operator==(const URLRequest& other) const {
    return URLString() == other.URLString() && method_ == other.method_ && headers_ == other.headers_ &&
           body_ == other.body_ && properties_ == other.properties_;
}

std::string URLRequest::description() const { return "<URLRequest: " + method_ + " " + URLString() + ">"; }

} // namespace platform

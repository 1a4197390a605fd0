/*
 * Keeps a bounded, mutex-guarded list of requests and answers queries on it by path prefix, as
 * copies, counts or JSON. Hits are appended in the order they are recorded, which is what makes
 * the results oldest first. Raw bytes stay untouched in the list; they are made valid UTF-8 only
 * on the way to JSON, so a binary body is exact in the copies but not in the JSON text.
 */
#include "adserver/lib/HitLog.h"

#include "platform/foundation/JSON.h"

#include <algorithm>
#include <strings.h>

namespace adserver {

std::string Hit::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // The sizes must match first, or a longer key that merely begins with the name would pass.
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
    }
    return {};
}

namespace {

// Text made safe for JSON: every byte that does not start a well-formed UTF-8
// sequence becomes U+FFFD.
std::string validUTF8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        auto byte = static_cast<unsigned char>(text[index]);
        // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or
        // an impossible lead.
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xe ? 3 : (byte >> 3) == 0x1e ? 4 : 0;
        bool valid = length > 0 && index + length <= text.size();
        for (std::size_t next = 1; valid && next < length; ++next) {
            valid = (static_cast<unsigned char>(text[index + next]) & 0xc0) == 0x80;
        }
        if (valid && length > 1) {
            // The mask keeps the lead byte's payload bits. For E2 82 AC: E2 gives 2, then 0x82,
            // then 0x20AC.
            std::uint32_t code = byte & (0x7f >> length);
            for (std::size_t next = 1; next < length; ++next) code = (code << 6) | (text[index + next] & 0x3f);
            static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            // Rejects overlong forms (C0 80 decodes to 0, below 0x80), surrogates and codes past
            // the Unicode range.
            valid = code >= smallest[length] && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
        }
        if (valid) {
            out.append(text.substr(index, length));
            index += length;
        } else {
            out.append("\xEF\xBF\xBD");
            // Moves on by one byte only, so valid text right after a broken sequence survives: E2
            // 82 41 becomes two replacement characters and "A".
            index += 1;
        }
    }
    return out;
}

} // namespace

platform::Value Hit::toValue() const {
    platform::Dictionary headerDictionary;
    for (const auto& [key, value] : headers) {
        // When a header is repeated, its first value is kept, as in header().
        if (!headerDictionary.contains(key)) headerDictionary.set(validUTF8(key), validUTF8(value));
    }
    return platform::Dictionary{
        {"time", time},
        {"scheme", scheme},
        {"method", validUTF8(method)},
        {"path", validUTF8(path)},
        {"query", validUTF8(query)},
        {"headers", headerDictionary},
        {"body", validUTF8(body)},
        {"status", status},
    };
}

void HitLog::record(Hit hit) {
    std::lock_guard lock(mutex_);
    // Drops the oldest hit to make room for the new one.
    if (hits_.size() >= capacity_) hits_.erase(hits_.begin());
    hits_.push_back(std::move(hit));
}

std::vector<Hit> HitLog::hits(std::string_view pathPrefix) const {
    std::lock_guard lock(mutex_);
    std::vector<Hit> out;
    std::copy_if(hits_.begin(), hits_.end(), std::back_inserter(out),
                 [&](const Hit& hit) { return hit.path.starts_with(pathPrefix); });
    return out;
}

std::size_t HitLog::count(std::string_view pathPrefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(hits_.begin(), hits_.end(),
                                                  [&](const Hit& hit) { return hit.path.starts_with(pathPrefix); }));
}

std::size_t HitLog::count(std::string_view pathPrefix, std::string_view query) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(hits_.begin(), hits_.end(), [&](const Hit& hit) {
        // The query is compared as text, so "a=1&b=2" does not match "b=2&a=1".
        return hit.path.starts_with(pathPrefix) && hit.query == query;
    }));
}

void HitLog::clear() {
    std::lock_guard lock(mutex_);
    hits_.clear();
}

std::string HitLog::json(std::string_view pathPrefix) const {
    platform::Array array;
    // hits() takes the lock itself and returns copies. Holding the mutex here as well would
    // deadlock, and the conversion runs without blocking record().
    for (const Hit& hit : hits(pathPrefix)) array.push_back(hit.toValue());
    return platform::jsonWrite(array).value_or("[]");
}

} // namespace adserver

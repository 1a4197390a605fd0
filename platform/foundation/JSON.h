#pragma once
// JSON reading and writing with the platform's behaviour: fragments allowed
// on request, integers, reals, booleans and strings kept apart, "/" escaped
// on output, dictionaries written in insertion order.
#include "platform/foundation/Error.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr const char* kJSONErrorDomain = kCocoaErrorDomain;
inline constexpr int kJSONReadErrorCode = 3840;
inline constexpr int kJSONWriteErrorCode = 3851;  // invalid object for JSON

struct JSONReadOptions {
    bool allowFragments = false;  // a top-level scalar is accepted
};

struct JSONWriteOptions {
    bool pretty = false;
    bool allowFragments = false;  // a top-level scalar may be written
    bool escapeSlashes = true;
};

// nullopt and *error on malformed text (never an abort).
std::optional<Value> jsonParse(std::string_view text, Error* error = nullptr, JSONReadOptions options = {});
// nullopt and *error when the value holds something JSON cannot carry (data,
// dates, objects, NaN or infinities) or is a fragment without allowFragments.
std::optional<std::string> jsonWrite(const Value& value, Error* error = nullptr, JSONWriteOptions options = {});
// True when jsonWrite would accept the value.
bool isValidJSONObject(const Value& value);

} // namespace platform

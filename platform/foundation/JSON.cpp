/*
 * Converts between JSON text and Value trees by way of nlohmann's ordered_json, which keeps object
 * keys in insertion order. Reading screens the raw text first, parses it with exceptions turned
 * off, and then fromJson copies the tree. Writing goes through toJson before any text is produced,
 * so an unsupported value yields an error and no partial output. isValidJSONObject runs that same
 * conversion and discards the result.
 */
#include "platform/foundation/JSON.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace platform {

namespace {

using ordered = nlohmann::ordered_json;

// Reading a value into a Value, and freeing it, go down one level at a time;
// a text of more levels than this (a few kilobytes of brackets) would run
// the stack out, so it is refused as malformed.
constexpr std::size_t kMaximumNestingDepth = 512;

// Counts open brackets outside strings without matching their kinds, which is left to the parser.
// With a limit of 512, the 513th open level returns true. In ["[["] the quoted brackets are
// ignored and the depth stays 1.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

Value fromJson(const ordered& json) {
    switch (json.type()) {
    case ordered::value_t::null: return Value();
    case ordered::value_t::boolean: return Value(json.get<bool>());
    case ordered::value_t::number_integer: return Value(json.get<std::int64_t>());
    case ordered::value_t::number_unsigned: {
        auto u = json.get<std::uint64_t>();
        // Integers above INT64_MAX do not fit the signed type and become doubles, which may round:
        // 9223372036854775807 stays an integer, 9223372036854775808 turns real.
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<double>(u));
        return Value(static_cast<std::int64_t>(u));
    }
    case ordered::value_t::number_float: return Value(json.get<double>());
    case ordered::value_t::string: return Value(json.get<std::string>());
    case ordered::value_t::array: {
        Array items;
        items.reserve(json.size());
        for (auto& item : json) items.push_back(fromJson(item));
        return Value(std::move(items));
    }
    case ordered::value_t::object: {
        Dictionary dict;
        for (auto it = json.begin(); it != json.end(); ++it) dict.set(it.key(), fromJson(it.value()));
        return Value(std::move(dict));
    }
    default: return Value();
    }
}

// On false, out may hold a half-built tree, so callers must discard it.
bool toJson(const Value& value, ordered& out) {
    switch (value.type()) {
    case Value::Type::Null: out = nullptr; return true;
    case Value::Type::Bool: out = value.boolValue(); return true;
    case Value::Type::Integer: out = value.integerValue(); return true;
    case Value::Type::Real: {
        double d = value.doubleValue();
        // JSON has no notation for NaN or infinity, and the library would write null in their
        // place.
        if (!std::isfinite(d)) return false;
        out = d;
        return true;
    }
    case Value::Type::String: out = *value.asString(); return true;
    case Value::Type::Array: {
        out = ordered::array();
        for (auto& item : *value.asArray()) {
            ordered element;
            if (!toJson(item, element)) return false;
            out.push_back(std::move(element));
        }
        return true;
    }
    case Value::Type::Dictionary: {
        out = ordered::object();
        for (auto& [key, item] : *value.asDictionary()) {
            ordered element;
            if (!toJson(item, element)) return false;
            out[key] = std::move(element);
        }
        return true;
    }
    // A type with no case above fails the whole conversion, however deep in the tree it sits.
    default: return false;
    }
}

} // namespace

std::optional<Value> jsonParse(std::string_view text, Error* error, JSONReadOptions options) {
    // The parser takes a NUL byte for the end of the input, so "123" followed by NUL and more would pass.
    // A NUL byte has no place anywhere in a JSON text (inside strings it must be escaped), so it is refused.
    bool hasNUL = text.find('\0') != std::string_view::npos;
    bool tooDeep = !hasNUL && nestsDeeperThan(text, kMaximumNestingDepth);
    auto parsed = hasNUL || tooDeep ? ordered(ordered::value_t::discarded)
                                    : ordered::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        setError(error, Error::withDescription(kJSONErrorDomain, kJSONReadErrorCode,
                                               "The data couldn\u2019t be read because it isn\u2019t in the correct format."));
        return std::nullopt;
    }
    // A lone scalar such as 42 parses correctly but is refused here unless fragments are allowed.
    if (!options.allowFragments && !parsed.is_object() && !parsed.is_array()) {
        setError(error, Error::withDescription(kJSONErrorDomain, kJSONReadErrorCode,
                                               "JSON text did not start with array or object and option to allow "
                                               "fragments not set."));
        return std::nullopt;
    }
    return fromJson(parsed);
}

std::optional<std::string> jsonWrite(const Value& value, Error* error, JSONWriteOptions options) {
    ordered json;
    bool ok = toJson(value, json);
    if (ok && !options.allowFragments && !value.isArray() && !value.isDictionary()) ok = false;
    if (!ok) {
        setError(error, Error::withDescription(kJSONErrorDomain, kJSONWriteErrorCode, "Invalid type in JSON write"));
        return std::nullopt;
    }
    // An indent of -1 puts everything on one line. The false keeps non-ASCII characters as UTF-8,
    // and the replace handler substitutes U+FFFD for invalid UTF-8 where the default would throw.
    std::string text = json.dump(options.pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (options.escapeSlashes) {
        // "/" can only occur inside strings, so escaping every one is exact.
        std::string escaped;
        escaped.reserve(text.size() + 8);
        for (char c : text) {
            // "a/b" becomes "a\/b", which a JSON reader decodes to the same string.
            if (c == '/') escaped += '\\';
            escaped += c;
        }
        text = std::move(escaped);
    }
    return text;
}

bool isValidJSONObject(const Value& value) {
    if (!value.isArray() && !value.isDictionary()) return false;
    ordered json;
    return toJson(value, json);
}

} // namespace platform

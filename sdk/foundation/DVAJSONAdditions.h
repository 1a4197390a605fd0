#pragma once
// JSON text of arrays and dictionaries, JSON-safe copies of arbitrary trees,
// decoding with fragments, and typed look-ups in dictionaries.
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The JSON text of the collection, pretty-printed on request. A collection
// that JSON cannot carry gives nullopt and an internal error of code 2,
// "Invalid JSON object.".
std::optional<std::string> dva_JSONStringPretty(const platform::Array& array, bool pretty, platform::Error* error);
std::optional<std::string> dva_JSONStringPretty(const platform::Dictionary& dictionary, bool pretty,
                                                platform::Error* error);

// A copy in which every element JSON cannot carry is replaced: a URL by its
// absolute string, anything else invalid (dates, data, non-finite numbers,
// objects) by its description; nested collections are made safe to any depth.
// On a Value, the result shares the receiver's storage when nothing had to
// change (nested collections that needed no change are kept as they are).
// Values that are not an array (a dictionary) are returned unchanged.
platform::Value dva_JSONSafeArray(const platform::Value& array);
platform::Value dva_JSONSafeDictionary(const platform::Value& dictionary);
platform::Array dva_JSONSafeArray(const platform::Array& array);
platform::Dictionary dva_JSONSafeDictionary(const platform::Dictionary& dictionary);

// The decoded value of a JSON text; a top-level string, number, boolean or
// null is accepted. nullopt and the reader's error on malformed text.
std::optional<platform::Value> dva_decodedJSONObjectError(std::string_view text, platform::Error* error);

// The kinds of value a typed look-up may ask for.
enum class DVAValueClass { String, Number, Array, Dictionary, Data, Date, Null };

// The value under `key` when it is of the given kind, else nullptr (also for a missing key).
const platform::Value* dva_objectForKeyIfIsKindOfClass(const platform::Dictionary& dictionary, std::string_view key,
                                                       DVAValueClass valueClass);
// The object under `key` when it is a T or a subclass of T, else nullptr.
template <typename T>
std::shared_ptr<T> dva_objectForKeyIfIsKindOfClass(const platform::Dictionary& dictionary, std::string_view key) {
    const platform::Value* value = dictionary.find(key);
    return value ? value->asObjectOf<T>() : nullptr;
}

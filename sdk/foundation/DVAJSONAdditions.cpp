/*
 * Turns value trees into JSON text and back, and rewrites trees that hold things JSON cannot
 * carry. The safe-copy functions and safeReplacement call each other: a container function walks
 * its elements, safeReplacement judges each one, and a nested container goes back to the container
 * functions. Writing does not convert anything by itself, so a tree with dates or objects in it
 * has to be made safe first or it ends in an error.
 */
#include "sdk/foundation/DVAJSONAdditions.h"

#include "platform/foundation/JSON.h"
#include "platform/foundation/URL.h"
#include "sdk/foundation/DVAInternalErrorAdditions.h"

namespace {

// Whether two values share one container (or are the same scalar for our purposes).
bool sameContainer(const platform::Value& a, const platform::Value& b) {
    // Compares the two pointers, not the contents, so the test costs the same for a collection of
    // any size.
    if (a.isArray() && b.isArray()) return a.asArray() == b.asArray();
    if (a.isDictionary() && b.isDictionary()) return a.asDictionary() == b.asDictionary();
    return false;
}

// The safe form of one element and whether it differs from the element.
std::optional<platform::Value> safeReplacement(const platform::Value& element) {
    switch (element.type()) {
    case platform::Value::Type::Array:
    case platform::Value::Type::Dictionary: {
        platform::Value safe = element.isArray() ? dva_JSONSafeArray(element) : dva_JSONSafeDictionary(element);
        // The same storage means nothing below this element changed, so the parent need not be
        // copied for it. A replacement deep in the tree gives new storage at each level above it,
        // up to the root.
        if (sameContainer(safe, element)) return std::nullopt;
        return safe;
    }
    case platform::Value::Type::Object:
        if (auto url = element.asObjectOf<platform::URL>()) return platform::Value(url->absoluteString());
        return platform::Value(element.description());
    default:
        // The element is tested as the one entry of a throwaway dictionary, so that a scalar is
        // judged as a member of a collection and not as a top-level value.
        if (platform::isValidJSONObject(platform::Value(platform::Dictionary{{"key", element}}))) return std::nullopt;
        return platform::Value(element.description());
    }
}

template <typename Container>
std::optional<std::string> jsonString(const Container& container, bool pretty, platform::Error* error) {
    platform::Value value(container);
    // Only a tree that passes this test reaches the writer. Any later failure is left to the
    // writer, which gets the same error pointer.
    if (!platform::isValidJSONObject(value)) {
        platform::setError(error, dva_errorWithCodeDescription(DVAInternalErrorCodeInternalError, "Invalid JSON object."));
        return std::nullopt;
    }
    platform::JSONWriteOptions options;
    options.pretty = pretty;
    return platform::jsonWrite(value, error, options);
}

} // namespace

std::optional<std::string> dva_JSONStringPretty(const platform::Array& array, bool pretty, platform::Error* error) {
    return jsonString(array, pretty, error);
}

std::optional<std::string> dva_JSONStringPretty(const platform::Dictionary& dictionary, bool pretty,
                                                platform::Error* error) {
    return jsonString(dictionary, pretty, error);
}

platform::Value dva_JSONSafeArray(const platform::Value& array) {
    const platform::Array* elements = array.asArray();
    // Also keeps the loop below from using a null pointer when the value is not an array.
    if (!elements || elements->empty()) return array;
    std::optional<platform::Array> copy;
    for (std::size_t i = 0; i < elements->size(); ++i) {
        if (auto safe = safeReplacement((*elements)[i])) {
            // The copy is made at the first replacement and reused after that. For [1, url, 2,
            // date] it is made at index 1, and index 3 writes into the same copy. The loop goes on
            // reading the original, whose indices match.
            if (!copy) copy = *elements;
            (*copy)[i] = std::move(*safe);
        }
    }
    return copy ? platform::Value(std::move(*copy)) : array;
}

platform::Value dva_JSONSafeDictionary(const platform::Value& dictionary) {
    const platform::Dictionary* entries = dictionary.asDictionary();
    if (!entries || entries->empty()) return dictionary;
    std::optional<platform::Dictionary> copy;
    for (const auto& [key, element] : *entries) {
        if (auto safe = safeReplacement(element)) {
            if (!copy) copy = *entries;
            // Writes go to the copy while the loop walks the original, so the iteration is not
            // disturbed. The key is already present, so only its value changes.
            copy->set(key, std::move(*safe));
        }
    }
    return copy ? platform::Value(std::move(*copy)) : dictionary;
}

platform::Array dva_JSONSafeArray(const platform::Array& array) {
    // The dereference relies on the Value overload returning an array whenever it is given one.
    // The temporary Value lives until the array has been copied out into the result.
    return *dva_JSONSafeArray(platform::Value(array)).asArray();
}

platform::Dictionary dva_JSONSafeDictionary(const platform::Dictionary& dictionary) {
    return *dva_JSONSafeDictionary(platform::Value(dictionary)).asDictionary();
}

std::optional<platform::Value> dva_decodedJSONObjectError(std::string_view text, platform::Error* error) {
    platform::JSONReadOptions options;
    options.allowFragments = true;
    return platform::jsonParse(text, error, options);
}

const platform::Value* dva_objectForKeyIfIsKindOfClass(const platform::Dictionary& dictionary, std::string_view key,
                                                       DVAValueClass valueClass) {
    const platform::Value* value = dictionary.find(key);
    if (!value) return nullptr;
    // Stays false for a class value outside the enumerators, so such a request ends in nullptr.
    bool matches = false;
    switch (valueClass) {
    case DVAValueClass::String: matches = value->isString(); break;
    case DVAValueClass::Number: matches = value->isNumber(); break;
    case DVAValueClass::Array: matches = value->isArray(); break;
    case DVAValueClass::Dictionary: matches = value->isDictionary(); break;
    case DVAValueClass::Data: matches = value->isData(); break;
    case DVAValueClass::Date: matches = value->isDate(); break;
    case DVAValueClass::Null: matches = value->isNull(); break;
    }
    // This is the pointer that find returned and no copy is made, so do not hold it beyond the
    // dictionary's life.
    return matches ? value : nullptr;
}

#pragma once
// Property lists: the file format of user defaults, Info.plist and the store
// metadata, written as XML or binary, read as either. A property list is a Value
// tree of strings, integers, reals, booleans, dates, data, arrays and
// dictionaries; null and objects are not property-list values. Dates are
// written in UTC as "yyyy-MM-ddTHH:mm:ssZ", with the fraction of a second
// when there is one so a date reads back exactly; data is written as Base64.
#include "platform/foundation/Error.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int kPropertyListReadCorruptError = 3840;
inline constexpr int kPropertyListWriteInvalidError = 3852;

// The value a property list holds, XML or binary ("bplist00", as the phone
// writes some files); nullopt and *error for anything that is not a
// well-formed property list (never an abort).
std::optional<Value> plistParse(std::string_view bytes, Error* error = nullptr);
std::optional<Value> plistParse(const Data& data, Error* error = nullptr);

enum class PropertyListFormat {
    XML,
    // "bplist00": holds any text (control characters too) and any date.
    Binary,
};

// The XML text of a property list; nullopt and *error when the tree holds
// something a property list cannot carry (null, objects, text that XML
// cannot hold, dates outside the years 1–9999).
std::optional<Data> plistWrite(const Value& value, Error* error = nullptr);
// The property list in the given format. The binary form refuses only null,
// objects, text that is not UTF-8 and dates that are not finite.
std::optional<Data> plistWrite(const Value& value, PropertyListFormat format, Error* error = nullptr);

// True when plistWrite would accept the value; *error says why not.
bool isValidPropertyList(const Value& value, Error* error = nullptr);
bool isValidPropertyList(const Value& value, PropertyListFormat format, Error* error = nullptr);

} // namespace platform

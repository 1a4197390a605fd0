#pragma once
// Property lists: the file format of user defaults, Info.plist and the store
// metadata, written as XML, read as XML or binary. A property list is a Value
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

// The XML text of a property list; nullopt and *error when the tree holds
// something a property list cannot carry (null, objects, text that XML
// cannot hold, dates outside the years 1–9999).
std::optional<Data> plistWrite(const Value& value, Error* error = nullptr);

// True when plistWrite would accept the value; *error says why not.
bool isValidPropertyList(const Value& value, Error* error = nullptr);

} // namespace platform

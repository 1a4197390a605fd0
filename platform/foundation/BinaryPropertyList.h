#pragma once
// Binary property lists ("bplist00"), the form the phone writes files such as
// the store metadata and the user defaults in. plistParse hands them here,
// and plistWrite writes them when asked for this format. Every offset,
// count and reference is checked against the bytes, nesting is bounded and
// an object that contains itself is refused, so a damaged file gives nullopt
// and *error, never a crash. An object that several references name is
// decoded once and its value shared; a file whose shared references would
// unfold to far more than its own size (the tree a writer or a comparison
// walks) is refused as damaged, so a small planted file cannot stall its
// reader. Any thread.
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string_view>

namespace platform {

inline constexpr std::string_view kBinaryPropertyListMagic = "bplist00";

bool isBinaryPropertyList(std::string_view bytes);
std::optional<Value> binaryPlistParse(std::string_view bytes, Error* error = nullptr);
// The bytes of a tree plistWrite has checked for this format (every object
// written once, in the order met; text as ASCII when it is, else UTF-16).
Data binaryPlistWrite(const Value& value);

} // namespace platform

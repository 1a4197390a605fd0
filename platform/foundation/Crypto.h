#pragma once
// Digests and Base64 text.
#include "platform/foundation/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The 16-byte MD5 digest (RFC 1321).
Data md5(const Data& bytes);
Data md5(std::string_view bytes);
// The digest as 32 lower-case hexadecimal digits.
std::string md5Hex(std::string_view bytes);
// Lower-case hexadecimal text of bytes.
std::string hexString(const Data& bytes);

enum class Base64Alphabet {
    Standard,  // "+" and "/" (RFC 4648 section 4)
    WebSafe,   // "-" and "_" (RFC 4648 section 5)
};

std::string base64Encode(const Data& bytes, Base64Alphabet alphabet = Base64Alphabet::Standard, bool padding = true);
std::string base64Encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                         bool padding = true);
// Decodes text with or without its "=" padding. nullopt for a character
// outside the alphabet (unless `ignoreUnknownCharacters`), misplaced or
// wrong padding, or a length no encoding can have.
std::optional<Data> base64Decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::Standard,
                                 bool ignoreUnknownCharacters = false);

} // namespace platform

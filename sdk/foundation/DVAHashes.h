#pragma once
// Digests and Base64 text of the SDK: MD5 (RFC 1321) for cache keys and
// fingerprints, padded standard Base64 of a string, and MurmurHash3 (the
// 32-bit x86 variant) for content fingerprints.
#include "platform/foundation/Value.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Padded standard Base64 of the string's UTF-8 bytes.
std::string dva_base64EncodedString(std::string_view text);
// The 16-byte MD5 digest of the bytes, or of a string's UTF-8 bytes.
platform::Data dva_MD5Data(const platform::Data& bytes);
platform::Data dva_MD5Data(std::string_view text);
// The digest of the string as 32 lower-case hexadecimal digits.
std::string dva_MD5String(std::string_view text);

std::uint32_t DVAMurmurHash3(const void* bytes, std::uint32_t length, std::uint32_t seed);

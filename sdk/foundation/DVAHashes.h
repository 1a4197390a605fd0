#pragma once
// Hashes of the SDK: MurmurHash3 (the 32-bit x86 variant) for content fingerprints.
#include <cstddef>
#include <cstdint>

std::uint32_t DVAMurmurHash3(const void* bytes, std::uint32_t length, std::uint32_t seed);

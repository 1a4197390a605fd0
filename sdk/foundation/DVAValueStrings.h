#pragma once
// Small value formatters and helpers used when building request parameters.
#include "platform/foundation/Value.h"

#include <string>
#include <string_view>

// "1" for true, "0" for false.
std::string DVAStringFromBOOL(bool value);
// "%f" text without trailing zeros and without a trailing "." (2.0 → "2", -0.25 → "-0.25").
std::string DVAStringFromFloat(float value);
// Whether (major, minor, patch) is at least the required version, compared lexicographically.
bool DVAIsVersionAtLeast(int major, int minor, int patch, int requiredMajor, int requiredMinor, int requiredPatch);
// Stores the value under the key unless it is null (an earlier value then stays).
void DVASetObjectForKeyIfNotNil(platform::Dictionary& dictionary, std::string key, platform::Value value);

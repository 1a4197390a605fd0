#include "sdk/foundation/DVAValueStrings.h"

#include <cstdio>

std::string DVAStringFromBOOL(bool value) { return value ? "1" : "0"; }

std::string DVAStringFromFloat(float value) {
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    std::string text;
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof buffer) {
        text.assign(buffer, static_cast<std::size_t>(length));
    } else {
        // Values near the float maximum need about 46 characters; this keeps any length exact.
        text.resize(static_cast<std::size_t>(length) + 1);
        std::snprintf(text.data(), text.size(), "%f", static_cast<double>(value));
        text.resize(static_cast<std::size_t>(length));
    }
    // The "." stops the removal, so the integer part keeps its zeros.
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

bool DVAIsVersionAtLeast(int major, int minor, int patch, int requiredMajor, int requiredMinor, int requiredPatch) {
    if (major != requiredMajor) return major > requiredMajor;
    if (minor != requiredMinor) return minor > requiredMinor;
    return patch >= requiredPatch;
}

void DVASetObjectForKeyIfNotNil(platform::Dictionary& dictionary, std::string key, platform::Value value) {
    if (value.isNull()) return;
    dictionary.set(std::move(key), std::move(value));
}

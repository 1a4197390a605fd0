#include "sdk/foundation/DVAValueStrings.h"

#include "platform/foundation/Text.h"

std::string DVAStringFromBOOL(bool value) { return value ? "1" : "0"; }

std::string DVAStringFromFloat(float value) {
    // The platform's "%f" never uses the process locale, so the separator is always ".".
    std::string text = platform::format("%f", {value});
    // The "." stops the removal, so the integer part keeps its zeros.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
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

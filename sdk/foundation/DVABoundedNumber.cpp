#include "sdk/foundation/DVABoundedNumber.h"

#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"

#include <cmath>

std::optional<double> DVABoundedNumber(double number, const DVANumberBounds& bounds) {
    if (!std::isfinite(number) || number < bounds.minimum) return std::nullopt;
    if (number < bounds.floor) return bounds.floor;
    if (number > bounds.maximum) return bounds.capped ? std::optional(bounds.maximum) : std::nullopt;
    return number;
}

namespace {
// Whether text begins with a finite number, as a C parser reads it: the
// platform's reading gives 0 for text that is none ("abc") and for "inf" or
// "nan", which the server would have meant as no usable number either.
bool textIsFiniteNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double parsed = platform::stringToDouble(begin, &end);
    return end != begin && std::isfinite(parsed);
}
} // namespace

std::optional<double> DVABoundedNumberFromValue(const platform::Value& value, const DVANumberBounds& bounds,
                                                bool singlePrecision) {
    if (const std::string* text = value.asString()) {
        if (!textIsFiniteNumber(*text)) return std::nullopt;
    } else if (!value.isNumber()) {
        return std::nullopt;
    }
    const double number = singlePrecision ? static_cast<double>(value.floatValue()) : value.doubleValue();
    return DVABoundedNumber(number, bounds);
}

std::optional<double> DVABoundedNumberForDefaultsKey(const std::string& key, const DVANumberBounds& bounds) {
    return DVABoundedNumberFromValue(platform::UserDefaults::standard()->objectForKey(key), bounds);
}

platform::Seconds DVABoundedSecondsForDefaultsKey(const std::string& key, const DVANumberBounds& bounds,
                                                  platform::Seconds fallback) {
    const std::optional<double> seconds = DVABoundedNumberForDefaultsKey(key, bounds);
    return seconds ? platform::Seconds(*seconds) : fallback;
}

#pragma once
// DVABoundedNumber: the one reader through which a number the server sends
// (an SDK constant stored in the user defaults, a setting or size of a
// mediation response) becomes a time, a count or a size the SDK uses.
//
// A value is usable only as a finite number within its bounds:
// - absent, empty, not a number (text must begin with one, then reads as
//   the platform's doubleValue), not finite (NaN, "inf", "1e999"): no value;
// - below `minimum` (by default: zero and below, so "not positive"): no value;
// - at least `minimum` but below `floor`: raised to the floor;
// - above `maximum`: no value, or the maximum itself when `capped`.
// Where a reader gets no value, its own default applies (the reader decides:
// most use their default, a few keep what they had).
//
// Pure functions, any thread; the user-defaults readers read the standard
// user defaults, which are thread-safe.
#include "platform/dispatch/Seconds.h"
#include "platform/foundation/Value.h"

#include <limits>
#include <optional>
#include <string>

struct DVANumberBounds {
    double minimum = std::numeric_limits<double>::denorm_min();
    double floor = -std::numeric_limits<double>::infinity();
    double maximum = std::numeric_limits<double>::infinity();
    bool capped = false;
};

// The number within its bounds, or nullopt.
std::optional<double> DVABoundedNumber(double number, const DVANumberBounds& bounds);
// A number or a string read as a number (doubleValue, or floatValue widened
// with `singlePrecision`); an empty string and any other kind give nullopt.
std::optional<double> DVABoundedNumberFromValue(const platform::Value& value, const DVANumberBounds& bounds,
                                                bool singlePrecision = false);
// The value the standard user defaults hold under the key, as above.
std::optional<double> DVABoundedNumberForDefaultsKey(const std::string& key, const DVANumberBounds& bounds);
// The same as a span of time; `fallback` where there is no value.
platform::Seconds DVABoundedSecondsForDefaultsKey(const std::string& key, const DVANumberBounds& bounds,
                                                  platform::Seconds fallback);

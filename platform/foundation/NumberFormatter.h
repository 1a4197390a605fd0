#pragma once
// NumberFormatter: formats and reads numbers with a pattern ("#.######") in
// a locale, through ICU. Without a locale of its own it uses the device's
// current one at each call. Safe to share between threads.
#include "platform/foundation/Decimal.h"
#include "platform/foundation/Locale.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class NumberFormatter {
public:
    enum class RoundingMode { Ceiling, Floor, Down, Up, HalfEven, HalfDown, HalfUp };

    NumberFormatter();
    ~NumberFormatter();
    NumberFormatter(const NumberFormatter&) = delete;
    NumberFormatter& operator=(const NumberFormatter&) = delete;

    void setLocale(std::optional<Locale> locale);
    // The pattern for positive numbers and zero ("#" when none is set).
    void setPositiveFormat(std::string format);
    // The pattern for negative numbers; none means "-" before the positive one.
    void setNegativeFormat(std::string format);
    void setRoundingMode(RoundingMode mode);  // HalfEven by default

    // nullopt when the pattern is unusable or the number is not a number.
    std::optional<std::string> stringFromNumber(const Decimal& number) const;
    std::optional<std::string> stringFromNumber(double number) const;
    // The number a whole text spells in the formatter's locale; nullopt otherwise.
    std::optional<Decimal> numberFromString(std::string_view text) const;

private:
    struct State;
    struct Compiled;
    Compiled* compiled() const;

    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
    mutable std::unique_ptr<Compiled> compiled_;
};

} // namespace platform

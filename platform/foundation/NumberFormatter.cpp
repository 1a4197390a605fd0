/*
 * Formats and parses decimal numbers through an ICU formatter built on demand. Setters merely
 * record settings in State; the next conversion has compiled() compare them with the cached
 * formatter and rebuild it if they differ. One mutex covers settings, cache and use of the ICU
 * handle.
 */
#include "platform/foundation/NumberFormatter.h"

#include "platform/foundation/Text.h"

#include <unicode/unum.h>

namespace platform {

struct NumberFormatter::State {
    std::optional<Locale> locale;
    // This pattern has no fraction digits, so with the default half-even rounding 2.5 formats as 2
    // and 3.5 as 4.
    std::string positive = "#";
    std::optional<std::string> negative;
    RoundingMode rounding = RoundingMode::HalfEven;
};

// Owns the ICU handle together with the settings it was built from. The destructor closes it, also
// when compiled() gives up halfway.
struct NumberFormatter::Compiled {
    std::string key;
    UNumberFormat* format = nullptr;
    ~Compiled() {
        if (format) unum_close(format);
    }
};

NumberFormatter::NumberFormatter() : state_(std::make_unique<State>()) {}
// Defaulted at this point because destroying the owned State and Compiled needs their full
// definitions.
NumberFormatter::~NumberFormatter() = default;

void NumberFormatter::setLocale(std::optional<Locale> locale) {
    std::lock_guard lock(mutex_);
    state_->locale = std::move(locale);
}
void NumberFormatter::setPositiveFormat(std::string format) {
    std::lock_guard lock(mutex_);
    state_->positive = std::move(format);
}
void NumberFormatter::setNegativeFormat(std::string format) {
    std::lock_guard lock(mutex_);
    state_->negative = std::move(format);
}
void NumberFormatter::setRoundingMode(RoundingMode mode) {
    std::lock_guard lock(mutex_);
    state_->rounding = mode;
}

// Call with mutex_ held, and use the result before releasing it, since a later call may replace
// the formatter. On failure it returns null and leaves the previous cache entry alone.
NumberFormatter::Compiled* NumberFormatter::compiled() const {
    std::string locale = (state_->locale ? *state_->locale : Locale::current()).identifier();
    std::string pattern = state_->positive;
    // ICU separates the two subpatterns with a semicolon: "0.00" and "(0.00)" become
    // "0.00;(0.00)".
    if (state_->negative) pattern += ";" + *state_->negative;
    // With no explicit locale, the current one is looked up on each call, so a change through
    // Locale::setCurrent alters the key and forces a rebuild.
    std::string key = locale + '\n' + pattern + '\n' + std::to_string(static_cast<int>(state_->rounding));
    if (compiled_ && compiled_->key == key) return compiled_.get();

    auto made = std::make_unique<Compiled>();
    made->key = key;
    std::u16string upattern = toUTF16(pattern);
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    made->format = unum_open(UNUM_PATTERN_DECIMAL, reinterpret_cast<const UChar*>(upattern.data()),
                             static_cast<std::int32_t>(upattern.size()), locale.c_str(), &parseError, &status);
    if (U_FAILURE(status) || !made->format) return nullptr;
    UNumberFormatRoundingMode mode = UNUM_ROUND_HALFEVEN;
    switch (state_->rounding) {
    case RoundingMode::Ceiling: mode = UNUM_ROUND_CEILING; break;
    case RoundingMode::Floor: mode = UNUM_ROUND_FLOOR; break;
    case RoundingMode::Down: mode = UNUM_ROUND_DOWN; break;
    case RoundingMode::Up: mode = UNUM_ROUND_UP; break;
    case RoundingMode::HalfEven: mode = UNUM_ROUND_HALFEVEN; break;
    case RoundingMode::HalfDown: mode = UNUM_ROUND_HALFDOWN; break;
    case RoundingMode::HalfUp: mode = UNUM_ROUND_HALFUP; break;
    }
    // The pattern does not carry the chosen mode, so it is set separately on each new formatter.
    unum_setAttribute(made->format, UNUM_ROUNDING_MODE, mode);
    compiled_ = std::move(made);
    return compiled_.get();
}

std::optional<std::string> NumberFormatter::stringFromNumber(const Decimal& number) const {
    if (number.isNaN()) return std::nullopt;
    // Passing ICU the decimal text avoids a detour through double, which would lose digits of long
    // numbers.
    std::string digits = number.stringValue();
    std::lock_guard lock(mutex_);
    Compiled* c = compiled();
    if (!c) return std::nullopt;
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = unum_formatDecimal(c->format, digits.c_str(), static_cast<std::int32_t>(digits.size()), buffer,
                                             256, nullptr, &status);
    // Output longer than 256 UTF-16 units is an ICU overflow error and gives nullopt, not a
    // truncated string.
    if (U_FAILURE(status) || length < 0) return std::nullopt;
    return fromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(length)));
}

std::optional<std::string> NumberFormatter::stringFromNumber(double number) const {
    return stringFromNumber(Decimal::fromDouble(number));
}

std::optional<Decimal> NumberFormatter::numberFromString(std::string_view text) const {
    if (text.empty() || !isValidUTF8(text)) return std::nullopt;
    std::u16string input = toUTF16(text);
    std::lock_guard lock(mutex_);
    Compiled* c = compiled();
    if (!c) return std::nullopt;
    char digits[256];
    std::int32_t position = 0;
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = unum_parseDecimal(c->format, reinterpret_cast<const UChar*>(input.data()),
                                            static_cast<std::int32_t>(input.size()), &position, digits, sizeof digits,
                                            &status);
    // The whole input must be consumed: "12abc" stops at position 2 of 5 and is refused. Positions
    // count UTF-16 units, hence the comparison with input rather than text.
    if (U_FAILURE(status) || position != static_cast<std::int32_t>(input.size()) || length <= 0 ||
        length >= static_cast<std::int32_t>(sizeof digits))
        return std::nullopt;
    return Decimal::fromString(std::string_view(digits, static_cast<std::size_t>(length)));
}

} // namespace platform

#pragma once
// Decimal: an exact decimal number (up to 38 significant digits, exponent
// -128…127), for amounts that must not pick up binary rounding errors.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Decimal {
public:
    enum class RoundingMode {
        Plain,    // half away from zero
        Down,     // toward negative infinity
        Up,       // toward positive infinity
        Bankers,  // half to even
    };
    static constexpr int maxDigits = 38;

    Decimal() = default;  // zero
    Decimal(std::int64_t value);
    // The decimal with the same shortest text as the double ("0.1" for 0.1);
    // not-a-number for infinities and NaN.
    static Decimal fromDouble(double value);
    // Reads "[+-]digits[.digits][(e|E)[+-]digits]" (the point as decimal
    // separator whatever the locale, digits on at least one side of it);
    // nullopt for any other text or an exponent out of range. Digits beyond
    // the 38th are cut off.
    static std::optional<Decimal> fromString(std::string_view text);
    static Decimal notANumber();

    bool isNaN() const { return nan_; }
    bool isZero() const { return !nan_ && mantissa_ == 0; }
    bool isNegative() const { return negative_ && mantissa_ != 0; }

    // Rounded to `scale` digits after the point (a negative scale rounds to tens, hundreds…).
    Decimal rounding(int scale, RoundingMode mode) const;
    // Plain notation without exponent and without trailing zeros ("0.001",
    // "-12.5", "1000"); "NaN" for not-a-number.
    std::string stringValue() const;
    double doubleValue() const;

    // Numeric order; not-a-number is unordered and equal to nothing but
    // itself under ==.
    std::partial_ordering operator<=>(const Decimal& other) const;
    bool operator==(const Decimal& other) const;

private:
    // 128 bits hold every 38-digit mantissa.
    __extension__ typedef unsigned __int128 Mantissa;
    Decimal(bool negative, Mantissa mantissa, int exponent);
    void normalize();

    bool nan_ = false;
    bool negative_ = false;
    Mantissa mantissa_ = 0;
    int exponent_ = 0;
};

} // namespace platform

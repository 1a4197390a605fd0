/*
 * Implements decimal numbers as a sign, a 128-bit integer mantissa and a power of ten, with a
 * separate not-a-number flag. Parsing, rounding and integer conversion all build their results
 * through constructors that call normalize(), which brings mantissa and exponent into range.
 * Doubles enter through their shortest text and leave through text again, so no binary arithmetic
 * touches the digits. Comparison works on decimal digits rather than on scaled mantissas, which
 * could overflow.
 */
#include "platform/foundation/Decimal.h"

#include "platform/foundation/Value.h"

#include <charconv>
#include <cmath>

namespace platform {

namespace {

__extension__ typedef unsigned __int128 u128;
constexpr int kMinExponent = -128;
constexpr int kMaxExponent = 127;

// Valid up to n = 38, the largest power of ten that fits in 128 bits; zero or a negative n gives
// 1.
u128 powerOfTen(int n) {
    u128 p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

const u128 kLimit = powerOfTen(Decimal::maxDigits);  // mantissas stay below this

std::string digitsOf(u128 value) {
    if (value == 0) return "0";
    // The largest 128-bit value has 39 digits, so 40 characters suffice. Digits come out lowest
    // first and are written from the end.
    char buffer[40];
    char* end = buffer + sizeof buffer;
    char* begin = end;
    while (value > 0) {
        *--begin = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    }
    return std::string(begin, end);
}

} // namespace

// Negating the smallest int64_t would overflow, so one is added before the negation and restored
// in 128 bits: -2^63 becomes 2^63 - 1, then 2^63.
Decimal::Decimal(std::int64_t value)
    : negative_(value < 0),
      mantissa_(value < 0 ? static_cast<u128>(-(value + 1)) + 1 : static_cast<u128>(value)) {
    normalize();
}

Decimal::Decimal(bool negative, Mantissa mantissa, int exponent) : negative_(negative), mantissa_(mantissa), exponent_(exponent) {
    normalize();
}

// Brings the fields into range after construction. Zero loses its sign and exponent, excess digits
// are cut off rather than rounded, and trailing zeros move into the exponent: 1500 becomes 15 with
// exponent 2. A value too small ends as zero, one too large as not-a-number.
void Decimal::normalize() {
    if (nan_) return;
    if (mantissa_ == 0) {
        negative_ = false;
        exponent_ = 0;
        return;
    }
    while (mantissa_ >= kLimit) {
        mantissa_ /= 10;
        ++exponent_;
    }
    while (mantissa_ % 10 == 0 && exponent_ < kMaxExponent) {
        mantissa_ /= 10;
        ++exponent_;
    }
    while (exponent_ < kMinExponent && mantissa_ > 0) {
        mantissa_ /= 10;
        ++exponent_;
    }
    if (mantissa_ == 0) {
        *this = Decimal();
    } else if (exponent_ > kMaxExponent) {
        *this = notANumber();
    }
}

Decimal Decimal::notANumber() {
    Decimal d;
    d.nan_ = true;
    return d;
}

// A finite double outside the decimal range, such as 1e200, is refused by fromString and becomes
// not-a-number.
Decimal Decimal::fromDouble(double value) {
    if (!std::isfinite(value)) return notANumber();
    return fromString(shortestNumberString(value)).value_or(notANumber());
}

std::optional<Decimal> Decimal::fromString(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    u128 mantissa = 0;
    int digits = 0;          // significant digits kept
    long long exponent = 0;  // adjusted for dropped and fractional digits
    bool anyDigit = false;
    bool seenPoint = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.' && !seenPoint) {
            seenPoint = true;
            continue;
        }
        // Stops at the first other character; the code below accepts only an exponent or the end
        // of the text there.
        if (c < '0' || c > '9') break;
        anyDigit = true;
        // Leading zeros use up no precision, but after the point they still shift the value:
        // "0.001" ends as mantissa 1, exponent -3.
        if (mantissa == 0 && c == '0') {
            if (seenPoint) --exponent;
            continue;
        }
        // Only the first 38 significant digits are kept. Later ones before the point raise the
        // exponent; later ones after it change nothing.
        if (digits < maxDigits) {
            mantissa = mantissa * 10 + static_cast<u128>(c - '0');
            ++digits;
            if (seenPoint) --exponent;
        } else if (!seenPoint) {
            ++exponent;  // an integer digit beyond precision
        }
    }
    if (!anyDigit) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        if (i >= text.size()) return std::nullopt;
        long long value = 0;
        for (; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            // The cap keeps value from overflowing however many exponent digits follow.
            value = std::min<long long>(value * 10 + (text[i] - '0'), 100000);
        }
        exponent += negativeExponent ? -value : value;
    }
    if (i != text.size()) return std::nullopt;
    // Zero must leave here, since the loop below would never end for it. Its exponent is thus not
    // range-checked: "0e999" is zero.
    if (mantissa == 0) return Decimal();
    // Trailing zeros of the mantissa move into the exponent before the range check.
    while (mantissa % 10 == 0) {
        mantissa /= 10;
        ++exponent;
    }
    // An exponent slightly too low is let through when digits can be given up: "12e-129" becomes
    // 1e-128 in normalize().
    if (exponent > kMaxExponent || exponent + digits < kMinExponent) return std::nullopt;
    return Decimal(negative, mantissa, static_cast<int>(exponent));
}

// Splits the mantissa at the wanted place and decides from the remainder whether to add one unit.
// For 12.345 at scale 2 one digit is dropped, leaving quotient 1234 and remainder 5, exactly half:
// Plain gives 12.35, Bankers keeps the even 12.34.
Decimal Decimal::rounding(int scale, RoundingMode mode) const {
    if (nan_ || exponent_ >= -scale) return *this;
    long long dropped = static_cast<long long>(-scale) - exponent_;
    u128 quotient = 0;
    u128 remainder = mantissa_;
    int half = 1;  // compare of remainder with half a unit: -1 below, 0 equal, 1 above
    // Beyond 38 digits the divisor would not fit in 128 bits. The remainder then stays the whole
    // mantissa, so Up and Down can still move to the next unit.
    if (dropped <= maxDigits) {
        u128 divisor = powerOfTen(static_cast<int>(dropped));
        quotient = mantissa_ / divisor;
        remainder = mantissa_ % divisor;
        u128 twice = remainder * 2;
        half = twice < divisor ? -1 : twice == divisor ? 0 : 1;
    } else {
        half = -1;  // the whole mantissa is far below half a unit
    }
    bool up = false;  // away from zero
    if (remainder != 0) {
        switch (mode) {
        case RoundingMode::Plain: up = half >= 0; break;
        // The quotient is cut toward zero, so rounding toward negative infinity enlarges only
        // negative magnitudes; Up mirrors this.
        case RoundingMode::Down: up = negative_; break;
        case RoundingMode::Up: up = !negative_; break;
        case RoundingMode::Bankers: up = half > 0 || (half == 0 && quotient % 2 == 1); break;
        }
    }
    if (up) ++quotient;
    return Decimal(negative_, quotient, -scale);
}

std::string Decimal::stringValue() const {
    if (nan_) return "NaN";
    if (mantissa_ == 0) return "0";
    std::string digits = digitsOf(mantissa_);
    std::string out = negative_ ? "-" : "";
    if (exponent_ >= 0) {
        out.append(digits).append(static_cast<std::size_t>(exponent_), '0');
    } else {
        auto fraction = static_cast<std::size_t>(-exponent_);
        // No digit falls before the point: mantissa 1 with exponent -3 needs two zeros after "0.",
        // giving "0.001".
        if (digits.size() <= fraction) {
            out.append("0.").append(fraction - digits.size(), '0').append(digits);
        } else {
            out.append(digits, 0, digits.size() - fraction).append(".").append(digits, digits.size() - fraction);
        }
    }
    return out;
}

double Decimal::doubleValue() const {
    if (nan_) return std::nan("");
    std::string text(negative_ ? "-" : "");
    text.append(digitsOf(mantissa_)).append("e").append(std::to_string(exponent_));
    double value = 0;
    // Parsing text such as "125e-1" rounds to binary just once, and from_chars ignores the locale.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Compares signs first, then the position of the leading digit, then the digits padded with zeros
// to equal length. 1200 (12, exponent 2) and 1234 both have magnitude 4, so "1200" is compared
// with "1234".
std::partial_ordering Decimal::operator<=>(const Decimal& other) const {
    if (nan_ || other.nan_) return std::partial_ordering::unordered;
    int sign = isZero() ? 0 : negative_ ? -1 : 1;
    int otherSign = other.isZero() ? 0 : other.negative_ ? -1 : 1;
    if (sign != otherSign) return sign <=> otherSign;
    if (sign == 0) return std::partial_ordering::equivalent;
    std::string a = digitsOf(mantissa_);
    std::string b = digitsOf(other.mantissa_);
    // The position of the leading digit decides, then the digits themselves.
    long long magnitude = static_cast<long long>(a.size()) + exponent_;
    long long otherMagnitude = static_cast<long long>(b.size()) + other.exponent_;
    std::strong_ordering order = magnitude <=> otherMagnitude;
    if (order == 0) {
        std::size_t length = std::max(a.size(), b.size());
        a.resize(length, '0');
        b.resize(length, '0');
        order = a <=> b;
    }
    // For two negative numbers the larger magnitude is the smaller value.
    if (sign < 0) order = 0 <=> order;
    return order;
}

bool Decimal::operator==(const Decimal& other) const {
    // Handled before the ordering, which would call two not-a-number values unordered and so
    // unequal.
    if (nan_ || other.nan_) return nan_ && other.nan_;
    return (*this <=> other) == 0;
}

} // namespace platform

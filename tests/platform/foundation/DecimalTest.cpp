/*
 * Checks decimal arithmetic on text and the number formatter built around it. Most tables go from
 * text to Decimal and back to text, so an error in the last digit shows up where a comparison of
 * doubles could hide it. The formatter tests fix the locale and then check patterns, rounding and
 * reading, including the decimal comma.
 */
#include "platform/foundation/Decimal.h"
#include "platform/foundation/NumberFormatter.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace platform;
using Mode = Decimal::RoundingMode;

TEST(Decimal, ParsesExactlyAndRefusesBadText) {
    // At most 38 significant digits are kept and the rest is cut off, not rounded: the 40-digit
    // number ending in 7891 becomes one ending in 7800, where rounding would give 7900. Signs of
    // zero and trailing zeros vanish from the text.
    const std::pair<const char*, const char*> valid[] = {
        {"0", "0"},          {"-0", "0"},        {"0.99", "0.99"},    {"+12.50", "12.5"},  {".5", "0.5"},
        {"5.", "5"},         {"007", "7"},       {"1e3", "1000"},     {"1.5E-3", "0.0015"}, {"-2.000", "-2"},
        {"0.000001", "0.000001"},
        {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678"},
        {"1234567890123456789012345678901234567891", "1234567890123456789012345678901234567800"},
        {"0.12345678901234567890123456789012345678999", "0.12345678901234567890123456789012345678"},
    };
    for (auto [text, expected] : valid) {
        auto d = Decimal::fromString(text);
        ASSERT_TRUE(d) << text;
        EXPECT_EQ(d->stringValue(), expected) << text;
    }
    // The text must be a number from its first to its last character, with no spaces and a point
    // as separator. "1e200" is well formed but out of range.
    for (const char* text : {"", "-", ".", "abc", "1,5", "1.2.3", "12abc", " 1", "1 ", "1e", "1e+", "0x10", "1e200",
                             "NaN", "inf", "--1"})
        EXPECT_FALSE(Decimal::fromString(text)) << text;
}

TEST(Decimal, Rounding) {
    struct Case {
        const char* value;
        int scale;
        Mode mode;
        const char* expected;
    };
    // Down goes toward negative infinity and Up toward positive, so -1.231 Down gives -1.24 and
    // -1.239 Up gives -1.23. Plain takes a tie away from zero. Bankers takes an exact tie to the
    // even digit, 1.225 to 1.22, but 1.2251 is past the tie and gives 1.23. A negative scale
    // rounds before the point: 1250 at -2 is 1300.
    const Case cases[] = {
        {"1.2345", 2, Mode::Plain, "1.23"},    {"1.235", 2, Mode::Plain, "1.24"},   {"-1.235", 2, Mode::Plain, "-1.24"},
        {"1.239", 2, Mode::Down, "1.23"},      {"-1.231", 2, Mode::Down, "-1.24"},  {"1.231", 2, Mode::Up, "1.24"},
        {"-1.239", 2, Mode::Up, "-1.23"},      {"1.225", 2, Mode::Bankers, "1.22"}, {"1.235", 2, Mode::Bankers, "1.24"},
        {"1.2251", 2, Mode::Bankers, "1.23"},  {"0.9999999", 6, Mode::Down, "0.999999"},
        {"-0.0000001", 6, Mode::Down, "-0.000001"}, {"0.0000001", 6, Mode::Down, "0"},
        {"1.5", 0, Mode::Plain, "2"},          {"2.5", 0, Mode::Bankers, "2"},      {"1250", -2, Mode::Plain, "1300"},
        {"9.999", 2, Mode::Plain, "10"},       {"1.2", 5, Mode::Plain, "1.2"},
        {"1e-100", 2, Mode::Up, "0.01"},       {"-1e-100", 2, Mode::Plain, "0"},
    };
    for (const auto& c : cases) {
        auto d = Decimal::fromString(c.value);
        ASSERT_TRUE(d) << c.value;
        // Compared as text, so 9.999 must give "10" without padding zeros.
        EXPECT_EQ(d->rounding(c.scale, c.mode).stringValue(), c.expected) << c.value << " scale " << c.scale;
    }
    EXPECT_TRUE(Decimal::notANumber().rounding(2, Mode::Plain).isNaN());
}

TEST(Decimal, CompareAndConvert) {
    // Dereferences without a check, so it is only for text known to parse.
    auto d = [](const char* text) { return *Decimal::fromString(text); };
    // The two have different numbers of decimals, so digits cannot be compared before the scales
    // are aligned.
    EXPECT_TRUE(d("0.1") < d("0.11"));
    EXPECT_TRUE(d("-0.1") > d("-0.11"));
    EXPECT_TRUE(d("100") > d("99.999"));
    EXPECT_TRUE(d("-5") < d("0"));
    EXPECT_EQ(d("1.50"), d("1.5"));
    EXPECT_EQ(d("1e2"), Decimal(100));
    EXPECT_EQ(Decimal(), d("0.000"));
    // The magnitude, 2^63, does not fit in a signed 64-bit integer, so plain negation would
    // overflow.
    EXPECT_EQ(Decimal(INT64_MIN).stringValue(), "-9223372036854775808");
    // The nearest double to 0.1 is slightly larger; the conversion must give the short form, not
    // the exact binary value.
    EXPECT_EQ(Decimal::fromDouble(0.1).stringValue(), "0.1");
    EXPECT_EQ(Decimal::fromDouble(1e20).stringValue(), "100000000000000000000");
    EXPECT_TRUE(Decimal::fromDouble(INFINITY).isNaN());
    EXPECT_DOUBLE_EQ(d("-12.5").doubleValue(), -12.5);
    auto nan = Decimal::notANumber();
    // Not-a-number is neither below nor above a number, so both comparisons are false.
    EXPECT_FALSE(nan < d("1"));
    EXPECT_FALSE(nan > d("1"));
    EXPECT_FALSE(nan == d("0"));
    EXPECT_EQ(nan.stringValue(), "NaN");
    EXPECT_TRUE(std::isnan(nan.doubleValue()));
}

TEST(NumberFormatter, PriceFormatRoundsTowardNegativeInfinity) {
    NumberFormatter formatter;
    formatter.setLocale(Locale::create("en_US"));
    // Up to six decimals and no grouping: 1234567.5 stays without separators.
    formatter.setPositiveFormat("#.######");
    formatter.setNegativeFormat("-#.######");
    // Floor cuts 0.12345678 to 0.123456 but takes -0.12345611 down to -0.123457.
    formatter.setRoundingMode(NumberFormatter::RoundingMode::Floor);
    const std::pair<const char*, const char*> cases[] = {
        {"0.99", "0.99"},        {"1234567.5", "1234567.5"}, {"0.12345678", "0.123456"}, {"-0.12345611", "-0.123457"},
        {"5", "5"},              {"0", "0"},                 {"0.0000001", "0"},         {"-2.5", "-2.5"},
    };
    for (auto [value, expected] : cases) EXPECT_EQ(formatter.stringFromNumber(*Decimal::fromString(value)), expected) << value;
    EXPECT_EQ(formatter.stringFromNumber(0.99), "0.99");
    EXPECT_EQ(formatter.stringFromNumber(Decimal::notANumber()), std::nullopt);
    // The device's locale does not matter once a locale is set.
    Locale::setCurrent("de_DE");
    EXPECT_EQ(formatter.stringFromNumber(1.5), "1.5");
    // The device locale is shared by the process. The check above is an EXPECT, so this reset runs
    // even if it fails.
    Locale::resetCurrent();
}

TEST(NumberFormatter, ReadsWholeNumbersOnly) {
    NumberFormatter formatter;
    formatter.setLocale(Locale::create("en_US"));
    EXPECT_EQ(formatter.numberFromString("12345"), Decimal(12345));
    EXPECT_EQ(formatter.numberFromString("-7"), Decimal(-7));
    EXPECT_EQ(formatter.numberFromString("1.25"), Decimal::fromString("1.25"));
    // The entire text has to be the number: 1.25 above is read with its fraction, but "12abc" is
    // not read as 12.
    for (const char* text : {"", "abc", "12abc", "1 2", "\xff"}) EXPECT_FALSE(formatter.numberFromString(text)) << text;
    NumberFormatter german;
    german.setLocale(Locale::create("de_DE"));
    german.setPositiveFormat("#.##");
    // The locale decides the separator when reading as well as when writing, although the pattern
    // itself uses a point.
    EXPECT_EQ(german.numberFromString("1,5"), Decimal::fromString("1.5"));
    EXPECT_EQ(german.stringFromNumber(1.5), "1,5");
}

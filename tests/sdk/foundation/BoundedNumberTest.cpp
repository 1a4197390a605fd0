// The one reader of server numbers: which values are no value, which are
// raised to a floor and which are capped, as numbers, texts and stored
// user defaults.
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/DVABoundedNumber.h"

#include <gtest/gtest.h>

#include <limits>

using namespace std::chrono_literals;

namespace {

using platform::Value;

// The bounds as they are by default: zero and negative numbers are no value, and neither is
// infinity or NaN.
constexpr DVANumberBounds kPositive{};
// The two ends work differently. A positive number below 0.1 is raised to 0.1, while one past 60
// is refused and not lowered.
constexpr DVANumberBounds kFlooredAndLimited{.floor = 0.1, .maximum = 60};
// With capped set, a number past the maximum is lowered to it: 1000000 gives 10. The minimum still
// refuses, so 0.5 is no value and is not raised to 1.
constexpr DVANumberBounds kCountCapped{.minimum = 1, .maximum = 10, .capped = true};
// The lowest finite double as the minimum lets zero and negative numbers through.
constexpr DVANumberBounds kAnyFinite{.minimum = -std::numeric_limits<double>::max(), .maximum = 1};

// Text is read up to the end of its leading number, so " 7 seconds" gives 7, while text without a
// number gives no value and not 0. A list is refused even if it holds a single number.
TEST(DVABoundedNumber, ValuesWithinTheirBounds) {
    const struct {
        const char* what;
        Value value;
        DVANumberBounds bounds;
        std::optional<double> used;
    } rows[] = {
        {"a positive number", Value(2.5), kPositive, 2.5},
        {"its text", Value("2.5"), kPositive, 2.5},
        {"text with a number first", Value(" 7 seconds"), kPositive, 7},
        {"zero", Value(0), kPositive, std::nullopt},
        {"a negative number", Value("-1"), kPositive, std::nullopt},
        {"no number", Value("abc"), kPositive, std::nullopt},
        {"empty text", Value(""), kPositive, std::nullopt},
        {"infinity as text", Value("inf"), kPositive, std::nullopt},
        {"not a number as text", Value("nan"), kPositive, std::nullopt},
        {"an overflowing exponent", Value("1e999"), kPositive, std::nullopt},
        {"infinity", Value(std::numeric_limits<double>::infinity()), kPositive, std::nullopt},
        {"NaN", Value(std::numeric_limits<double>::quiet_NaN()), kPositive, std::nullopt},
        {"absent", Value(), kPositive, std::nullopt},
        {"a list", Value(platform::Array{Value(3)}), kPositive, std::nullopt},
        {"below the floor", Value("1e-9"), kFlooredAndLimited, 0.1},
        {"at the maximum", Value(60), kFlooredAndLimited, 60},
        {"past the maximum", Value("1e12"), kFlooredAndLimited, std::nullopt},
        {"a count below the minimum", Value("0.5"), kCountCapped, std::nullopt},
        {"a count past the cap", Value("1000000"), kCountCapped, 10},
        {"a negative value allowed", Value("-1"), kAnyFinite, -1},
        {"zero allowed", Value("0"), kAnyFinite, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(DVABoundedNumberFromValue(row.value, row.bounds), row.used);
    }
}

// The third argument asks for single precision. 1e39 is finite as a double but beyond the largest
// float, about 3.4e38, so it counts as infinite. 0.5 is exact in both and comes back unchanged.
TEST(DVABoundedNumber, SinglePrecisionOverflowsToNoValue) {
    EXPECT_EQ(DVABoundedNumberFromValue(Value("1e39"), {}, true), std::nullopt);
    EXPECT_EQ(DVABoundedNumberFromValue(Value("0.5"), {}, true), 0.5);
}

// The fallback of 5 s replaces only a value that was refused. "0.02" is usable and is raised to
// the floor of 0.1 s, while "inf" gives the 5 s.
TEST(DVABoundedNumber, StoredDefaultsAndTheirFallback) {
    constexpr const char* kKey = "/dovade/ads/bounded-number-test";
    auto defaults = platform::UserDefaults::standard();
    defaults->setObjectForKey("0.02", kKey);
    EXPECT_EQ(DVABoundedSecondsForDefaultsKey(kKey, kFlooredAndLimited, 5s), platform::Seconds(0.1));
    defaults->setObjectForKey("inf", kKey);
    EXPECT_EQ(DVABoundedSecondsForDefaultsKey(kKey, kFlooredAndLimited, 5s), platform::Seconds(5));
    defaults->setObjectForKey(30, kKey);
    // This form takes no fallback, so an absent key shows up as no value in the last check.
    EXPECT_EQ(DVABoundedNumberForDefaultsKey(kKey, kFlooredAndLimited), 30);
    defaults->removeObjectForKey(kKey);
    EXPECT_EQ(DVABoundedNumberForDefaultsKey(kKey, kFlooredAndLimited), std::nullopt);
}

} // namespace

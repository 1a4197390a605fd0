/*
 * Pins down how a Value reads as a bool, integer, double and string whatever it holds, then how
 * JSON reading, JSON writing and Error behave on top of it. The table-driven tests put each row
 * through the same checks and name the row in their failure messages. Each test builds its own
 * values and shares no state with the others, so they can run in any order.
 */
#include "platform/foundation/JSON.h"
#include "platform/foundation/Value.h"

#include <cmath>
#include <gtest/gtest.h>

#include <limits>

using namespace platform;

// One input text and the readings expected of it. The string reading has no field, because it must
// equal the text itself.
struct StringReading {
    const char* text;
    bool boolValue;
    std::int64_t integerValue;
    double doubleValue;
};

TEST(Value, StringReadingsFollowThePlatform) {
    // The three readings are separate rules, not conversions of one another. "YES" is true but 0
    // as a number, and ".5" is false and 0 yet reads 0.5 as a double. "1e3" stops at the "e" as an
    // integer, giving 1, while the double takes the exponent and gives 1000. Leading whitespace is
    // skipped and trailing text ignored, so "  42abc" gives 42, but a space after the sign leaves
    // no number. Integers out of range stop at the nearest limit.
    const StringReading cases[] = {
        {"", false, 0, 0},          {"YES", true, 0, 0},        {"yes", true, 0, 0},      {"true", true, 0, 0},
        {"T", true, 0, 0},          {"NO", false, 0, 0},        {"false", false, 0, 0},   {"0", false, 0, 0},
        {"1", true, 1, 1},          {"  42abc", true, 42, 42},  {"-7", true, -7, -7},     {"+3.5", true, 3, 3.5},
        {"0007", true, 7, 7},       {"00", false, 0, 0},        {"abc", false, 0, 0},     {".5", false, 0, 0.5},
        {"1e3", true, 1, 1000},     {"\t\n9", true, 9, 9},      {"- 1", false, 0, 0},     {"inf", false, 0, 0},
        {"99999999999999999999", true, INT64_MAX, 1e20},       {"-99999999999999999999", true, INT64_MIN, -1e20},
    };
    for (auto& c : cases) {
        Value v(c.text);
        EXPECT_EQ(v.boolValue(), c.boolValue) << c.text;
        EXPECT_EQ(v.integerValue(), c.integerValue) << c.text;
        EXPECT_DOUBLE_EQ(v.doubleValue(), c.doubleValue) << c.text;
        EXPECT_EQ(v.stringValue(), c.text);
    }
}

TEST(Value, NumberAndAbsentReadings) {
    struct Case {
        Value value;
        bool b;
        std::int64_t i;
        double d;
        // Null where the string reading is not checked, as for the array.
        const char* s;
    };
    // Reals lose their fraction toward zero, so -2.75 reads -2, and 0.1 reads 0 while still being
    // true. 1e20 stops at INT64_MAX. NaN is true, though its integer reading is 0.
    const Case cases[] = {
        {Value(), false, 0, 0, ""},
        {Value(true), true, 1, 1, "1"},
        {Value(false), false, 0, 0, "0"},
        {Value(12), true, 12, 12, "12"},
        {Value(-3), true, -3, -3, "-3"},
        {Value(0.1), true, 0, 0.1, "0.1"},
        {Value(2.0), true, 2, 2, "2"},
        {Value(-2.75), true, -2, -2.75, "-2.75"},
        {Value(1e20), true, INT64_MAX, 1e20, "1e+20"},
        {Value(std::nan("")), true, 0, std::nan(""), "nan"},
        {Value(Array{1, 2}), false, 0, 0, nullptr},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.value.boolValue(), c.b) << c.value.description();
        EXPECT_EQ(c.value.integerValue(), c.i) << c.value.description();
        // NaN equals nothing, itself included, so comparing it with the expected value would fail
        // even when the reading is right.
        if (std::isnan(c.d)) {
            EXPECT_TRUE(std::isnan(c.value.doubleValue()));
        } else {
            EXPECT_DOUBLE_EQ(c.value.doubleValue(), c.d);
        }
        if (c.s) {
            EXPECT_EQ(c.value.stringValue(), c.s);
        }
    }
}

TEST(Value, DictionaryKeepsInsertionOrderAndCopiesOnWrite) {
    Dictionary d{{"b", 1}, {"a", "x"}};
    d.set("c", true);
    d.set("b", 2);  // keeps its place
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c"}));
    Value original(d);
    Value copy = original;
    // The write goes through the pointer into the copy's own dictionary. The checks below prove
    // that the two values are separate afterwards, not at which moment the copying happens.
    copy.asDictionary()->set("z", 9);
    EXPECT_FALSE(original.asDictionary()->contains("z"));
    EXPECT_TRUE(copy.asDictionary()->contains("z"));
    EXPECT_EQ(original["b"].integerValue(), 2);
    EXPECT_TRUE(original["missing"].isNull());
    // Looking up a key in something that is no dictionary gives null, just as a missing key does,
    // so lookups can be made without checking the type first.
    EXPECT_TRUE(Value(5)["key"].isNull());
}

TEST(Value, NumbersCompareAcrossTypes) {
    EXPECT_EQ(Value(1), Value(true));
    EXPECT_EQ(Value(2), Value(2.0));
    EXPECT_NE(Value(2), Value("2"));
    // Equality ignores insertion order, although keys() reports it.
    EXPECT_EQ((Dictionary{{"a", 1}, {"b", 2}}), (Dictionary{{"b", 2}, {"a", 1}}));
}

TEST(Value, DatesBeyondTheCalendarAreDescribedByTheirSeconds) {
    // Any number may arrive as a date (a stored archive holds what it holds); the calendar form covers years 1 to 9999.
    struct Case {
        double seconds;
        const char* description;
    };
    // The second and third rows are the last second of year 9999 and the first of year 1, the
    // edges of the calendar form. The year is not padded with zeros.
    const Case cases[] = {
        {0, "1970-01-01 00:00:00 +0000"},
        {253402300799.0, "9999-12-31 23:59:59 +0000"},
        {-62135596800.0, "1-01-01 00:00:00 +0000"},
        {5.58499e+228, "(5.58499e+228 s since 1970)"},
        {-1e300, "(-1e+300 s since 1970)"},
        {std::numeric_limits<double>::quiet_NaN(), "(nan s since 1970)"},
        {std::numeric_limits<double>::infinity(), "(inf s since 1970)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Value(Date{c.seconds}).description(), c.description) << c.seconds;
}

TEST(JSON, RoundTripKeepsTypesAndOrder) {
    const char* text = R"({"z":1,"a":1.5,"b":true,"s":"x\/y","n":null,"arr":[1,"2",false],"o":{"k":-3}})";
    Error error;
    auto parsed = jsonParse(text, &error);
    ASSERT_TRUE(parsed);
    // The types are asked for directly because equality would not tell them apart: Value(1) equals
    // Value(true).
    EXPECT_TRUE((*parsed)["z"].isInteger());
    EXPECT_TRUE((*parsed)["a"].isReal());
    EXPECT_TRUE((*parsed)["b"].isBool());
    EXPECT_TRUE((*parsed)["n"].isNull());
    EXPECT_EQ((*parsed)["s"].stringValue(), "x/y");
    EXPECT_EQ((*parsed)["arr"][1].stringValue(), "2");
    EXPECT_EQ(parsed->asDictionary()->keys().front(), "z");
    auto written = jsonWrite(*parsed);
    ASSERT_TRUE(written);
    // The comparison is byte for byte, so the writer must add no spaces, keep the key order and
    // escape the slash again, which the reader had turned into "x/y".
    EXPECT_EQ(*written, text);
}

TEST(JSON, MalformedAndUnwritableInputsGiveErrors) {
    using namespace std::string_view_literals;
    // Nothing but whitespace may follow the value: not even a NUL byte.
    for (std::string_view bad : {""sv, "{"sv, "[1,]"sv, "{\"a\":}"sv, "nul"sv, "\"unterminated"sv, "{\"a\":1}}"sv,
                                 "123\0"sv, "[1] \0"sv, "{}\0{}"sv, "\"a\0b\""sv}) {
        Error error;
        // Fragments are allowed here so that "123" followed by a NUL fails for the NUL, not for
        // being a bare number.
        EXPECT_FALSE(jsonParse(bad, &error, {.allowFragments = true})) << ::testing::PrintToString(std::string(bad));
        EXPECT_EQ(error.code, kJSONReadErrorCode) << ::testing::PrintToString(std::string(bad));
    }
    EXPECT_FALSE(jsonParse("3"));
    auto fragment = jsonParse("3", nullptr, {.allowFragments = true});
    ASSERT_TRUE(fragment);
    EXPECT_EQ(fragment->integerValue(), 3);

    Error error;
    // JSON has no form for a date or for NaN, so the writer refuses them, even nested in a
    // container, rather than putting something else in their place.
    EXPECT_FALSE(jsonWrite(Value(Dictionary{{"d", Value(Date{1})}}), &error));
    EXPECT_EQ(error.code, kJSONWriteErrorCode);
    EXPECT_FALSE(jsonWrite(Value(Array{Value(std::nan(""))})));
    EXPECT_FALSE(jsonWrite(Value("fragment")));
    EXPECT_EQ(*jsonWrite(Value("fragment"), nullptr, {.allowFragments = true}), "\"fragment\"");
    EXPECT_FALSE(isValidJSONObject(Value(Data{1, 2})));
}

// Reading a value, and freeing it, go down one level at a time: a text nested
// deeper than 512 levels is refused rather than run the stack out.
TEST(JSON, NestingDeeperThanFiveHundredTwelveLevelsIsRefused) {
    auto repeated = [](std::size_t count, const std::string& text) {
        std::string all;
        for (std::size_t i = 0; i < count; ++i) all += text;
        return all;
    };
    // Arrays and objects count toward the same limit: 512 arrays around one object make 513 levels
    // and are refused. The innermost "0" adds no level. In the last row the brackets are string
    // content, and the escaped quote must not end that string early.
    const struct {
        const char* name;
        std::string text;
        bool read;
    } cases[] = {
        {"512 arrays", repeated(512, "[") + repeated(512, "]"), true},
        {"512 objects", repeated(512, R"({"k":)") + "0" + repeated(512, "}"), true},
        {"513 arrays", repeated(513, "[") + repeated(513, "]"), false},
        {"512 arrays around an object", repeated(512, "[") + "{}" + repeated(512, "]"), false},
        {"100000 arrays", repeated(100000, "[") + repeated(100000, "]"), false},
        {"brackets inside a string", R"([")" + repeated(100000, "[") + R"(\"{"])", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Error error;
        // The parsed value dies at the end of each pass, so freeing 512 levels is exercised here
        // as well.
        auto parsed = jsonParse(test.text, &error);
        EXPECT_EQ(parsed.has_value(), test.read);
        if (!test.read) {
            EXPECT_EQ(error.code, kJSONReadErrorCode);
        }
    }
}

TEST(Error, DescriptionsAndFailureReason) {
    Error plain("com.example", 7);
    // With no description given, the text is built from the domain and the code.
    EXPECT_EQ(plain.localizedDescription(), "The operation couldn\u2019t be completed. (com.example error 7.)");
    EXPECT_FALSE(plain.localizedFailureReason());
    auto described = Error::withDescription("d", 1, "Went wrong");
    // The reason is looked up in userInfo, so setting it after construction is enough, and the
    // description stays as it was.
    described.userInfo.set(kLocalizedFailureReasonKey, "Because");
    EXPECT_EQ(described.localizedDescription(), "Went wrong");
    EXPECT_EQ(described.localizedFailureReason(), "Because");
}

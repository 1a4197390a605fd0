/*
 * Exercises the helpers that make loosely typed values fit for JSON, write and parse them, look up
 * dictionary entries by type, and build the SDK's internal errors. The sanitising tests compare
 * container addresses as well as contents, so a needless copy fails just as a wrong value does.
 * The string test then shows the link between the steps: unsanitised input is refused with an
 * error, while sanitised input serialises. Decoding and error texts run from tables of input and
 * expected result.
 */
#include "sdk/foundation/DVAInternalErrorAdditions.h"
#include "sdk/foundation/DVAJSONAdditions.h"

#include "platform/foundation/URL.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <utility>

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Stands for an object with no JSON form; its fixed text shows that the sanitiser falls back on
// description().
class Widget : public platform::Object {
public:
    std::string description() const override { return "<Widget>"; }
};
class FancyWidget : public Widget {};

// The shared container behind a value, to tell "the same object" from an equal copy.
const void* storage(const Value& value) {
    // Whatever is not an array is taken as a dictionary, so pass collections only.
    if (value.isArray()) return value.asArray();
    return value.asDictionary();
}

} // namespace

TEST(DVAJSONSafe, ReplacesWhatJSONCannotCarry) {
    auto url = platform::URL::create("https://example.com/a?b=c");
    ASSERT_TRUE(url);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first five entries must be replaced, the last three must pass through unchanged, null
    // included.
    Value input(Array{url, platform::Date{0}, platform::Data{1, 2}, nan, std::make_shared<Widget>(), "s", 1, Value()});
    Value safe = dva_JSONSafeArray(input);
    EXPECT_NE(storage(safe), storage(input));
    EXPECT_EQ(safe, Value(Array{"https://example.com/a?b=c", Value(platform::Date{0}).description(),
                                Value(platform::Data{1, 2}).description(), Value(nan).description(), "<Widget>", "s",
                                1, Value()}));
    EXPECT_TRUE(input[0].isObject());  // the input is not changed
    EXPECT_TRUE(dva_JSONStringPretty(*std::as_const(safe).asArray(), false, nullptr).has_value());
}

TEST(DVAJSONSafe, KeepsTheReceiverWhenNothingChanges) {
    Value plain(Array{"a", 1, 2.5, true, Value(), Array{"nested"}, Dictionary{{"k", "v"}}});
    // Equality would also hold for a copy; only the same address proves that nothing was rebuilt.
    EXPECT_EQ(storage(dva_JSONSafeArray(plain)), storage(plain));
    Value empty{Dictionary{}};
    EXPECT_EQ(storage(dva_JSONSafeDictionary(empty)), storage(empty));
}

TEST(DVAJSONSafe, NestedCollections) {
    Value untouched(Array{"x"});
    Value input(Dictionary{{"inner", Dictionary{{"url", platform::URL::create("http://h/p")}}},
                           {"same", untouched},
                           {"date", platform::Date{1}}});
    // One URL a level down is enough to rebuild the outer dictionary too, since its "inner" entry
    // changes.
    Value safe = dva_JSONSafeDictionary(input);
    EXPECT_NE(storage(safe), storage(input));
    EXPECT_EQ(safe["inner"], Value(Dictionary{{"url", "http://h/p"}}));
    EXPECT_EQ(storage(safe["same"]), storage(untouched));  // left in place
    EXPECT_TRUE(safe["date"].isString());
    // Keys keep their insertion order; sorting would have put "date" first.
    EXPECT_EQ(std::as_const(safe).asDictionary()->keys(), (std::vector<std::string>{"inner", "same", "date"}));
    Dictionary direct = dva_JSONSafeDictionary(*std::as_const(input).asDictionary());
    EXPECT_EQ(Value(direct), safe);
}

TEST(DVAJSONString, InvalidObjectIsAnInternalError) {
    platform::Error error;
    EXPECT_FALSE(dva_JSONStringPretty(Array{platform::Date{0}}, false, &error));
    EXPECT_EQ(error.domain, "com.dovade.ads.private");
    EXPECT_EQ(error.code, 2);
    // This failure has a text of its own, although code 2 otherwise maps to "Internal error."
    EXPECT_EQ(error.localizedDescription(), "Invalid JSON object.");
    EXPECT_FALSE(dva_JSONStringPretty(Dictionary{{"n", std::nan("")}}, true, nullptr));

    // The slash is written escaped: the text holds a\/b.
    EXPECT_EQ(dva_JSONStringPretty(dva_JSONSafeArray(Array{"a/b", 1}), false, nullptr), "[\"a\\/b\",1]");
    auto pretty = dva_JSONStringPretty(Dictionary{{"k", Array{1}}}, true, nullptr);
    ASSERT_TRUE(pretty);
    EXPECT_NE(pretty->find('\n'), std::string::npos);
}

TEST(DVAJSONDecode, FragmentsAndErrors) {
    struct Case {
        const char* text;
        // nullopt means the text must be refused, whereas an empty Value is the successful result
        // of decoding "null".
        std::optional<Value> expected;
    };
    const Case cases[] = {
        {"42", Value(42)},
        {"\"s\"", Value("s")},
        {"true", Value(true)},
        {"null", Value()},
        {"{\"a\":[1,2]}", Value(Dictionary{{"a", Array{1, 2}}})},
        {"", std::nullopt},
        {"{\"a\":", std::nullopt},
        {"[1,]", std::nullopt},
    };
    for (const auto& c : cases) {
        platform::Error error;
        auto decoded = dva_decodedJSONObjectError(c.text, &error);
        EXPECT_EQ(decoded, c.expected) << c.text;
        // The error is checked on failure only; its state after a successful decode is left open.
        if (!c.expected) {
            EXPECT_EQ(error.domain, "NSCocoaErrorDomain") << c.text;
        }
    }
}

TEST(DVAObjectValidation, TypedLookups) {
    auto fancy = std::make_shared<FancyWidget>();
    Dictionary d{{"s", "text"}, {"n", 3}, {"b", false}, {"a", Array{}}, {"o", fancy}, {"null", Value()}};
    EXPECT_EQ(*dva_objectForKeyIfIsKindOfClass(d, "s", DVAValueClass::String), Value("text"));
    EXPECT_EQ(dva_objectForKeyIfIsKindOfClass(d, "s", DVAValueClass::Number), nullptr);
    EXPECT_NE(dva_objectForKeyIfIsKindOfClass(d, "n", DVAValueClass::Number), nullptr);
    // A boolean passes as a Number, so a caller that needs a true number must tell the two apart
    // itself.
    EXPECT_NE(dva_objectForKeyIfIsKindOfClass(d, "b", DVAValueClass::Number), nullptr);
    EXPECT_NE(dva_objectForKeyIfIsKindOfClass(d, "a", DVAValueClass::Array), nullptr);
    EXPECT_NE(dva_objectForKeyIfIsKindOfClass(d, "null", DVAValueClass::Null), nullptr);
    // A stored null is found under Null, but an absent key gives nullptr even then, so the two
    // cases stay distinct.
    EXPECT_EQ(dva_objectForKeyIfIsKindOfClass(d, "missing", DVAValueClass::Null), nullptr);
    EXPECT_EQ(dva_objectForKeyIfIsKindOfClass<Widget>(d, "o"), fancy);  // a subclass counts
    EXPECT_EQ(dva_objectForKeyIfIsKindOfClass<FancyWidget>(d, "o"), fancy);
    EXPECT_EQ(dva_objectForKeyIfIsKindOfClass<platform::URL>(d, "o"), nullptr);
    EXPECT_EQ(dva_objectForKeyIfIsKindOfClass<Widget>(d, "s"), nullptr);
}

TEST(DVAInternalError, DomainCodesAndTexts) {
    // Codes 1 to 4 have a text; 0 and 5 probe the edges just outside that range.
    const std::pair<int, std::optional<std::string>> codes[] = {
        {0, std::nullopt},
        {1, "File could not be read."},
        {2, "Internal error."},
        {3, "Invalid argument."},
        {4, "Required content not available."},
        {5, std::nullopt},
        {11, std::nullopt},
    };
    for (const auto& [code, text] : codes) EXPECT_EQ(dva_localizedDescriptionForErrorCode(code), text) << code;

    auto error = dva_errorWithCodeDescription(3, dva_localizedDescriptionForErrorCode(3));
    EXPECT_EQ(error.domain, "com.dovade.ads.private");
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.userInfo.get("NSLocalizedDescription"), Value("Invalid argument."));
    EXPECT_EQ(error.localizedFailureReason(), "Invalid argument.");

    auto bare = dva_errorWithDomainCodeDescription("other", 11, std::nullopt);
    EXPECT_EQ(bare.domain, "other");
    // Without a description no entry is added at all, rather than one holding an empty text.
    EXPECT_TRUE(bare.userInfo.empty());
}

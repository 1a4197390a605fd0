// Request keys of the interstitial cache: the schema, the field names, the
// ad unit exclusions and the allowed patterns, and the key-path match they use.
#include "InterstitialTestSupport.h"

#include "platform/foundation/JSON.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/formats/DVAInterstitialCache.h"
#include "sdk/values/DVAExtras.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::Value;

// A parse failure is recorded with the offending text and a null Value is returned, so the test
// carries on to its own comparison instead of dereferencing an empty result.
Value json(const std::string& text) {
    auto value = platform::jsonParse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : Value();
}

// Leaving out the keywords hands nullopt to setKeywords, which gives a request with targeting
// alone.
DVARequestPtr requestWith(std::optional<platform::Dictionary> targeting, std::optional<platform::Array> keywords = {}) {
    auto request = DVARequest::request();
    request->setCustomTargeting(std::move(targeting));
    request->setKeywords(std::move(keywords));
    return request;
}

// A key is an array with the ad unit at index 0 and the dictionary of chosen fields at index 1. A
// null key has no items to index, so it gives a null Value here; tests that read single fields
// need a key that is not null.
Value fieldsOf(const Value& key) { return key.isNull() ? Value() : key.asArray()->at(1); }

class InterstitialCacheKeyTest : public ::testing::Test {
protected:
    // The tests write to the shared standard defaults and do not restore them, so each one starts
    // by clearing what an earlier one set. Without this, a schema or exclusion left behind would
    // change the next test's keys.
    void SetUp() override { interstitialtest::removeInterstitialCacheSettings(); }
};

TEST_F(InterstitialCacheKeyTest, DefaultSchemaKeysOnTargetingAndNotOnKeywords) {
    // Requests a and b differ only in their keywords. Requests c and d carry no keywords at all,
    // but once a equals b that difference cannot matter, so a and c differ through the level alone
    // and a and d through the ad unit alone.
    const auto a = DVAInterstitialCacheKeyForRequest(requestWith(platform::Dictionary{{"level", "3"}}, platform::Array{"night"}), "unit/a");
    const auto b = DVAInterstitialCacheKeyForRequest(requestWith(platform::Dictionary{{"level", "3"}}, platform::Array{"lamp"}), "unit/a");
    const auto c = DVAInterstitialCacheKeyForRequest(requestWith(platform::Dictionary{{"level", "4"}}), "unit/a");
    const auto d = DVAInterstitialCacheKeyForRequest(requestWith(platform::Dictionary{{"level", "3"}}), "unit/b");
    // This has to stop the test, because the checks below index into the key's array.
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(a, b) << "keywords are not in the default schema";
    EXPECT_NE(a, c);
    EXPECT_NE(a, d) << "the ad unit is the key's first item";
    EXPECT_EQ(a.asArray()->at(0), Value("unit/a"));
    EXPECT_EQ(fieldsOf(a).asDictionary()->get("customTargeting"), json(R"({"level": "3"})"));
    EXPECT_FALSE(fieldsOf(a).asDictionary()->contains("keywords"));
}

TEST_F(InterstitialCacheKeyTest, APlainRequestHasAnEmptyButValidKey) {
    const auto key = DVAInterstitialCacheKeyForRequest(DVARequest::request(), "unit/a");
    ASSERT_FALSE(key.isNull());
    // Only the network type (the device's) is left of the default schema.
    const Value fields = fieldsOf(key);
    // The loop also passes on an empty dictionary, so the test does not depend on the device
    // reporting a network type.
    for (const auto& [field, value] : *fields.asDictionary()) EXPECT_EQ(field, "networkType");
    // With a schema of keywords alone the network type drops out, and a request without keywords
    // adds no field. The whole key is then exactly ["unit/a", {}] and can be compared literally.
    platform::UserDefaults::standard()->setObjectForKey(Value(platform::Array{"keywords"}), kDVAInterstitialCacheSchemaKey);
    EXPECT_EQ(DVAInterstitialCacheKeyForRequest(DVARequest::request(), "unit/a"),
              Value(platform::Array{Value("unit/a"), Value(platform::Dictionary{})}));
    EXPECT_EQ(DVAInterstitialCacheKeyForRequest(nullptr, "unit/a"),
              DVAInterstitialCacheKeyForRequest(DVARequest::request(), "unit/a")) << "no request is a plain request";
}

TEST_F(InterstitialCacheKeyTest, SchemaAndFieldNamesSettingsChooseTheFields) {
    auto defaults = platform::UserDefaults::standard();
    // The setting replaces the default schema instead of adding to it. Of the three names,
    // "unknownField" finds nothing in the request and is left out, which gives the size of 2
    // checked below.
    defaults->setObjectForKey(Value(platform::Array{"keywords", "customTargeting", "unknownField"}), kDVAInterstitialCacheSchemaKey);
    auto request = requestWith(platform::Dictionary{{"level", "3"}}, platform::Array{"night"});
    auto key = DVAInterstitialCacheKeyForRequest(request, "unit/a");
    EXPECT_EQ(fieldsOf(key).asDictionary()->get("keywords"), Value(platform::Array{"night"}));
    EXPECT_TRUE(fieldsOf(key).asDictionary()->contains("customTargeting"));
    EXPECT_EQ(fieldsOf(key).asDictionary()->size(), 2u);

    // With the field-names setting, an unnamed field is looked up under its own name.
    defaults->setObjectForKey(json(R"({"customTargeting": "kw"})"), kDVAInterstitialCacheFieldNamesKey);
    // The schema set above still applies; the names setting only changes where a field's value is
    // read. The field "customTargeting" now takes the parameter "kw", which holds the keywords, so
    // the key stores ["night"] under "customTargeting". The field "keywords" has no entry in the
    // map and finds no parameter of that name.
    key = DVAInterstitialCacheKeyForRequest(request, "unit/a");
    EXPECT_EQ(fieldsOf(key).asDictionary()->get("customTargeting"), Value(platform::Array{"night"}));
    EXPECT_FALSE(fieldsOf(key).asDictionary()->contains("keywords")) << "no parameter is named \"keywords\"";
}

TEST_F(InterstitialCacheKeyTest, RequestsThatAreNeverPrefetchedHaveNoKey) {
    EXPECT_TRUE(DVAInterstitialCacheKeyForRequest(DVARequest::request(), "").isNull()) << "no ad unit";
    // The ad unit used with this request is valid, so a null key can only come from the extras.
    auto withAd = DVARequest::request();
    auto extras = DVAExtras::create();
    extras->setAdditionalParameters(platform::Dictionary{{"_ad", "<html></html>"}});
    withAd->registerAdNetworkExtras(extras);
    EXPECT_TRUE(DVAInterstitialCacheKeyForRequest(withAd, "unit/a").isNull()) << "extras with an \"_ad\" are not cacheable";
}

TEST_F(InterstitialCacheKeyTest, ExclusionPatternsMatchAnywhereAndABrokenOneExcludesNothing) {
    struct Case {
        const char* pattern;
        const char* adUnit;
        bool excluded;
    };
    // The pattern is searched for in the ad unit, so "test" is found inside
    // "prod/test/interstitial" while "^test/" needs it at the start. The last row uses the same
    // text for pattern and ad unit: a plain text comparison would exclude it, but the pattern does
    // not compile and so excludes nothing.
    const std::vector<Case> cases = {
        {"^test/", "test/interstitial", true},
        {"^test/", "prod/test/interstitial", false},
        {"test", "prod/test/interstitial", true},
        {"(unclosed", "(unclosed", false},
    };
    for (const auto& c : cases) {
        // Each row overwrites the same setting before asking for a key, which relies on the
        // setting being read again at each call.
        platform::UserDefaults::standard()->setObjectForKey(Value(c.pattern), kDVAInterstitialCacheAdUnitExclusionsKey);
        EXPECT_EQ(DVAInterstitialCacheKeyForRequest(DVARequest::request(), c.adUnit).isNull(), c.excluded)
            << c.pattern << " on " << c.adUnit;
    }
}

// The setting maps a dotted path into the request's parameters to a pattern. A path that leads to
// a value its pattern does not match makes the key null, and one such failure is enough, whatever
// the other patterns say.
TEST_F(InterstitialCacheKeyTest, AllowedPatternsLetOnlyMatchingRequestsThrough) {
    struct Case {
        const char* patterns;
        bool allowed;
    };
    // The request's parameters hold "custom_targeting": {"level": "3", "tags": ["a1", "a2"]} and "kw": ["night"].
    const std::vector<Case> cases = {
        {R"({"custom_targeting.level": "^3$"})", true},
        {R"({"custom_targeting.level": "^4$"})", false},
        {R"({"custom_targeting.missing": "^never$"})", true},   // a path the parameters lack passes
        {R"({"custom_targeting.tags": "^a\\d$"})", true},       // every element matches
        {R"({"custom_targeting.tags": "^a1$"})", false},        // one element does not
        {R"({"kw": "nig"})", true},                              // a match anywhere in the text
        {R"({"custom_targeting.level": "(", "kw": "^night$"})", true},  // a broken pattern counts as a match
        {R"({"kw": "^night$", "custom_targeting.level": "x"})", false}, // the first failure decides
    };
    const Value targeting = json(R"({"level": "3", "tags": ["a1", "a2"]})");
    // The patterns address these values by parameter name, "custom_targeting" and "kw", and not by
    // the field names "customTargeting" and "keywords" that the schema uses.
    auto request = requestWith(*targeting.asDictionary(), platform::Array{"night"});
    for (const auto& c : cases) {
        platform::UserDefaults::standard()->setObjectForKey(json(c.patterns), kDVAInterstitialCacheAllowedSchemaPatternsKey);
        // A refused request shows as a null key, hence the negation.
        EXPECT_EQ(!DVAInterstitialCacheKeyForRequest(request, "unit/a").isNull(), c.allowed) << c.patterns;
    }
}

TEST_F(InterstitialCacheKeyTest, KeyPathMatchWalksDictionariesArraysAndLeaves) {
    struct Case {
        const char* value;
        const char* pattern;
        // The path is given here as separate names, not as the dotted text used in the settings.
        std::vector<std::string> path;
        bool matches;
    };
    // Leaves are compared as text: 42 as "42" and true as "1". In an array each element has to
    // pass with the rest of the path, so "x" and "y" under "b" fail "^x$". An element without "b"
    // passes, which is why the row with {"c": "y"} matches.
    const std::vector<Case> cases = {
        {R"({"a": {"b": 42}})", "^42$", {"a", "b"}, true},  // a number through its text
        {R"({"a": {"b": 42}})", "^4$", {"a", "b"}, false},
        {R"({"a": true})", "^1$", {"a"}, true},
        {R"({"a": []})", "^x$", {"a"}, true},                // an empty array matches
        {R"({"a": [{"b": "x"}, {"b": "y"}]})", "^x$", {"a", "b"}, false},
        {R"({"a": [{"b": "x"}, {"c": "y"}]})", "^x$", {"a", "b"}, true},
        {R"({"a": "text"})", "^x$", {"a", "deeper"}, true},  // the path goes deeper than the value
        {R"({"a": "text"})", "ex", {"a"}, true},              // a match anywhere in the text
    };
    for (const auto& c : cases) {
        auto expression = platform::RegularExpression::create(c.pattern);
        // A null expression counts as a match, as the last check shows, so a pattern that failed
        // to compile would let the rows expecting true pass for the wrong reason.
        ASSERT_TRUE(expression) << c.pattern;
        EXPECT_EQ(DVAJSONValueMatchesKeyPath(json(c.value), expression.get(), c.path), c.matches)
            << c.value << " " << c.pattern;
    }
    // This is the same rule that lets a broken pattern through in the allowed patterns setting.
    EXPECT_TRUE(DVAJSONValueMatchesKeyPath(json(R"({"a": "x"})"), nullptr, std::vector<std::string>{"a"}));
}

} // namespace

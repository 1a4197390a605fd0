#include "sdk/foundation/DVAReplaceContentAdditions.h"

#include <gtest/gtest.h>

#include <cstdint>

using platform::Dictionary;

namespace {

std::string expand(std::string text, const Dictionary& values) {
    dva_substituteAtQuotedKeywordsWithExpansionDictionary(text, values);
    return text;
}

} // namespace

TEST(DVAKeywordTemplates, Expansion) {
    struct Case {
        const char* templateText;
        Dictionary values;
        const char* expected;
    };
    const Case cases[] = {
        {"a=@x@&b=@y@", {{"x", "1"}}, "a=1&b="},                          // unknown names disappear
        {"u=@x@", {{"x", "me@host"}}, "u=me@host"},                       // an "@" in a value survives
        {"mail me@@host @x@", {{"x", "v"}}, "mail me@host v"},             // "@@" outside a placeholder
        {"@@x@", {{"x", "v"}}, "@x@"},                                      // three "@": no placeholder
        {"@x@@@", {{"x", "v"}}, "v@"},                                      // a literal "@" after the value
        {"@@@x@", {{"x", "v"}}, "@v"},                                      // and before it
        {"@@@x@@@", {{"x", "v"}}, "@v@"},
        {"p=@x@", {{"x", "$1\\$2"}}, "p=$1\\$2"},                           // inserted literally
        {"n=@x@", {{"x", 42}}, "n=42"},                                     // a number's description
        {"@a@ @b@ @@@@", {}, "  @@"},                                       // empty dictionary
        {"x@not a keyword@y", {{"k", "v"}}, "xy"},                          // two single "@" enclose a name
        {"lone @ stays", {}, "lone @ stays"},
        // The second "@x@" follows an "@" and is skipped by the first pass, but once the
        // first placeholder is replaced it stands alone and the removal pass takes it.
        {"@x@@x@", {{"x", "v"}}, "v"},
        {"@zw_sessid@-@zw_aec@", {{"zw_sessid", "S"}, {"zw_aec", 3}}, "S-3"},
        {"", {{"x", "v"}}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(expand(c.templateText, c.values), c.expected) << c.templateText;
}

TEST(DVAKeywordTemplates, ReplacePatternAndNilArguments) {
    std::string text = "@zw_a@/@zw_b@/@other@";
    dva_replaceAtQuotedKeywordPatternWithString(text, "zw_[a-z]", "Z");
    EXPECT_EQ(text, "Z/Z/@other@");
    dva_replaceAtQuotedKeywordPatternWithString(text, std::nullopt, "x");
    dva_replaceAtQuotedKeywordPatternWithString(text, "other", std::nullopt);
    dva_replaceAtQuotedKeywordPatternWithString(text, "(unclosed", "x");
    EXPECT_EQ(text, "Z/Z/@other@");
    dva_removeAtQuotedKeywords(text);
    EXPECT_EQ(text, "Z/Z/");
}

TEST(DVAKeywordTemplates, EscapeAndUnescape) {
    EXPECT_EQ(dva_escapeAts("a@b@@"), "a@@b@@@@");
    const std::pair<const char*, const char*> cases[] = {{"@@@@", "@@"}, {"@@@", "@@"}, {"@", "@"}, {"a@@b", "a@b"}, {"", ""}};
    for (const auto& [in, out] : cases) {
        std::string text = in;
        dva_unescapeAts(text);
        EXPECT_EQ(text, out) << in;
    }
}

// Plain keywords and the any-keyword pattern are replaced without the regular
// expression engine; an equivalent pattern that is not plain still goes
// through it, so both must agree on every arrangement of "@" runs.
TEST(DVAKeywordTemplates, PlainKeywordsAgreeWithTheirPatternForm) {
    const std::pair<const char*, const char*> keywords[] = {{"x", "(?:x)"}, {"xy", "(?:xy)"}, {"[^@]+", "[^@]{1,}"}};
    const std::string alphabet = "@@@xy_a\n";
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (std::uint32_t length = next() % 16; length > 0; --length) text += alphabet[(next() >> 8) % alphabet.size()];
        for (const auto& [plain, pattern] : keywords) {
            std::string fast = text, slow = text;
            dva_replaceAtQuotedKeywordPatternWithString(fast, plain, "R@$1");
            dva_replaceAtQuotedKeywordPatternWithString(slow, pattern, "R@$1");
            ASSERT_EQ(fast, slow) << "text \"" << text << "\", keyword " << plain;
        }
    }
}

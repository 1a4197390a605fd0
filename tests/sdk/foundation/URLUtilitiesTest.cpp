/*
 * Checks helpers that parse, extend, escape, compare and normalise URLs, mostly through tables of
 * inputs and expected results. The two query readers follow different rules on purpose: one builds
 * a dictionary and splits at both "&" and ";", the other collects the values of one key and splits
 * at "&" alone. Small helpers turn text into URL objects and back, so that most expectations can
 * be written as plain strings.
 */
#include "sdk/foundation/DVAURLUtilities.h"

#include <gtest/gtest.h>

using platform::Dictionary;
using platform::URL;
using platform::URLPtr;
using platform::Value;
using Strings = std::vector<std::string>;

namespace {

// The expectation is not fatal: a text that does not parse is reported, and the test goes on with
// a null URL.
URLPtr url(std::string_view text) {
    auto made = URL::create(text);
    EXPECT_TRUE(made) << text;
    return made;
}

// A missing URL becomes a visible marker, so a null result shows up as a text mismatch instead of
// a crash.
std::string text(const URLPtr& u) { return u ? u->absoluteString() : "(nil)"; }

} // namespace

// A piece counts only if it has exactly one "=", so "a=b=c&d" yields nothing, while an empty key
// or value is accepted. The last duplicate wins: with lower-casing, "U=1&u=2" becomes "u" twice
// and keeps "2". A "+" stays a plus and is not read as a space.
TEST(DVAQueryDictionary, Cases) {
    struct Case {
        const char* url;
        bool lower;
        Dictionary expected;
    };
    const Case cases[] = {
        {"http://h/p?U=1&u=2", false, {{"U", "1"}, {"u", "2"}}},
        {"http://h/p?U=1&u=2", true, {{"u", "2"}}},
        {"http://h/p?a=1;b=2", false, {{"a", "1"}, {"b", "2"}}},
        {"http://h/p?a=1;b", false, {{"a", "1"}}},
        {"http://h/p?a=1&a=2", false, {{"a", "2"}}},
        {"http://h/p?a=b=c&d", false, {}},
        {"http://h/p?a=&=b", false, {{"a", ""}, {"", "b"}}},
        {"http://h/p?&&;x=1", false, {{"x", "1"}}},
        {"http://h/p?v=a%20b+c", false, {{"v", "a b+c"}}},
        // The URL class refuses broken escapes, so the escapes that fail to decode are those that are not UTF-8.
        {"http://h/p?bad=%ff&ok=1&%E2%82%AC=eur&%C3=k", false, {{"ok", "1"}, {"\xe2\x82\xac", "eur"}}},
        {"http://h/p?Key=Value", true, {{"key", "Value"}}},  // values keep their case
        {"http://h/p?%C3%84RGER=1", true, {{"\xc3\xa4rger", "1"}}},  // keys are lower-cased beyond ASCII
        {"http://h/p#a=1", false, {}},
        {"http://h/p", false, {}},
        {"mailto:x@y.com?Subject=Hi%20there&BODY=b", true, {{"subject", "Hi there"}, {"body", "b"}}},
        {"sms:123?body=a;b=c", false, {{"body", "a"}, {"b", "c"}}},
        {"mailto:x@y.com", true, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dva_dictionaryFromQueryParametersAndConvertKeysToLowercase(url(c.url), c.lower), c.expected) << c.url;
    }
    // No URL gives an empty dictionary, the same as a URL without a query.
    EXPECT_TRUE(dva_dictionaryFromQueryParametersAndConvertKeysToLowercase(nullptr, true).empty());
}

TEST(DVAQueryValues, DifferFromTheDictionaryParser) {
    struct Case {
        const char* url;
        const char* key;
        // An absent optional means that no usable value was found; it is not an empty list.
        std::optional<Strings> expected;
    };
    // Since only "&" separates, "a=1;b=2" is one piece with two "=" and is dropped, where the
    // dictionary parser finds two entries. Values are decoded but keys are not, and "x%2By+z"
    // gives "x+y+z" because a literal plus is kept.
    const Case cases[] = {
        {"http://h/p?a=1;b", "a", Strings{"1;b"}},       // ";" belongs to the value
        {"http://h/p?a=1;b=2", "a", std::nullopt},        // a piece with two "=" is dropped
        {"http://h/p?a=1&a=2", "a", Strings{"1", "2"}},
        {"http://h/p?a=1&b=2", "c", std::nullopt},
        {"http://h/p?A=1", "a", std::nullopt},            // case-sensitive
        {"http://h/p?a%20b=1", "a b", std::nullopt},      // keys compared as written
        {"http://h/p?a%20b=1", "a%20b", Strings{"1"}},
        {"http://h/p?a=%ff&a=ok", "a", Strings{"ok"}},    // a value that fails to decode is skipped
        {"http://h/p?a=x%2By+z", "a", Strings{"x+y+z"}},
        {"http://h/p?a=b=c", "a", std::nullopt},
        {"mailto:x@y.com?a=1", "a", std::nullopt},        // no resource-specifier fallback
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dva_parameterValuesForKey(url(c.url), c.key), c.expected) << c.url << " " << c.key;
    }
    // With several values the first is returned, whereas the dictionary parser keeps the last.
    EXPECT_EQ(dva_parameterValueForKey(url("http://h/p?a=1&a=2"), "a"), "1");
    EXPECT_EQ(dva_parameterValueForKey(url("http://h/p?a=1"), "b"), std::nullopt);
}

TEST(DVAURLAppending, Cases) {
    struct Case {
        const char* url;
        Dictionary parameters;
        const char* expected;
    };
    // New parameters go in front of an "adurl" parameter, so everything from there on, including
    // the nested address and its own query, stays unchanged at the end. The name must match in
    // full: "badurl" does not count, and the addition follows it. An empty value is written as the
    // bare key, as with "e".
    const Case cases[] = {
        {"http://h/p", {{"k", "v w"}}, "http://h/p?k=v%20w"},
        {"http://h/p?", {{"k", "v"}}, "http://h/p??k=v"},  // an empty query counts as none
        {"http://h/p?a=1", {{"k", "v"}, {"e", ""}, {"n", 5}}, "http://h/p?a=1&k=v&e&n=5"},
        {"http://h/p?a=1&adurl=http://x/y?z=1&q=2", {{"k", "v w"}}, "http://h/p?a=1&k=v%20w&adurl=http://x/y?z=1&q=2"},
        {"http://h/p?adurl=http://x/", {{"k", "v"}, {"l", "m"}}, "http://h/p?k=v&l=m&adurl=http://x/"},
        {"http://h/p?badurl=1", {{"k", "v"}}, "http://h/p?badurl=1&k=v"},
        {"http://h/p", {{"k", "a&b=c/d?e"}}, "http://h/p?k=a%26b%3Dc%2Fd%3Fe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(dva_URLByAppendingQueryParameters(url(c.url), c.parameters)), c.expected) << c.url;
    }
    auto same = url("http://h/p?a=1");
    // Pointers are compared here: with nothing to add, the very same object comes back.
    EXPECT_EQ(dva_URLByAppendingQueryParameters(same, {}), same);
    // A space in a value is escaped, but one in a key makes the whole result null.
    EXPECT_EQ(dva_URLByAppendingQueryParameters(url("http://h/p"), {{"bad key", "v"}}), nullptr);
}

TEST(DVAURLEscaping, ExactSet) {
    // Every reserved character is escaped, and a space becomes "%20", never "+".
    EXPECT_EQ(dva_stringByEscapingAsURLParameter("!*'();:@&=+$,/?%#[] "),
              "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20");
    EXPECT_EQ(dva_stringByEscapingAsURLParameter("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(dva_stringByEscapingAsURLParameter("\"<>\\^`{|}\x7f\t"), "%22%3C%3E%5C%5E%60%7B%7C%7D%7F%09");
    // A character beyond ASCII is escaped byte by byte in its UTF-8 form, so one euro sign gives
    // three escapes.
    EXPECT_EQ(dva_stringByEscapingAsURLParameter("\xe2\x82\xac"), "%E2%82%AC");
    EXPECT_EQ(dva_stringByEscapingAsURLParameter("%20"), "%2520");  // escaped again
    EXPECT_EQ(dva_stringByEscapingAsURLParameter(""), "");
}

TEST(DVAURLParts, TicketsFragmentsHostsAndSchemes) {
    EXPECT_EQ(dva_impressionTicket(url("http://h/a")), std::nullopt);
    EXPECT_EQ(dva_impressionTicket(url("http://h/a/b")), std::nullopt);
    // The ticket is the second and third path segments joined. At least three segments are needed,
    // and a fourth one or a query is ignored.
    EXPECT_EQ(dva_impressionTicket(url("http://h/a/b/c")), "b/c");
    EXPECT_EQ(dva_impressionTicket(url("http://h/a/b/c/d?x=1")), "b/c");
    EXPECT_EQ(dva_impressionTicket(url("http://h")), std::nullopt);

    EXPECT_EQ(dva_absoluteStringWithoutFragmentComponent(url("http://h/p?q=1#frag")), "http://h/p?q=1");
    // An empty fragment goes together with its "#".
    EXPECT_EQ(dva_absoluteStringWithoutFragmentComponent(url("http://h/p#")), "http://h/p");
    EXPECT_EQ(dva_absoluteStringWithoutFragmentComponent(url("http://h/p")), "http://h/p");

    // The host keeps its case as written, so the case-sensitive checks can tell the spellings
    // apart.
    auto u = url("HTTP://Example.COM/p");
    EXPECT_TRUE(dva_isHostEqualToStringCaseSensitive(u, "Example.COM", true));
    EXPECT_FALSE(dva_isHostEqualToStringCaseSensitive(u, "example.com", true));
    EXPECT_TRUE(dva_isHostEqualToStringCaseSensitive(u, "EXAMPLE.com", false));
    EXPECT_TRUE(dva_isSchemeEqualToStringCaseSensitive(u, "http", false));
    EXPECT_FALSE(dva_isSchemeEqualToStringCaseSensitive(u, "http", true));
    // A mailto URL has no host and a relative one has no scheme, and a missing part never compares
    // equal.
    EXPECT_FALSE(dva_isHostEqualToStringCaseSensitive(url("mailto:a@b"), "", false));
    EXPECT_FALSE(dva_isSchemeEqualToStringCaseSensitive(url("/relative"), "", false));
}

TEST(DVACanonicalURL, Cases) {
    // Trailing slashes and the fragment are dropped, and port 80 is added where none is given. The
    // port is added wherever the host's text occurs, so "r?u=example.com" also ends in ":80".
    const std::pair<const char*, const char*> cases[] = {
        {"http://example.com/path//", "http://example.com:80/path"},
        {"http://example.com:80/path", "http://example.com:80/path"},
        {"http://example.com:8080/path/", "http://example.com:8080/path"},
        {"https://example.com/a#frag", "https://example.com:80/a"},  // ":80" whatever the scheme
        {"http://example.com/r?u=example.com", "http://example.com:80/r?u=example.com:80"},
        {"http://example.com", "http://example.com:80"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text(dva_canonicalURL(url(in))), out) << in;
    // Two spellings of one address end up with the same canonical text.
    EXPECT_EQ(text(dva_canonicalURL(url("http://example.com/p/"))), text(dva_canonicalURL(url("http://example.com:80/p"))));
    auto hostless = url("mailto:a@b.com/");
    auto copy = dva_canonicalURL(hostless);
    ASSERT_TRUE(copy);
    // Without a host the text stays as it was, trailing slash included, but a new object is
    // returned.
    EXPECT_NE(copy, hostless);
    EXPECT_EQ(text(copy), "mailto:a@b.com/");
}

TEST(DVAPathValidation, TrailingSlashes) {
    EXPECT_EQ(dva_stripTrailingSlash("http://h//"), "http://h/");
    EXPECT_EQ(dva_stripTrailingSlash("abc"), "abc");
    EXPECT_EQ(dva_stripTrailingSlash(""), "");
    EXPECT_TRUE(dva_isEquivalentToURLString("http://h/p/", "http://h/p"));
    EXPECT_TRUE(dva_isEquivalentToURLString("http://h/p", "http://h/p"));
    EXPECT_FALSE(dva_isEquivalentToURLString("http://h/p//", "http://h/p"));
}

TEST(DVAURLPatterns, InvalidPatternsAreSkipped) {
    auto u = url("https://Ads.Example.com/click?id=1");
    // The broken first pattern does not end the search; the second one is still tried and matches.
    EXPECT_TRUE(DVAURLMatchesAnyPattern(u, {"(unclosed", "ads\\.example"}));  // case-insensitive, anywhere
    // The anchor refers to the whole URL, which begins with its scheme and not with the host.
    EXPECT_FALSE(DVAURLMatchesAnyPattern(u, {"(unclosed", "^ads"}));
    EXPECT_FALSE(DVAURLMatchesAnyPattern(u, {}));
    // Without a URL even a pattern that matches everything gives false.
    EXPECT_FALSE(DVAURLMatchesAnyPattern(nullptr, {".*"}));
    EXPECT_EQ(DVARegularExpressionWithPattern("[a-"), nullptr);
    auto compiled = DVARegularExpressionWithPattern("a+");
    ASSERT_TRUE(compiled);
    // An expression made here carries no options, although the matching above ignores case.
    EXPECT_EQ(compiled->options(), 0u);
}

TEST(DVAURLLists, Conversions) {
    // The entry that does not parse is left out and the order of the others is kept, so three
    // strings give two URLs.
    auto urls = DVAURLsFromStrings({"http://a/", "not a url", "http://b/"});
    ASSERT_TRUE(urls);
    ASSERT_EQ(urls->size(), 2u);
    EXPECT_EQ(DVAStringsFromURLs(*urls), (Strings{"http://a/", "http://b/"}));
    // When nothing usable remains the result is absent, not an empty list, so callers have a
    // single case to test for.
    EXPECT_EQ(DVAURLsFromStrings({"bad url", "%zz"}), std::nullopt);
    EXPECT_EQ(DVAURLsFromStrings({}), std::nullopt);
    EXPECT_EQ(DVAStringsFromURLs({nullptr}), std::nullopt);

    // Runs of spaces, a tab and a no-break space (bytes C2 A0) all separate, and the trailing
    // space adds no empty piece.
    auto spaced = DVAURLsFromWhitespaceSeparatedString("http://a/1  http://b/2\thttp://c/3\xc2\xa0http://d/4 ");
    ASSERT_TRUE(spaced);
    Strings texts;
    for (const auto& u : *spaced) texts.push_back(text(u));
    EXPECT_EQ(texts, (Strings{"http://a/1", "http://b/2", "http://c/3", "http://d/4"}));
    EXPECT_EQ(DVAURLsFromWhitespaceSeparatedString("http://a/1\nhttp://b/2"), std::nullopt);  // one piece, rejected
    EXPECT_EQ(DVAURLsFromWhitespaceSeparatedString("   "), std::nullopt);
    EXPECT_EQ(DVAURLsFromWhitespaceSeparatedString(""), std::nullopt);
}

/*
 * Tests RegularExpression from compilation to matching, replacement, time limits and use from
 * several threads. Most tests are tables of cases run through one loop. Create returns null for a
 * bad pattern, so the tests check the pointer before using it, and positions are byte offsets into
 * the UTF-8 text passed in. Matching calls report a timeout through the optional Error, since
 * their return value looks the same as for no match.
 */
#include "platform/foundation/RegularExpression.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace platform;

TEST(RegularExpression, InvalidPatternsGiveAnError) {
    for (const char* pattern : {"(", "[a-", "a{2,1}", "*", "(?<name", "\\", "a)"}) {
        Error error;
        EXPECT_EQ(RegularExpression::create(pattern, 0, &error), nullptr) << pattern;
        EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
        EXPECT_EQ(error.code, RegularExpression::invalidPatternCode);
        // The rejected pattern travels in the error, so a caller can show which one failed.
        EXPECT_EQ(error.userInfo.get("NSInvalidValue"), Value(pattern));
    }
    EXPECT_EQ(RegularExpression::create("\xff("), nullptr);  // not UTF-8, no error pointer
}

TEST(RegularExpression, OptionsAndSearch) {
    struct Case {
        const char* pattern;
        unsigned options;
        const char* text;
        std::size_t count;
        bool whole;
    };
    // Options are paired with the same pattern without them, so a row shows what the flag changes.
    // For x* on "abc" the count is 4 because the end of the text, offset 3, also gives an empty
    // match.
    const Case cases[] = {
        {"adurl", 0, "x?ADURL=1", 0, false},
        {"adurl", RegularExpression::CaseInsensitive, "x?ADURL=1&adurl=2", 2, false},
        {"a.c", 0, "a\nc", 0, false},
        {"a.c", RegularExpression::DotMatchesLineSeparators, "a\nc", 1, true},
        {"^b$", 0, "a\nb\nc", 0, false},
        {"^b$", RegularExpression::AnchorsMatchLines, "a\nb\nc", 1, false},
        {"a.b", RegularExpression::IgnoreMetacharacters, "axb a.b", 1, false},
        {"a b # comment", RegularExpression::AllowCommentsAndWhitespace, "ab", 1, true},
        {"0[xX][a-fA-F0-9]+", 0, "at 0x1F and 0XaB", 2, false},
        {"x*", 0, "abc", 4, false},  // empty matches at each position
        {"\\d+", 0, "", 0, false},
    };
    for (const auto& c : cases) {
        auto regex = RegularExpression::create(c.pattern, c.options);
        ASSERT_NE(regex, nullptr) << c.pattern;
        EXPECT_EQ(regex->numberOfMatches(c.text), c.count) << c.pattern << " in " << c.text;
        EXPECT_EQ(regex->matchesEntireString(c.text), c.whole) << c.pattern << " in " << c.text;
        // The count and the first match come from separate calls and have to agree on whether
        // there is a match.
        EXPECT_EQ(regex->firstMatch(c.text).has_value(), c.count > 0) << c.pattern;
    }
}

TEST(RegularExpression, RangesAreUTF8ByteOffsetsWithGroups) {
    auto regex = RegularExpression::create("(é+)(x)?(\\d)");
    ASSERT_NE(regex, nullptr);
    EXPECT_EQ(regex->numberOfCaptureGroups(), 3u);
    std::string text = "€ éé1 é2x";
    auto all = regex->matches(text);
    ASSERT_EQ(all.size(), 2u);
    // The euro sign takes three bytes and the space one, so the match starts at 4; two é of two
    // bytes plus the digit give the length 5.
    EXPECT_EQ(all[0].range(), (TextRange{4, 5}));
    EXPECT_EQ(all[0].substring(text, 1), "éé");
    // The optional group took no part in the match, which is reported as not found and not as an
    // empty text.
    EXPECT_FALSE(all[0].rangeAt(2).found());
    EXPECT_EQ(all[0].substring(text, 2), std::nullopt);
    EXPECT_EQ(all[1].substring(text), "é2");
    // A group number beyond the pattern's three is answered the same way.
    EXPECT_FALSE(all[1].rangeAt(9).found());
}

TEST(RegularExpression, ReplacementTemplates) {
    struct Case {
        const char* pattern;
        const char* text;
        std::string replacement;
        const char* expected;
    };
    const Case cases[] = {
        {"0[xX][a-fA-F0-9]+", "bad 0xDEAD at 0x10", "#", "bad # at #"},
        {"/+$", "http://h/p///", "", "http://h/p"},
        {"(\\w+)@(\\w+)", "ann@host", "$2 at $1", "host at ann"},
        {"(a)", "a", "$1$0\\$1\\\\", "aa$1\\"},
        {"(a)", "a", "$12", "a2"},  // only group 1 exists
        {"(?<!@)((?:@@)*)@name(?<!@)((?:@@)*)@", "x @name@ @@@name@@@ @@name@@",
         "$1" + RegularExpression::escapedTemplate("$5 \\o/") + "$2", "x $5 \\o/ @@$5 \\o/@@ @@name@@"},
        {"z", "abc", "Q", "abc"},
    };
    for (const auto& c : cases) {
        auto regex = RegularExpression::create(c.pattern);
        ASSERT_NE(regex, nullptr) << c.pattern;
        EXPECT_EQ(regex->replacingMatches(c.text, c.replacement), c.expected) << c.pattern;
    }
    auto literal = RegularExpression::create(RegularExpression::escapedPattern("a.b*(c)[d]{1}$^|?+\\"));
    ASSERT_NE(literal, nullptr);
    EXPECT_TRUE(literal->matchesEntireString("a.b*(c)[d]{1}$^|?+\\"));
    // An unescaped dot would accept this second a, so the refusal shows that escaping took effect.
    EXPECT_FALSE(literal->matchesEntireString("aab*(c)[d]{1}$^|?+\\"));
}

TEST(RegularExpression, CatastrophicPatternStopsAtTheTimeLimit) {
    auto regex = RegularExpression::create("(a+)+$");
    ASSERT_NE(regex, nullptr);
    regex->setTimeLimit(1);
    // The final b makes $ fail, and 40 letters can be split into groups in 2^39 ways, too many to
    // try.
    std::string text(40, 'a');
    text += 'b';
    Error error;
    EXPECT_EQ(regex->numberOfMatches(text, &error), 0u);
    EXPECT_EQ(error.code, RegularExpression::timedOutCode);
    Error replaceError;
    // On a timeout the text comes back unchanged, with no partial replacement.
    EXPECT_EQ(regex->replacingMatches(text, "x", &replaceError), text);
    EXPECT_EQ(replaceError.code, RegularExpression::timedOutCode);
    Error wholeError;
    EXPECT_FALSE(regex->matchesEntireString(text, &wholeError));
    EXPECT_EQ(wholeError.code, RegularExpression::timedOutCode);
}

TEST(RegularExpression, OneExpressionServesManyThreads) {
    auto regex = RegularExpression::create("(\\d+)-(\\d+)");
    ASSERT_NE(regex, nullptr);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            std::string text = std::to_string(t) + "-" + std::to_string(t * 7) + " x " + std::to_string(t) + "-1";
            for (int i = 0; i < 200; ++i) {
                auto all = regex->matches(text);
                // For t = 3 the text is "3-21 x 3-1": two matches, with 21 as the first one's
                // second group. A result mixed up between threads would show a different number.
                if (all.size() != 2 || all[0].substring(text, 2) != std::to_string(t * 7)) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

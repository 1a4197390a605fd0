/*
 * Checks the text helpers, which take UTF-8 strings and answer in UTF-16 units, code points,
 * trimmed or split pieces and formatted text. Most tests compare one call with a literal result;
 * tables hold the offsets, the format patterns and the numbers beyond a double's range. The last
 * suite runs once per locale name and follows numbers through formatting, parsing, property lists
 * and JSON, where a decimal comma must never appear or be accepted. No test depends on another or
 * on their order.
 */
#include "platform/foundation/Text.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/URL.h"
#include "platform/testing/TestEnvironment.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace platform;

TEST(Text, UTF16Views) {
    std::string text = "a€😀b";  // 1 + 3 + 4 + 1 bytes; 1 + 1 + 2 + 1 units
    EXPECT_EQ(utf16Length(text), 5u);
    EXPECT_EQ(utf16Length(""), 0u);
    // The literal is split because a hex escape takes every hex digit that follows, so "\xffa"
    // would be one oversized escape instead of two characters.
    EXPECT_EQ(utf16Length("\xff" "a"), 2u);  // an invalid byte counts as one U+FFFD
    EXPECT_EQ(toUTF16(text), u"a€😀b");
    EXPECT_EQ(fromUTF16(u"a€😀b"), text);
    // A surrogate without its partner has no UTF-8 form, so it comes back as the three bytes of
    // U+FFFD.
    EXPECT_EQ(fromUTF16(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(utf16CodeUnitAt(text, 1), u'€');
    // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D, and its lower ten,
    // 0x200, give 0xDE00.
    EXPECT_EQ(utf16CodeUnitAt(text, 2), char16_t(0xD83D));
    EXPECT_EQ(utf16CodeUnitAt(text, 3), char16_t(0xDE00));
    EXPECT_EQ(utf16CodeUnitAt(text, 5), std::nullopt);
    // Unit 3 lies between the two halves of the emoji and has no byte offset. Unit 5 is the end of
    // the text, which is valid (byte 9), while 6 is past it.
    const std::pair<std::size_t, std::optional<std::size_t>> offsets[] = {
        {0, 0}, {1, 1}, {2, 4}, {3, std::nullopt}, {4, 8}, {5, 9}, {6, std::nullopt}};
    for (auto [units, bytes] : offsets) EXPECT_EQ(byteOffsetOfUTF16(text, units), bytes) << units;
    EXPECT_EQ(utf16OffsetOfByte(text, 4), 2u);
    EXPECT_EQ(utf16OffsetOfByte(text, 8), 4u);
    // This direction clamps: a byte offset past the end gives the full length in units, where the
    // opposite conversion gives nullopt.
    EXPECT_EQ(utf16OffsetOfByte(text, 100), 5u);
    EXPECT_EQ(utf16Substring(text, 1, 3), "€😀");
    // The arguments are a start and a length in units. One unit from 2 would cut the surrogate
    // pair in half, and two units from 4 would run to 6 in a text of 5; both are refused, not
    // shortened.
    EXPECT_EQ(utf16Substring(text, 2, 1), std::nullopt);
    EXPECT_EQ(utf16Substring(text, 4, 2), std::nullopt);
    EXPECT_EQ(codePoints(text), (std::vector<char32_t>{U'a', U'€', U'😀', U'b'}));
    EXPECT_TRUE(isValidUTF8(text));
    EXPECT_FALSE(isValidUTF8("\xC3"));
}

TEST(Text, CaseMappingAndCategories) {
    EXPECT_EQ(lowercased("HELLO Wörld ÄÖÜ"), "hello wörld äöü");
    // Case mapping may change the length: one ß becomes two letters, so offsets into the original
    // don't hold for the result.
    EXPECT_EQ(uppercased("straße"), "STRASSE");
    EXPECT_EQ(lowercased("TITLE", "tr"), "tıtle");
    EXPECT_EQ(lowercased("TITLE", "en_US"), "title");
    EXPECT_EQ(lowercased("ΣΑΣ"), "σας");  // final sigma
    EXPECT_TRUE(isLetter(U'ж'));
    EXPECT_FALSE(isLetter(U'1'));
    EXPECT_TRUE(isDecimalDigit(U'٣'));
    EXPECT_TRUE(isAlphanumeric(U'\u0301'));  // a combining mark
    EXPECT_FALSE(isAlphanumeric(U'-'));
    EXPECT_TRUE(isPunctuation(U'«'));
    EXPECT_TRUE(isWhitespace(U'\u3000'));
    EXPECT_TRUE(isWhitespace(U'\t'));
    EXPECT_FALSE(isWhitespace(U'\n'));
    EXPECT_TRUE(isWhitespaceOrNewline(U'\u2028'));
    EXPECT_TRUE(isUppercase(U'Ä'));
    EXPECT_TRUE(isLowercase(U'ß'));
    // Protocol text: only A–Z change, also where a language would map more.
    EXPECT_EQ(asciiLowercased("Content-TYPE: ÄÖ İ"), "content-type: ÄÖ İ");
}

TEST(Text, TrimmingAndSplitting) {
    EXPECT_EQ(trimming(" \t\u3000 a b \n", CharacterSet::whitespacesAndNewlines()), "a b");
    EXPECT_EQ(trimming("  ", CharacterSet::whitespaces()), "");
    EXPECT_EQ(trimmingBytes(" \t\v a b\r\n\f"), "a b");
    EXPECT_EQ(trimmingBytes("\u00a0a "), "\u00a0a");  // ASCII white space only
    // A given set replaces the default one. The newlines at both ends are not in it, so trimming
    // stops there and the tab and spaces behind them stay.
    EXPECT_EQ(trimmingBytes("\n\t value \n", " \t"), "\n\t value \n");
    EXPECT_EQ(trimmingBytes(" \t ", " \t"), "");
    // Each separator splits on its own: the no-break space and the tab side by side leave an empty
    // piece between them.
    EXPECT_EQ(components("a b\u00a0\tc", CharacterSet::whitespaces()),
              (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(components("", CharacterSet::whitespaces()), (std::vector<std::string>{""}));
    EXPECT_EQ(components("a&&b&", "&"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(components("a::b", "::"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(replacingOccurrences("{{W}}x{{W}}", "{{W}}", "320"), "320x320");
    EXPECT_EQ(replacingOccurrences("aa", "a", "aa"), "aaaa");  // a replacement is not searched again
    // An empty search string matches nothing, so the text comes back unchanged.
    EXPECT_EQ(replacingOccurrences("abc", "", "x"), "abc");
}

TEST(Text, FormatMatchesThePlatform) {
    auto url = URL::create("http://h/p");
    struct Case {
        std::string pattern;
        std::vector<FormatArg> args;
        std::string expected;
    };
    // The length modifier decides how many bits are read: the int -1 is widened with its sign to
    // sixteen f's for "%lx" but stays at eight for "%x", and 4294967297, which is 2^32 + 1, keeps
    // only 1 for "%d". "-0.01" is right for -0.005 because the nearest double lies slightly
    // further from zero than the tie.
    const Case cases[] = {
        {"%f", {0.5}, "0.500000"},
        {"%.2f", {2.0 / 3}, "0.67"},
        {"%.2f", {-0.005}, "-0.01"},
        {"%f", {3}, "3.000000"},  // an integer argument is read as a number
        {"%lu", {-1L}, "18446744073709551615"},
        {"%lu", {42UL}, "42"},
        {"%lx", {3735928559UL}, "deadbeef"},
        {"%lx.%@", {0x1234abcdUL, "zcache"}, "1234abcd.zcache"},
        {"%lx", {-1}, "ffffffffffffffff"},
        {"%x", {-1}, "ffffffff"},
        {"%d", {4294967297LL}, "1"},  // "%d" reads 32 bits
        {"%ld", {4294967296LL}, "4294967296"},
        {"%ld", {static_cast<long>(static_cast<std::int32_t>(0x9E3779B9u))}, "-1640531527"},
        {"%qu", {18446744073709551615ULL}, "18446744073709551615"},
        {"%@", {"text"}, "text"},
        {"%@", {nullptr}, "(null)"},
        {"%@", {Value(1.5)}, "1.5"},
        {"%@", {Value(7)}, "7"},
        {"%@", {url}, "http://h/p"},
        {"%@%@%@", {"a", "b", "c"}, "abc"},
        {"%@:%ld", {"UUID", 1L}, "UUID:1"},
        {"%2$@ %1$@", {"a", "b"}, "b a"},
        {"%5d|%-5d|%05d", {42, 42, 42}, "   42|42   |00042"},
        {"%+.1e", {12345.0}, "+1.2e+04"},
        {"%g", {0.0001}, "0.0001"},
        {"%s|%.2s", {"abc", "abc"}, "abc|ab"},
        {"%c%C", {'A', 0x20AC}, "A€"},
        {"100%%", {}, "100%"},
        {"%d %d", {1}, "1 "},  // a missing argument prints nothing
        {"%y", {1}, "%y"},
        {"%", {}, "%"},
        {"%*d", {4, 7}, "   7"},
        {"%2$*1$d|%2$.*3$f", {5, 7, 2}, "    7|7.00"},  // positional width and precision
        {"%d", {"12abc"}, "12"},
        {"%p", {reinterpret_cast<const void*>(0x10)}, "0x10"},
    };
    for (const auto& c : cases) EXPECT_EQ(format(c.pattern, c.args), c.expected) << c.pattern;
}

// The text numbers are written as and read from is the same for a user whose
// language writes "1,5" (German) or maps "I" to a dotless "ı" (Turkish).
class UserLocaleNumbers : public ::testing::TestWithParam<const char*> {};

TEST_P(UserLocaleNumbers, AreWrittenAndReadWithAPoint) {
    platform::testing::ThreadLocaleScope userLocale(GetParam());
    KESTRANE_REQUIRE_LOCALE(userLocale);

    EXPECT_EQ(format("%f %g %.2f %@", {1.5, 2.5, 0.25, Value(0.75)}), "1.500000 2.5 0.25 0.75");
    const char* comma = "320,50";
    char* end = nullptr;
    // Reading stops at the comma in German too, where a locale-aware strtod would give 320.5; the
    // end pointer shows that just three characters were used.
    EXPECT_EQ(stringToDouble(comma, &end), 320);
    EXPECT_EQ(end, comma + 3);
    EXPECT_EQ(stringToDouble(".5"), 0.5);

    // Beyond a double's range in either direction, as the C library reads it.
    const std::pair<const char*, double> beyondRange[] = {
        {"1.5e999", HUGE_VAL}, {"-1.5e999", -HUGE_VAL}, {"2.5e-999", 0.0}};
    // Overflow gives an infinity with the sign kept and underflow gives zero, whether the text is
    // read through Value or through a property list.
    for (auto [text, expected] : beyondRange) {
        EXPECT_EQ(Value(std::string(text)).doubleValue(), expected) << text;
        auto parsed = plistParse("<plist><real>" + std::string(text) + "</real></plist>");
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->doubleValue(), expected) << text;
    }
    auto parsed = plistParse("<plist><array><real>INFINITY</real><real>0.5</real></array></plist>");
    ASSERT_TRUE(parsed && parsed->asArray());
    EXPECT_EQ((*parsed->asArray())[0].doubleValue(), HUGE_VAL);
    EXPECT_EQ((*parsed->asArray())[1].doubleValue(), 0.5);
    auto json = jsonParse("[1.5, 2e-1]");
    ASSERT_TRUE(json && json->asArray());
    EXPECT_EQ((*json->asArray())[0].doubleValue(), 1.5);
    // The number is written from its value, not its source spelling, so 2e-1 comes out as 0.2.
    EXPECT_EQ(jsonWrite(*json), "[1.5,0.2]");
}

INSTANTIATE_TEST_SUITE_P(Locales, UserLocaleNumbers, ::testing::Values("de_DE.UTF-8", "tr_TR.UTF-8"));

// Content fingerprints: tokens of Unicode text, the rolling hash and the
// bounded heap checked against the same rules computed the slow way, the
// score in UTF-16 units, the server's settings (with their clamps) and
// character ranges, and texts of megabytes.
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVAContent.h"
#include "sdk/foundation/DVAHashes.h"
#include "sdk/foundation/DVA_ZTKStringEncoding.h"
#include "sdk/values/DVACharacterSets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Tokens = std::vector<std::string>;

// Both factors of a rolling step stay small: a hash is below M, which is under 2^31, and B is
// under 2^25. So hash * B plus a token value fits easily in 64 bits, and one reduction per token
// is enough.
constexpr std::uint64_t M = 1073807359;
constexpr std::uint64_t B = 16785407;

// A token's value as the rules put it: MurmurHash3 read as signed, plus 2^31 - 1, as unsigned 64-bit, mod M.
std::uint64_t referenceValue(const std::string& token) {
    // The cast to signed has to come before the widening in the next line. Hash 0xFFFFFFFF must
    // count as -1, not as 4294967295.
    const auto murmur = static_cast<std::int32_t>(DVAMurmurHash3(token.data(), static_cast<std::uint32_t>(token.size()), 0));
    // The sum is made in signed 64 bits, then read as unsigned before the reduction. Hash 0 gives
    // 2147483647 - 1073807359 = 1073676288. Hash 0x80000000 gives -1, which wraps to 2^64 - 1
    // before the modulus is taken.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(murmur) + 2147483647) % M;
}

// The fingerprint of paragraphs of tokens computed the slow way: every
// window hashed from scratch, the distinct ones ordered by (token count,
// hash), the `count` largest kept. It matches the heap whenever the kept
// shingles all have one length or fewer than `count` shingles exist.
std::string referenceFingerprint(const std::vector<Tokens>& paragraphs, std::size_t length = 6, std::size_t count = 10) {
    // The key order does the ranking: a window with fewer tokens sorts before a longer one
    // whatever their hashes, and equal lengths sort by hash. Erasing from the front therefore
    // drops the smallest shingle.
    std::map<std::pair<std::size_t, std::uint64_t>, Tokens> shingles;
    for (const Tokens& tokens : paragraphs) {
        // Nine tokens with length 6 give 9 - 6 + 1 = 4 windows. A paragraph of at most `length`
        // tokens gives a single window holding all of them, and an empty one gives none, which
        // also keeps the unsigned subtraction from wrapping.
        const std::size_t windows = tokens.size() <= length ? (tokens.empty() ? 0 : 1) : tokens.size() - length + 1;
        for (std::size_t start = 0; start < windows; ++start) {
            // The end is capped because a short paragraph's single window has fewer than `length`
            // tokens.
            Tokens window(tokens.begin() + start, tokens.begin() + std::min(tokens.size(), start + length));
            std::uint64_t hash = 0;
            // Horner's scheme: the first token ends up multiplied by the highest power of B, so
            // the same tokens in another order normally hash differently.
            for (const std::string& token : window) hash = (hash * B + referenceValue(token)) % M;
            // emplace leaves an existing key alone, so a window that occurs again adds no second
            // entry and takes no extra place among the `count` kept.
            shingles.emplace(std::make_pair(window.size(), hash), window);
        }
    }
    while (shingles.size() > count) shingles.erase(shingles.begin());
    if (shingles.empty()) return "";
    platform::Data output;
    for (const auto& [key, window] : shingles) {
        platform::Data bytes;
        for (const std::string& token : window) {
            const std::uint32_t h = DVAMurmurHash3(token.data(), static_cast<std::uint32_t>(token.size()), 0);
            // A token's 32-bit hash is folded to one byte by XORing its four bytes, so a six-token
            // window is digested from just six bytes.
            bytes.push_back(static_cast<std::uint8_t>((h & 0xFF) ^ ((h >> 8) & 0xFF) ^ ((h >> 16) & 0xFF) ^ (h >> 24)));
        }
        platform::Data digest = dva_MD5Data(bytes);
        // Four bytes of the digest go out per shingle, in ascending key order. The fingerprint
        // thus depends on the order of the kept shingles as well as on their content.
        output.insert(output.end(), digest.begin(), digest.begin() + 4);
    }
    return DVA_ZTKStringEncoding::rfc4648Base64WebsafeStringEncoding()->encode(output);
}

// Splits at plain spaces only and skips the empty pieces that doubled or outer spaces leave. It
// does no lowercasing and strips no punctuation, so callers pass text already in token form.
Tokens words(const std::string& text) {
    Tokens tokens;
    for (std::string& piece : platform::components(text, " ")) {
        if (!piece.empty()) tokens.push_back(std::move(piece));
    }
    return tokens;
}

// Every setting the contents and the character sets read, cleared around each test.
class ContentTest : public ::testing::Test {
protected:
    // The defaults and the character sets are shared objects that outlive a test. Clearing before
    // and after keeps settings from leaking in from, or out to, other tests.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        auto defaults = platform::UserDefaults::standard();
        for (const char* key : {kDVAContentAgeWeightKey, kDVAContentLengthWeightKey, kDVAMaximumShingleCountKey,
                                kDVAMinimumParagraphLengthKey, kDVAShingleLengthKey,
                                kDVACharacterDelimitedUnicodeRangeKey, kDVASpaceDelimitedUnicodeRangeKey})
            defaults->removeObjectForKey(key);
        // Must follow the removals: the sets change when they are updated, not when a key is
        // removed, so without this call ranges from an earlier test would stay in force.
        DVACharacterSets::sharedInstance()->updateCharacterSets();
    }
    // Lowercases by English rules before splitting, so expected tokens are written in lower case.
    // The sets are fetched on each call, which lets a test change them between two calls.
    static std::vector<std::string> tokens(const std::string& paragraph) {
        auto sets = DVACharacterSets::sharedInstance();
        return DVAContent::tokensOfParagraph(platform::lowercased(paragraph, "en_US"), sets->characterDelimitedSet(),
                                             sets->spaceDelimitedSet());
    }
    // Creates the content and feeds it one text. Settings under test must be stored before this
    // call, because the content takes them when it is created.
    static DVAContentPtr contentOf(const std::string& text, std::uint32_t sequenceNumber = 1) {
        auto content = DVAContent::createWithSequenceNumber(sequenceNumber);
        content->updateContentWithText(text);
        return content;
    }
};

TEST_F(ContentTest, UnicodeTextsGiveTheirTokensScoresAndFingerprints) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Tokens> paragraphs;  // the expected tokens of each kept paragraph
        std::int32_t score;              // UTF-16 units of the kept paragraphs + sequence number 1
    };
    const Case cases[] = {
        {"comma and space separate", "Hello, World", {{"hello", "world"}}, 13},
        {"one paragraph, four windows", "The quick brown fox jumps over the lazy dog",
         {words("the quick brown fox jumps over the lazy dog")}, 44},
        {"short paragraph dropped", "Erste Zeile mit Wörtern\nshort\nZweite Zeile, noch mehr Wörter hier",
         {{"erste", "zeile", "mit", "wörtern"}, {"zweite", "zeile", "noch", "mehr", "wörter", "hier"}}, 59},
        {"ideographs and kana one by one", "東京タワーは高い", {{"東", "京", "タ", "ワ", "ー", "は", "高", "い"}}, 9},
        {"letters then ideographs", "abc漢字 and more", {{"abc", "漢", "字", "and", "more"}}, 15},
        {"combining marks stay in the word", "Cafe\u0301 au lait, s'il vous plaît",
         {{"cafe\u0301", "au", "lait", "s", "il", "vous", "plaît"}}, 31},
        {"numbers of any script", "Route 66 \u2014 \u0663 kilometres ahead",
         {{"route", "66", "\u0663", "kilometres", "ahead"}}, 30},
        {"surrogate pairs separate", "I \U0001F600 love \U00020000 pizza today", {{"i", "love", "pizza", "today"}}, 25},
        {"dotted capital I in English rules", "İSTANBUL BÜYÜKŞEHİR", {{"i\u0307stanbul", "büyükşehi\u0307r"}}, 20},
        {"final sigma", "ΟΔΥΣΣΕΥΣ ΚΑΙ ΣΙΣΥΦΟΣ", {{"οδυσσευς", "και", "σισυφος"}}, 21},
        {"six UTF-16 units but no token", "\U0001F600\U0001F600\U0001F600", {{}}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Tokens> found;
        for (const std::string& paragraph : platform::components(c.text, "\n")) {
            // Six is the default minimum paragraph length, counted in UTF-16 units. "short" has 5
            // and is dropped; three emoji have 3 * 2 = 6 and are kept although they yield no
            // token.
            if (platform::utf16Length(paragraph) >= 6) found.push_back(tokens(paragraph));
        }
        EXPECT_EQ(found, c.paragraphs);
        auto content = contentOf(c.text);
        EXPECT_EQ(content->score(), c.score);
        // The reference is fed the expected tokens, not the found ones, so an error in the
        // tokeniser cannot cancel itself out here.
        EXPECT_EQ(content->fingerprint(), referenceFingerprint(c.paragraphs));
    }
}

TEST_F(ContentTest, TheHeapKeepsTheTenLargestOfManyShinglesInAscendingOrder) {
    Tokens many;
    // Forty distinct tokens give 40 - 6 + 1 = 35 windows, well over the limit of 10. All have six
    // tokens, so the slow reference and the heap must agree.
    for (int index = 0; index < 40; ++index) many.push_back("word" + std::to_string(index));
    std::string text;
    for (const std::string& token : many) text += token + " ";
    auto content = contentOf(text);
    const std::string fingerprint = content->fingerprint();
    EXPECT_EQ(fingerprint, referenceFingerprint({many}));
    // Ten shingles make 40 bytes. Base64 turns each started group of 3 bytes into 4 characters, so
    // 14 groups give 56, padding included.
    EXPECT_EQ(fingerprint.size(), 56u) << "10 shingles of 4 bytes";
    EXPECT_EQ(fingerprint.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
              std::string::npos);
    auto kept = content->sortedShingles();
    ASSERT_EQ(kept.size(), 10u);
    for (std::size_t index = 1; index < kept.size(); ++index)
        EXPECT_LT(kept[index - 1]->hashValue(), kept[index]->hashValue());
    // A repeated paragraph adds no second copy of a shingle.
    auto repeated = contentOf("a b c d e f a b c d e f a b c d e f");
    // The 18 tokens form 13 windows, but the text repeats every six tokens, so there are just six
    // different windows.
    EXPECT_EQ(repeated->sortedShingles().size(), 6u);
}

TEST_F(ContentTest, TokenValuesFollowTheSignedReadingOfTheHash) {
    const std::pair<std::uint32_t, std::uint64_t> cases[] = {
        {0, 1073676288},          {1, 1073676289},
        {0x7FFFFFFF, 1073545217}, {0xFFFFFFFF, 1073676287},
        {0x80000000, 1067515982},  // -2^31 + 2^31 - 1 = -1, taken as 2^64 - 1
    };
    for (auto [murmur, value] : cases) EXPECT_EQ(DVAContent::tokenValueOfHash(murmur), value) << murmur;
    // Ties the string path to the table above: hashing a token and converting the result must
    // agree with the reference.
    EXPECT_EQ(DVAContent::tokenValue("hello"), referenceValue("hello"));
}

TEST_F(ContentTest, AFullHeapComparesOnlyTheHashOfItsSmallestEntry) {
    // A limit of two fills the heap with two entries. It has to be set before the content is
    // created.
    platform::UserDefaults::standard()->setObjectForKey("2", kDVAMaximumShingleCountKey);
    auto content = DVAContent::createWithSequenceNumber(1);
    const Tokens shortShingle{"a", "b"}, fullShingle = words("a b c d e f");
    content->updateHeapWithHashShingle(900, shortShingle);
    content->updateHeapWithHashShingle(100, fullShingle);
    // Full: the smallest entry is the short shingle, whose hash 900 turns away 500 though it has fewer tokens.
    content->updateHeapWithHashShingle(500, fullShingle);
    // Turned away with the heap unchanged: the hash is already kept, and 100 is below the 900 of
    // the smallest entry.
    content->updateHeapWithHashShingle(100, fullShingle);  // equal to a kept entry
    ASSERT_EQ(content->sortedShingles().size(), 2u);
    EXPECT_EQ(content->sortedShingles()[0]->shingle(), shortShingle);
    // 1000 beats the 900 of the smallest entry, so the two-token shingle leaves. The entry with
    // hash 100 stays, though 500 was refused earlier, so the result depends on the order of
    // insertion. That is why the slow reference holds only under its stated conditions.
    content->updateHeapWithHashShingle(1000, fullShingle);
    auto kept = content->sortedShingles();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]->hashValue(), 100u);
    EXPECT_EQ(kept[1]->hashValue(), 1000u);
}

TEST_F(ContentTest, TheScoreDecidesWhetherATextIsTokenised) {
    // A text below the minimum changes nothing.
    auto content = contentOf("abc", 1);
    // The score stays 0 rather than 1: the sequence number is not added when no paragraph reaches
    // the minimum.
    EXPECT_EQ(content->score(), 0);
    EXPECT_EQ(content->fingerprint(), "");
    EXPECT_EQ(contentOf("ééé")->score(), 0) << "3 UTF-16 units";

    // Texts add up: the second raises the score and adds its shingles.
    content->updateContentWithText("Hello, World");
    content->updateContentWithText("Second text here");
    // The sequence number counts once, not once per text, and the 3 units of the rejected "abc"
    // are not in the sum.
    EXPECT_EQ(content->score(), 12 + 16 + 1);
    EXPECT_EQ(content->fingerprint(), referenceFingerprint({{"hello", "world"}, {"second", "text", "here"}}));

    // Without a length weight a later text cannot raise the score and is not read.
    platform::UserDefaults::standard()->setObjectForKey("0", kDVAContentLengthWeightKey);
    platform::UserDefaults::standard()->setObjectForKey("5", kDVAContentAgeWeightKey);
    auto aged = contentOf("Hello, World", 3);
    // With a length weight of 0 the score is age alone: 5 * 3 = 15. The second text gives 15
    // again, which is no rise, so its words stay out of the fingerprint.
    EXPECT_EQ(aged->score(), 15);
    aged->updateContentWithText("Entirely different words");
    EXPECT_EQ(aged->score(), 15);
    EXPECT_EQ(aged->fingerprint(), referenceFingerprint({{"hello", "world"}}));
    EXPECT_EQ(aged->contentTotalLength(), 12u + 24u) << "the length still counts";

    // The served penalty may take the score below zero.
    clear();
    auto served = contentOf("Hello!", 44);
    EXPECT_EQ(served->score(), 50);
    served->deductServedPenalty();
    EXPECT_EQ(served->score(), -50);
}

TEST_F(ContentTest, ServerSettingsAreReadAtCreationAndClamped) {
    struct Case {
        const char* key;
        const char* value;
        std::uint32_t shingleLength;
        std::int64_t maximumCount;
        std::uint32_t minimumParagraph;
    };
    const Case cases[] = {
        {kDVAShingleLengthKey, "3", 3, 10, 6},
        {kDVAShingleLengthKey, "0", 1, 10, 6},
        {kDVAShingleLengthKey, "-7", 1, 10, 6},
        {kDVAShingleLengthKey, "99999999999", std::numeric_limits<std::uint32_t>::max(), 10, 6},
        {kDVAMaximumShingleCountKey, "0", 6, 0, 6},
        {kDVAMaximumShingleCountKey, "-1", 6, 0, 6},
        {kDVAMaximumShingleCountKey, "not a number", 6, 0, 6},
        {kDVAMaximumShingleCountKey, "3", 6, 3, 6},
        {kDVAMinimumParagraphLengthKey, "2", 6, 10, 2},
    };
    auto defaults = platform::UserDefaults::standard();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        defaults->setObjectForKey(c.value, c.key);
        auto content = contentOf("one two three four five six seven eight nine ten eleven twelve thirteen");
        // Removed at once so that the next case starts from the defaults. The getters below still
        // report the tested value because the content holds its own copy.
        defaults->removeObjectForKey(c.key);
        EXPECT_EQ(content->shingleLength(), c.shingleLength);
        EXPECT_EQ(content->maximumShingleCount(), c.maximumCount);
        EXPECT_EQ(content->minimumParagraphLength(), c.minimumParagraph);
        // The text has 13 words: length 3 gives 11 windows, cut to 10, and the default 6 gives 8.
        // A length above 13 leaves one shingle of the whole paragraph, and testing for it first
        // keeps the unsigned subtraction from wrapping.
        EXPECT_EQ(content->sortedShingles().size(),
                  std::min<std::size_t>(c.maximumCount, c.shingleLength > 13 ? 1 : 13 - c.shingleLength + 1));
        EXPECT_EQ(content->fingerprint().empty(), c.maximumCount == 0);
    }
}

TEST_F(ContentTest, CharacterRangeSettings) {
    using Ranges = std::vector<std::pair<char32_t, bool>>;  // code point, expected membership
    struct Case {
        const char* name;
        platform::Value setting;
        std::optional<Ranges> expected;  // nullopt: no set (the built-in one is used)
    };
    // A range is a location and a length, so [65, 26] covers 65 to 90. An empty list is a valid
    // setting that yields an empty set, whereas a malformed one yields no set at all. [1114110,
    // 100] keeps just the last two code points.
    const Case cases[] = {
        {"capitals", "[[65, 26]]", Ranges{{'A', true}, {'Z', true}, {'a', false}, {'@', false}}},
        {"two ranges", "[[48, 10], [12352, 96]]", Ranges{{'5', true}, {0x3042, true}, {'a', false}}},
        {"empty list", "[]", Ranges{{'a', false}, {0x4E00, false}}},
        {"zero length", "[[65, 0]]", Ranges{{'A', false}}},
        {"clamped to the code space", "[[1114110, 100]]", Ranges{{0x10FFFF, true}}},
        {"fractions truncated", "[[65.9, 1.5]]", Ranges{{'A', true}, {'B', false}}},
        {"one number", "[[65]]", std::nullopt},
        {"three numbers", "[[65, 1, 2]]", std::nullopt},
        {"a string inside", R"([[65, "1"]])", std::nullopt},
        {"a negative location", "[[-1, 5]]", std::nullopt},
        {"beyond the code space", "[[1114112, 1]]", std::nullopt},
        {"an object", R"({"a": 1})", std::nullopt},
        {"not JSON", "[[65, 26]", std::nullopt},
        {"not a string", platform::Value(platform::Array{platform::Array{65, 26}}), std::nullopt},
        {"absent", platform::Value(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = DVACharacterSets::characterSetFromRangesSetting(c.setting);
        ASSERT_EQ(set.has_value(), c.expected.has_value());
        if (!set) continue;
        for (auto [codePoint, member] : *c.expected)
            EXPECT_EQ(set->contains(codePoint), member) << static_cast<std::uint32_t>(codePoint);
    }
    // Defaults: ideographs, kana and Hangul are character-delimited; letters, marks and numbers space-delimited.
    const auto& characterDelimited = DVACharacterSets::defaultCharacterDelimitedSet();
    // The values probe the edges: 0x9FCC is in the set while 0x9FCD is not, and the long-vowel
    // mark 0x30FC is in while the middle dot 0x30FB is not.
    for (std::uint32_t c : {0x4E00u, 0x9FCCu, 0x3042u, 0x30FCu, 0xAC00u, 0x20000u})
        EXPECT_TRUE(characterDelimited.contains(c)) << c;
    for (std::uint32_t c : {0x30FBu, 0x9FCDu, 0x61u}) EXPECT_FALSE(characterDelimited.contains(c)) << c;
}

TEST_F(ContentTest, ServerCharacterRangesReplaceTheSetsAtTheNextUpdate) {
    auto defaults = platform::UserDefaults::standard();
    // Latin letters become one token each; nothing else joins into words.
    defaults->setObjectForKey("[[97, 26]]", kDVACharacterDelimitedUnicodeRangeKey);
    // An empty list is a real set without members, not a request for the built-in one, so "12"
    // below belongs to neither set and disappears.
    defaults->setObjectForKey("[]", kDVASpaceDelimitedUnicodeRangeKey);
    DVACharacterSets::sharedInstance()->updateCharacterSets();
    EXPECT_EQ(tokens("Ab 12 c"), (Tokens{"a", "b", "c"}));
    // A malformed setting falls back to the built-in set.
    defaults->setObjectForKey("[[97]]", kDVACharacterDelimitedUnicodeRangeKey);
    defaults->removeObjectForKey(kDVASpaceDelimitedUnicodeRangeKey);
    // The stored ranges take effect here; without the call the sets from the previous update would
    // still be used.
    DVACharacterSets::sharedInstance()->updateCharacterSets();
    EXPECT_EQ(tokens("Ab 12 漢"), (Tokens{"ab", "12", "漢"}));
}

TEST_F(ContentTest, MegabyteTextsKeepTheHeapBounded) {
    // 2 MB in one paragraph and the same split into many paragraphs.
    std::string oneParagraph, manyParagraphs;
    for (int index = 0; oneParagraph.size() < 2'000'000; ++index) {
        // Multiplying by 7919 modulo 100,003 scatters the numbers without repeating one for
        // 100,003 steps. Every third word ends in a two-byte letter, so byte and UTF-16 lengths
        // differ.
        const std::string word = "w" + std::to_string(index * 7919 % 100'003) + (index % 3 ? " " : "é ");
        oneParagraph += word;
        // A line break after every ninth word makes paragraphs of four windows each, so the heap
        // is fed from many short paragraphs instead of one long one.
        manyParagraphs += word + (index % 9 == 8 ? "\n" : "");
    }
    for (const std::string* text : {&oneParagraph, &manyParagraphs}) {
        auto content = contentOf(*text);
        EXPECT_EQ(content->sortedShingles().size(), 10u);
        EXPECT_EQ(content->fingerprint().size(), 56u);
    }
    // Invalid UTF-8 and lone code units are text like any other.
    auto odd = contentOf("abc\xff\xfe def\x80 ghi\xed\xa0\x80 jkl");
    EXPECT_FALSE(odd->fingerprint().empty());
}

} // namespace

/*
 * Turns text into a score and a fingerprint. Each text goes through updateContentWithText, which
 * splits it into paragraphs, works out the new score, and only when that rises passes the tokens
 * on to the rolling hash and the bounded heap; the fingerprint is then rebuilt from the whole
 * heap. The total length, the heap and its cached minimum carry over from text to text, so the
 * order of the texts matters. None of that state is locked; only the score is atomic.
 */
#include "sdk/ad/DVAContent.h"

#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/DVAHashes.h"
#include "sdk/foundation/DVA_ZTKStringEncoding.h"
#include "sdk/values/DVACharacterSets.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint64_t B = kDVAContentHashBase;
constexpr std::uint64_t M = kDVAContentHashModulus;

DVAShingleHashTuplePtr tupleOf(const platform::Value& value) { return value.asObjectOf<DVAShingleHashTuple>(); }

// A value that yields no tuple sorts below one that does, and two such values count as equal, so
// the heap has a consistent order for whatever it holds.
int compareTuples(const platform::Value& a, const platform::Value& b) {
    auto first = tupleOf(a), second = tupleOf(b);
    if (!first || !second) return first ? 1 : (second ? -1 : 0);
    return DVAShingleHashTuple::compare(*first, *second);
}

// B^exponent mod M by repeated squaring; every product is below 2^60.
std::uint64_t powerOfBase(std::uint64_t exponent) {
    // The bits of the exponent pick the factors: for 5 (binary 101) the result takes B and B^4 and
    // skips B^2. Exponent 0 gives 1, which a shingle length of 1 relies on.
    std::uint64_t result = 1, factor = B % M;
    while (exponent) {
        if (exponent & 1) result = result * factor % M;
        factor = factor * factor % M;
        exponent >>= 1;
    }
    return result;
}

// The UTF-8 text of a token's code units; most tokens are ASCII and skip the conversion.
std::string utf8OfUnits(std::u16string_view units) {
    // Below 0x80 a UTF-16 unit and its UTF-8 byte have the same value, so narrowing each unit
    // loses nothing.
    if (std::all_of(units.begin(), units.end(), [](char16_t unit) { return unit < 0x80; }))
        return std::string(units.begin(), units.end());
    return platform::fromUTF16(units);
}

std::uint32_t murmurOf(std::string_view text) {
    return DVAMurmurHash3(text.data(), static_cast<std::uint32_t>(text.size()), 0);
}

// The setting as an integer when the user defaults hold it.
void readSetting(const platform::UserDefaults& defaults, const char* key, std::int64_t& setting) {
    platform::Value value = defaults.objectForKey(key);
    // A missing key leaves the caller's default in place, while a stored 0 replaces it.
    if (!value.isNull()) setting = value.integerValue();
}

// Clamps before narrowing, so an out-of-range setting cannot wrap: with a minimum of 1, both 0 and
// -5 become 1, and 2^32 becomes 2^32 - 1.
std::uint32_t clampedToUInt32(std::int64_t value, std::uint32_t minimum) {
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(value, minimum, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

DVAContent::Settings DVAContent::Settings::fromStandardUserDefaults() {
    auto defaults = platform::UserDefaults::standard();
    Settings settings;
    readSetting(*defaults, kDVAContentAgeWeightKey, settings.contentAgeWeight);
    readSetting(*defaults, kDVAContentLengthWeightKey, settings.contentLengthWeight);
    readSetting(*defaults, kDVAMaximumShingleCountKey, settings.maximumShingleCount);
    readSetting(*defaults, kDVAMinimumParagraphLengthKey, settings.minimumParagraphLength);
    readSetting(*defaults, kDVAShingleLengthKey, settings.shingleLength);
    return settings;
}

DVAContentPtr DVAContent::createWithSequenceNumber(std::uint32_t sequenceNumber) {
    return createWithSequenceNumberSettings(sequenceNumber, Settings::fromStandardUserDefaults());
}

DVAContentPtr DVAContent::createWithSequenceNumberSettings(std::uint32_t sequenceNumber, const Settings& settings) {
    return DVAContentPtr(new DVAContent(sequenceNumber, settings));
}

// Weights are signed 32-bit numbers and the paragraph minimum an unsigned
// one, as the server sends them; a shingle needs at least one token, and a
// maximum count of 0 or less keeps none.
DVAContent::DVAContent(std::uint32_t sequenceNumber, const Settings& settings)
    : contentAgeWeight_(static_cast<std::int32_t>(settings.contentAgeWeight)),
      contentLengthWeight_(static_cast<std::int32_t>(settings.contentLengthWeight)),
      maximumShingleCount_(std::max<std::int64_t>(settings.maximumShingleCount, 0)),
      minimumParagraphLength_(static_cast<std::uint32_t>(settings.minimumParagraphLength)),
      shingleLength_(clampedToUInt32(settings.shingleLength, 1)),
      sequenceNumber_(sequenceNumber),
      heap_(&compareTuples) {}

void DVAContent::updateContentWithText(std::string_view text) {
    if (text.empty()) return;
    std::vector<std::string_view> kept;
    std::uint32_t addedLength = 0;
    // The loop also visits the empty piece after a final newline, which counts only if the minimum
    // length is 0. With no newline left, end is the text's size and start moves one past it, which
    // ends the loop.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view paragraph = text.substr(start, end - start);
        // Lengths are in UTF-16 units, not bytes, both for the minimum and for the score.
        std::size_t length = platform::utf16Length(paragraph);
        if (length >= minimumParagraphLength_) {
            kept.push_back(paragraph);
            addedLength += static_cast<std::uint32_t>(length);
        }
        start = end + 1;
    }
    // A text without a paragraph of the minimum length leaves the content as it was.
    if (kept.empty()) return;
    // Added before the score test, so a text that fails the test still counts towards the score of
    // the next one.
    contentTotalLength_ += addedLength;

    // 32-bit arithmetic that wraps, as the server's weights expect.
    const std::uint32_t newScore = static_cast<std::uint32_t>(contentLengthWeight_) * contentTotalLength_ +
                                   static_cast<std::uint32_t>(contentAgeWeight_) * sequenceNumber_;
    // The comparison is unsigned and strict. With both weights at 1, sequence number 3 and 20
    // units of text give 23, and 10 more units give 33, so both texts are hashed. With a length
    // weight of 0 the score stays the same after the first text, and later texts stop here.
    if (newScore <= static_cast<std::uint32_t>(score_.load())) return;
    score_.store(static_cast<std::int32_t>(newScore));

    if (maximumShingleCount_ > 0) {
        auto sets = DVACharacterSets::sharedInstance();
        const platform::CharacterSet characterDelimited = sets->characterDelimitedSet();
        const platform::CharacterSet spaceDelimited = sets->spaceDelimitedSet();
        // Each paragraph is tokenised by itself, so no shingle spans two paragraphs. Lower-casing
        // with a fixed locale keeps the tokens, and so the hashes, independent of the device's
        // language.
        for (std::string_view paragraph : kept) {
            selectShinglesFromTokens(
                tokensOfParagraph(platform::lowercased(paragraph, "en_US"), characterDelimited, spaceDelimited));
        }
    }
    fingerprint_ = shingleHash();
}

void DVAContent::deductServedPenalty() {
    // Two's-complement wrap instead of signed overflow at the bottom of the range.
    std::int32_t current = score_.load();
    // A failed exchange reloads current, so the penalty is taken from the latest score and
    // concurrent deductions all count: two calls on 250 leave 50.
    while (!score_.compare_exchange_weak(
        current, static_cast<std::int32_t>(static_cast<std::uint32_t>(current) - kDVAContentServedPenalty))) {
    }
}

std::vector<std::string> DVAContent::tokensOfParagraph(std::string_view paragraph,
                                                       const platform::CharacterSet& characterDelimited,
                                                       const platform::CharacterSet& spaceDelimited) {
    std::vector<std::string> tokens;
    std::u16string current;
    // Ends the running token, if there is one; the empty check keeps neighbouring separators from
    // producing empty tokens.
    auto endToken = [&] {
        if (current.empty()) return;
        tokens.push_back(utf8OfUnits(current));
        current.clear();
    };
    for (char16_t unit : platform::toUTF16(paragraph)) {
        // This set is tested first, so a unit found in both sets becomes a token of its own. If
        // "x" is in this set and "a" and "b" only in the other, "abxa" gives "ab", "x", "a".
        if (characterDelimited.contains(unit)) {
            endToken();
            tokens.push_back(utf8OfUnits(std::u16string_view(&unit, 1)));
        } else if (spaceDelimited.contains(unit)) {
            current.push_back(unit);
        } else {
            endToken();
        }
    }
    // A run that reaches the end of the paragraph has no separator after it and would otherwise be
    // lost.
    endToken();
    return tokens;
}

void DVAContent::selectShinglesFromTokens(const std::vector<std::string>& tokens) {
    if (tokens.empty()) return;
    const std::size_t count = std::min<std::size_t>(tokens.size(), shingleLength_);
    std::uint64_t hash = tokenValue(tokens[0]);
    // Horner's scheme: three tokens with values v0, v1, v2 give v0*B^2 + v1*B + v2 mod M. Reducing
    // at each step keeps the products within 64 bits.
    for (std::size_t index = 1; index < count; ++index) hash = ((hash * B) % M + tokenValue(tokens[index])) % M;
    updateHeapWithHashShingle(hash, std::span(tokens).first(count));
    if (tokens.size() > shingleLength_) applyRollingHashToTokensBaseHash(tokens, hash);
}

void DVAContent::applyRollingHashToTokensBaseHash(const std::vector<std::string>& tokens, std::uint64_t baseHash) {
    const std::size_t length = shingleLength_;
    if (tokens.size() <= length) return;
    std::vector<std::uint64_t> values(tokens.size());
    std::transform(tokens.begin(), tokens.end(), values.begin(), [](const std::string& token) { return tokenValue(token); });
    // The weight of a window's first token, needed to take it out again. The shingle length is at
    // least 1, so the subtraction cannot wrap.
    const std::uint64_t leading = powerOfBase(length - 1);
    std::uint64_t hash = baseHash % M;
    // With 8 tokens and a length of 6 this runs twice, for the windows starting at tokens 1 and 2;
    // the window at 0 was already added by the caller.
    for (std::size_t index = 0; index + length < tokens.size(); ++index) {
        // Adding M first keeps the unsigned difference from going below zero when the removed part
        // is larger than the hash.
        const std::uint64_t withoutFirst = (hash + M - (leading * values[index]) % M) % M;
        hash = ((withoutFirst * B) % M + values[index + length]) % M;
        updateHeapWithHashShingle(hash, std::span(tokens).subspan(index + 1, length));
    }
}

void DVAContent::updateHeapWithHashShingle(std::uint64_t hash, std::span<const std::string> shingle) {
    if (maximumShingleCount_ <= 0) return;
    const auto limit = static_cast<std::size_t>(maximumShingleCount_);
    // Once the heap is full, a hash equal to the smallest kept one is dropped too, before any
    // tuple is built.
    if (heap_.count() >= limit && minimumHash_ >= hash) return;
    auto tuple = DVAShingleHashTuple::create(std::vector<std::string>(shingle.begin(), shingle.end()), hash);
    // A shingle that is already kept must not take a second place, so repeated text does not crowd
    // out other shingles.
    if (heap_.containsObject(tuple)) return;
    heap_.addObject(tuple);
    // The heap may briefly hold one entry above the limit. The limit is at least 1 here, so an
    // entry remains for the minimum read next.
    if (heap_.count() > limit) heap_.removedMinimum();
    minimumHash_ = tupleOf(heap_.minimum())->hashValue();
}

std::string DVAContent::shingleHash() const {
    auto sorted = heap_.sortedObjects();
    if (!sorted) return "";
    platform::Data output;
    for (const platform::Value& entry : *sorted) {
        auto tuple = tupleOf(entry);
        if (!tuple) continue;
        platform::Data bytes;
        bytes.reserve(tuple->shingle().size());
        for (const std::string& token : tuple->shingle()) {
            const std::uint32_t hash = murmurOf(token);
            // Folds the token's four hash bytes into one by XOR: 0x12345678 gives 0x78 ^ 0x56 ^
            // 0x34 ^ 0x12 = 0x08. A shingle of 6 tokens thus feeds 6 bytes to MD5.
            bytes.push_back(static_cast<std::uint8_t>(hash ^ (hash >> 8) ^ (hash >> 16) ^ (hash >> 24)));
        }
        const platform::Data digest = dva_MD5Data(bytes);
        // Ten kept shingles give 40 bytes before encoding.
        output.insert(output.end(), digest.begin(), digest.begin() + 4);
    }
    return DVA_ZTKStringEncoding::rfc4648Base64WebsafeStringEncoding()->encode(output);
}

std::uint64_t DVAContent::tokenValue(std::string_view token) { return tokenValueOfHash(murmurOf(token)); }

std::uint64_t DVAContent::tokenValueOfHash(std::uint32_t murmurHash) {
    // The hash read as a signed number and moved up by 2^31 - 1; the one value
    // that lands on -1 is taken as 2^64 - 1.
    const std::int64_t shifted = static_cast<std::int64_t>(static_cast<std::int32_t>(murmurHash)) + 2147483647;
    return static_cast<std::uint64_t>(shifted) % M;
}

std::vector<DVAShingleHashTuplePtr> DVAContent::sortedShingles() const {
    std::vector<DVAShingleHashTuplePtr> tuples;
    if (auto sorted = heap_.sortedObjects()) {
        for (const platform::Value& entry : *sorted) {
            if (auto tuple = tupleOf(entry)) tuples.push_back(tuple);
        }
    }
    return tuples;
}

std::string DVAContent::description() const {
    return "<DVAContent: sequence " + std::to_string(sequenceNumber_) + ", score " + std::to_string(score()) +
           ", fingerprint \"" + fingerprint_ + "\">";
}

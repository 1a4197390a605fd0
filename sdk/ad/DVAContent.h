#pragma once
// DVAContent: the fingerprint of the text one walk of the screen found. It
// takes the text of each view in turn, keeps the paragraphs of at least the
// minimum length, splits them into lower-cased tokens (DVACharacterSets),
// slides a window of consecutive tokens (a shingle) over each paragraph,
// hashes every shingle with a polynomial rolling hash, keeps the shingles
// with the largest hashes in a bounded heap, and turns the kept shingles into
// a web-safe Base64 fingerprint. Its score grows with the amount of text and
// with the walk's sequence number, so longer and more recent contents win;
// every ad request served from a content lowers its score.
//
// The settings come from the user defaults at creation (the SDK constants
// "content_age_weight", "content_length_weight", "maximum_shingle_count",
// "minimum_paragraph_length" and "shingle_length"). A shingle length below 1
// counts as 1; a maximum shingle count of 0 or less keeps no shingle, so the
// fingerprint stays empty.
//
// Threads: a content has no lock. Its texts are added one after another on
// one queue (the content-hashing queue); once it is complete and handed on
// (DVAContentQueue), only its score changes, and the score may be read and
// lowered from any thread.
#include "platform/foundation/CharacterSet.h"
#include "platform/runtime/Object.h"
#include "sdk/ad/DVAShingleHashTuple.h"
#include "sdk/foundation/DVABinaryHeap.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kDVAContentAgeWeightKey = "/dovade/ads/content_age_weight";
inline constexpr const char* kDVAContentLengthWeightKey = "/dovade/ads/content_length_weight";
inline constexpr const char* kDVAMaximumShingleCountKey = "/dovade/ads/maximum_shingle_count";
inline constexpr const char* kDVAMinimumParagraphLengthKey = "/dovade/ads/minimum_paragraph_length";
inline constexpr const char* kDVAShingleLengthKey = "/dovade/ads/shingle_length";

// The rolling hash: base and modulus.
inline constexpr std::uint64_t kDVAContentHashBase = 0x1001FFF;
inline constexpr std::uint64_t kDVAContentHashModulus = 0x4000FFFF;
// What one ad request served from a content costs its score.
inline constexpr std::int32_t kDVAContentServedPenalty = 100;

class DVAContent;
using DVAContentPtr = std::shared_ptr<DVAContent>;

class DVAContent : public platform::Object {
public:
    // The settings as the server sends them, before the clamps.
    struct Settings {
        std::int64_t contentAgeWeight = 1;
        std::int64_t contentLengthWeight = 1;
        std::int64_t maximumShingleCount = 10;
        std::int64_t minimumParagraphLength = 6;
        std::int64_t shingleLength = 6;
        // The defaults above, each replaced by the standard user defaults' value when there is one.
        static Settings fromStandardUserDefaults();
    };

    // A content of the walk with that sequence number, with the settings read now.
    static DVAContentPtr createWithSequenceNumber(std::uint32_t sequenceNumber);
    static DVAContentPtr createWithSequenceNumberSettings(std::uint32_t sequenceNumber, const Settings& settings);

    // Adds the text of one view. A text without a paragraph of the minimum
    // length changes nothing; one whose paragraphs do not raise the score
    // only adds to the total length and is not tokenised.
    void updateContentWithText(std::string_view text);
    // The score less kDVAContentServedPenalty (it may fall below zero).
    void deductServedPenalty();

    // Empty until a text has given a shingle.
    const std::string& fingerprint() const { return fingerprint_; }
    std::int32_t score() const { return score_.load(); }
    std::uint32_t sequenceNumber() const { return sequenceNumber_; }

    // ---- The steps, in the order they run ----
    // One paragraph's tokens: a character of the character-delimited set is a
    // token of its own, runs of characters of the space-delimited set are
    // tokens, everything else separates. The text is walked by UTF-16 code
    // unit, so characters beyond U+FFFF (surrogate halves) separate.
    static std::vector<std::string> tokensOfParagraph(std::string_view paragraph,
                                                      const platform::CharacterSet& characterDelimited,
                                                      const platform::CharacterSet& spaceDelimited);
    // Hashes the paragraph's first shingle (a shorter one when it has fewer
    // tokens than the shingle length) and rolls on over the rest.
    void selectShinglesFromTokens(const std::vector<std::string>& tokens);
    // Rolls the hash of the first shingle (`baseHash`) over the remaining windows.
    void applyRollingHashToTokensBaseHash(const std::vector<std::string>& tokens, std::uint64_t baseHash);
    // Keeps the shingle when the heap has room or its hash beats the smallest kept one.
    void updateHeapWithHashShingle(std::uint64_t hash, std::span<const std::string> shingle);
    // The kept shingles as a fingerprint: 4 bytes of MD5 per shingle, in heap order, web-safe Base64.
    std::string shingleHash() const;

    // A token's value in the rolling hash, from its MurmurHash3 (seed 0, UTF-8).
    static std::uint64_t tokenValue(std::string_view token);
    static std::uint64_t tokenValueOfHash(std::uint32_t murmurHash);

    // The kept shingles in ascending order.
    std::vector<DVAShingleHashTuplePtr> sortedShingles() const;
    std::uint32_t shingleLength() const { return shingleLength_; }
    std::int64_t maximumShingleCount() const { return maximumShingleCount_; }
    std::uint32_t minimumParagraphLength() const { return minimumParagraphLength_; }
    std::uint32_t contentTotalLength() const { return contentTotalLength_; }

    std::string className() const override { return "DVAContent"; }
    std::string description() const override;

private:
    DVAContent(std::uint32_t sequenceNumber, const Settings& settings);

    const std::int32_t contentAgeWeight_;
    const std::int32_t contentLengthWeight_;
    const std::int64_t maximumShingleCount_;
    const std::uint32_t minimumParagraphLength_;
    const std::uint32_t shingleLength_;
    std::uint32_t contentTotalLength_ = 0;
    std::atomic<std::int32_t> score_{0};
    const std::uint32_t sequenceNumber_;
    std::string fingerprint_;
    DVABinaryHeap heap_;
    // The hash of the heap's smallest entry, kept with the heap: most shingles of a long text stop at it.
    std::uint64_t minimumHash_ = 0;
};

// Feeds arbitrary text to content fingerprints, under settings taken from
// the input's first bytes (shingle lengths and counts down to negative
// values, paragraph minimums, weights), as one or more texts, and as a
// character-range setting; checks what must hold for any text: the kept
// shingles stay within the count, each has 1 to shingle-length tokens and a
// hash below the modulus, and the fingerprint is 4 bytes per kept shingle in
// padded Base64.
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Value.h"
#include "sdk/ad/DVAContent.h"
#include "sdk/values/DVACharacterSets.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    DVAContent::Settings settings;
    settings.shingleLength = static_cast<std::int8_t>(data[0]) % 9;        // -8 … 8
    settings.maximumShingleCount = static_cast<std::int8_t>(data[1]) % 13;  // -12 … 12
    settings.minimumParagraphLength = data[2] % 9;
    settings.contentLengthWeight = static_cast<std::int8_t>(data[3]);
    // A kilobyte of text reaches every path (shingles roll from the ninth token on); a longer one only
    // costs time, as each token passes through the heap of kept shingles.
    const std::string_view text(reinterpret_cast<const char*>(data) + 4, std::min<std::size_t>(size - 4, 1024));

    // The texts of several views: the input split at NUL bytes.
    auto content = DVAContent::createWithSequenceNumberSettings(1 + data[3] % 5, settings);
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        content->updateContentWithText(text.substr(start, end - start));
        start = end + 1;
    }
    const auto kept = content->sortedShingles();
    const std::size_t bound = static_cast<std::size_t>(std::max<std::int64_t>(settings.maximumShingleCount, 0));
    const std::size_t length = static_cast<std::size_t>(std::max<std::int64_t>(settings.shingleLength, 1));
    if (kept.size() > bound) std::abort();
    for (const auto& tuple : kept) {
        if (tuple->shingle().empty() || tuple->shingle().size() > length) std::abort();
        if (tuple->hashValue() >= kDVAContentHashModulus) std::abort();
    }
    const std::size_t encoded = kept.empty() ? 0 : (kept.size() * 4 + 2) / 3 * 4;
    if (content->fingerprint().size() != encoded) std::abort();

    // Tokens under sets that hold surrogate halves, and the text as a range setting.
    static const platform::CharacterSet surrogates = platform::CharacterSet::fromRange(0xD800, 0xDFFF);
    (void)DVAContent::tokensOfParagraph(text, data[2] & 0x80 ? surrogates : DVACharacterSets::defaultCharacterDelimitedSet(),
                                        data[2] & 0x40 ? surrogates : DVACharacterSets::defaultSpaceDelimitedSet());
    (void)DVACharacterSets::characterSetFromRangesSetting(platform::Value(std::string(text)));
    return 0;
}

#pragma once
// DVACharacterSets: the two character classes that split text into tokens
// for content fingerprints. A character of the character-delimited set (CJK
// ideographs, kana, Hangul …) is a token on its own; characters of the
// space-delimited set (letters, marks and numbers) run together into tokens;
// anything else separates tokens. The server may replace either set with a
// list of code point ranges (the SDK constants "character_delimited_unicode_range"
// and "space_delimited_unicode_range", a JSON array of [location, length]
// pairs); a malformed list gives the built-in set, an empty list an empty set.
//
// Threads: any. The sets live on the serial queue
// "com.dovade.zizad.character-sets": updates are asynchronous, reads
// synchronous, so a read made after an update sees it.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <memory>
#include <optional>

inline constexpr const char* kDVACharacterSetsQueueLabel = "com.dovade.zizad.character-sets";
inline constexpr const char* kDVACharacterDelimitedUnicodeRangeKey = "/dovade/ads/character_delimited_unicode_range";
inline constexpr const char* kDVASpaceDelimitedUnicodeRangeKey = "/dovade/ads/space_delimited_unicode_range";

class DVACharacterSets : public platform::Object {
public:
    // Made once, thread-safely; its sets are built from the user defaults at creation.
    static std::shared_ptr<DVACharacterSets> sharedInstance();

    // Reads both settings from the standard user defaults now and rebuilds the sets on the queue.
    void updateCharacterSets();
    platform::CharacterSet characterDelimitedSet() const;
    platform::CharacterSet spaceDelimitedSet() const;

    // The union of the code point ranges of a setting: a string holding a
    // JSON array of [location, length] pairs of non-negative numbers, clamped
    // to the Unicode code space. nullopt for anything else (a missing value,
    // a decoding error, another JSON value, an entry of another shape or a
    // location beyond the code space).
    static std::optional<platform::CharacterSet> characterSetFromRangesSetting(const platform::Value& setting);
    // The built-in sets.
    static const platform::CharacterSet& defaultCharacterDelimitedSet();
    static const platform::CharacterSet& defaultSpaceDelimitedSet();

    std::string className() const override { return "DVACharacterSets"; }

private:
    DVACharacterSets();

    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    // Lock queue only.
    platform::CharacterSet characterDelimitedSet_;
    platform::CharacterSet spaceDelimitedSet_;
};

/*
 * Keeps the two character sets behind a serial queue and builds them from range lists in the user
 * defaults, with a built-in set in reserve for each. An update reads the settings on the calling
 * thread, then parses them and replaces both sets in one block on the queue. Readers wait on that
 * queue and take a copy, so they never see a set half replaced.
 */
#include "sdk/values/DVACharacterSets.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/UserDefaults.h"

#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace {

constexpr double kLastCodePoint = 0x10FFFF;

// A non-negative finite number, truncated; nullopt for anything else.
std::optional<double> wholeNumber(const platform::Value& value) {
    if (!value.isInteger() && !value.isReal()) return std::nullopt;
    double number = value.doubleValue();
    // Negative values are refused before truncation, so -0.5 is rejected rather than becoming 0,
    // while 3.9 becomes 3.
    if (!std::isfinite(number) || number < 0) return std::nullopt;
    return std::trunc(number);
}

} // namespace

std::shared_ptr<DVACharacterSets> DVACharacterSets::sharedInstance() {
    static std::once_flag once;
    static std::shared_ptr<DVACharacterSets>* shared = nullptr;
    std::call_once(once, [] {
        // The first update runs after construction because it calls shared_from_this, which needs
        // an owning shared pointer to exist already. The heap-held pointer is never deleted, so
        // the instance outlives static destruction.
        shared = new std::shared_ptr<DVACharacterSets>(new DVACharacterSets());
        (*shared)->updateCharacterSets();
    });
    return *shared;
}

DVACharacterSets::DVACharacterSets() : lockQueue_(platform::DispatchQueue::createSerial(kDVACharacterSetsQueueLabel)) {}

void DVACharacterSets::updateCharacterSets() {
    auto defaults = platform::UserDefaults::standard();
    platform::Value characterDelimited = defaults->objectForKey(kDVACharacterDelimitedUnicodeRangeKey);
    platform::Value spaceDelimited = defaults->objectForKey(kDVASpaceDelimitedUnicodeRangeKey);
    auto self = std::static_pointer_cast<DVACharacterSets>(shared_from_this());
    lockQueue_->async([self, characterDelimited = std::move(characterDelimited), spaceDelimited = std::move(spaceDelimited)] {
        platform::assertIsCurrent(*self->lockQueue_);
        // Each setting falls back by itself: a malformed list for one set leaves the other's list
        // in force.
        self->characterDelimitedSet_ =
            characterSetFromRangesSetting(characterDelimited).value_or(defaultCharacterDelimitedSet());
        self->spaceDelimitedSet_ = characterSetFromRangesSetting(spaceDelimited).value_or(defaultSpaceDelimitedSet());
    });
}

platform::CharacterSet DVACharacterSets::characterDelimitedSet() const {
    platform::CharacterSet set;
    // Must not be called from a block on the lock queue, where a synchronous wait on the same
    // serial queue would deadlock.
    lockQueue_->sync([&] { set = characterDelimitedSet_; });
    return set;
}

platform::CharacterSet DVACharacterSets::spaceDelimitedSet() const {
    platform::CharacterSet set;
    lockQueue_->sync([&] { set = spaceDelimitedSet_; });
    return set;
}

std::optional<platform::CharacterSet> DVACharacterSets::characterSetFromRangesSetting(const platform::Value& setting) {
    if (!setting.isString()) return std::nullopt;
    auto decoded = platform::jsonParse(*setting.asString());
    if (!decoded || !decoded->isArray()) return std::nullopt;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    for (const platform::Value& entry : *decoded->asArray()) {
        const platform::Array* pair = entry.asArray();
        // One bad entry rejects the whole list, including ranges already gathered.
        if (!pair || pair->size() != 2) return std::nullopt;
        auto location = wholeNumber((*pair)[0]);
        auto length = wholeNumber((*pair)[1]);
        if (!location || !length || *location > kLastCodePoint) return std::nullopt;
        // An empty range has no last code point: location + 0 - 1 would fall before its start, and
        // below zero for location 0.
        if (*length == 0) continue;
        // The end is inclusive, so [19968, 10] covers 19968 to 19977. The sum is done in double
        // and clamped before the cast, so a huge length cannot overflow char32_t.
        double last = std::min(*location + *length - 1, kLastCodePoint);
        ranges.emplace_back(static_cast<char32_t>(*location), static_cast<char32_t>(last));
    }
    return platform::CharacterSet::fromRanges(ranges);
}

const platform::CharacterSet& DVACharacterSets::defaultCharacterDelimitedSet() {
    // CJK ideographs and their extensions and compatibility forms, bopomofo,
    // kana, enclosed and compatibility CJK, half-width katakana and Hangul,
    // kana supplement, Hangul syllables and jamo. Never destroyed: the hashing queue may still
    // read it while the process exits.
    static const platform::CharacterSet& set = *new platform::CharacterSet(platform::CharacterSet::fromRanges({
        {0x4E00, 0x9FCC},   {0x3400, 0x4DB5},   {0x20000, 0x2A6D6}, {0x3300, 0x33FF}, {0xF900, 0xFAFF},
        {0x2F800, 0x2FA1F}, {0x3100, 0x312F},   {0x31A0, 0x31BF},   {0x3040, 0x309F}, {0x30A0, 0x30FA},
        {0x30FC, 0x30FF},   {0x3200, 0x32FF},   {0xFF66, 0xFF9D},   {0xFFA1, 0xFFDC}, {0x1B000, 0x1B0FF},
        {0x31F0, 0x31FF},   {0xAC00, 0xD7AF},   {0x1100, 0x11FF},
    }));
    return set;
}

const platform::CharacterSet& DVACharacterSets::defaultSpaceDelimitedSet() {
    return platform::CharacterSet::alphanumerics();
}

/*
 * Builds, combines and tests sets of Unicode code points on top of ICU's USet. Factories and set
 * operations fill an unfrozen USet and pass it to the private constructor, which takes ownership,
 * freezes it and derives a bitmap of its ASCII members. The frozen set is not modified afterwards,
 * so copies share it, and union, subtraction and inversion work on a thawed clone. Lookups answer
 * ASCII from the bitmap and ask ICU about the rest.
 */
#include "platform/foundation/CharacterSet.h"

#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/utf8.h>

namespace platform {

namespace {

USet* openEmpty() { return uset_openEmpty(); }

USet* cloneMutable(const USet* set) {
    // uset_cloneAsThawed works on frozen and unfrozen sets alike.
    return uset_cloneAsThawed(set);
}

CharacterSet makeAscii(std::string_view extra) {
    return CharacterSet::fromRange(U'a', U'z')
        .unionWith(CharacterSet::fromRange(U'A', U'Z'))
        .unionWith(CharacterSet::fromRange(U'0', U'9'))
        .unionWith(CharacterSet::fromCharacters(extra));
}

} // namespace

CharacterSet::CharacterSet() : CharacterSet(openEmpty()) {}

// Takes ownership of set: the caller must neither close nor change it afterwards. The last copy
// sharing it closes it through the deleter.
CharacterSet::CharacterSet(USet* set) {
    // A frozen USet can be read by several threads without a lock, which is what lets copies share
    // it.
    uset_freeze(set);
    set_ = std::shared_ptr<const USet>(set, [](const USet* s) { uset_close(const_cast<USet*>(s)); });
    // One bit per code point, 64 to a word: 'A' (65) is bit 1 of ascii_[1].
    for (char32_t c = 0; c < 128; ++c) {
        if (uset_contains(set, static_cast<UChar32>(c))) ascii_[c / 64] |= std::uint64_t{1} << (c % 64);
    }
}

CharacterSet CharacterSet::fromCharacters(std::string_view utf8) {
    USet* set = openEmpty();
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(utf8.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(utf8.data(), i, length, c);
        // For an ill-formed sequence U8_NEXT still advances i but yields a negative c, so the loop
        // goes on and adds nothing.
        if (c >= 0) uset_add(set, c);
    }
    return CharacterSet(set);
}

CharacterSet CharacterSet::fromRange(char32_t first, char32_t last) { return fromRanges({{first, last}}); }

CharacterSet CharacterSet::fromRanges(const std::vector<std::pair<char32_t, char32_t>>& ranges) {
    USet* set = openEmpty();
    for (auto [first, last] : ranges) {
        // Clamped before the cast, because a large char32_t could turn negative as a signed
        // UChar32.
        if (last > 0x10FFFF) last = 0x10FFFF;
        if (first <= last) uset_addRange(set, static_cast<UChar32>(first), static_cast<UChar32>(last));
    }
    return CharacterSet(set);
}

// The named sets are made once and never destroyed: queues may still use them
// while the process runs its exit handlers.
const CharacterSet& CharacterSet::alphanumerics() {
    static const CharacterSet& set = *new CharacterSet([] {
        USet* s = openEmpty();
        UErrorCode status = U_ZERO_ERROR;
        uset_applyIntPropertyValue(s, UCHAR_GENERAL_CATEGORY_MASK, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK, &status);
        return CharacterSet(s);
    }());
    return set;
}

const CharacterSet& CharacterSet::whitespaces() {
    static const CharacterSet& set = *new CharacterSet([] {
        USet* s = openEmpty();
        UErrorCode status = U_ZERO_ERROR;
        uset_applyIntPropertyValue(s, UCHAR_GENERAL_CATEGORY_MASK, U_GC_ZS_MASK, &status);
        // Tab is a control character and so not in Zs. It is added last because the property call
        // replaces the set's contents.
        uset_add(s, U'\t');
        return CharacterSet(s);
    }());
    return set;
}

const CharacterSet& CharacterSet::newlines() {
    static const CharacterSet& set = *new CharacterSet(fromRanges({{0x0A, 0x0D}, {0x85, 0x85}, {0x2028, 0x2029}}));
    return set;
}

const CharacterSet& CharacterSet::whitespacesAndNewlines() {
    static const CharacterSet& set = *new CharacterSet(whitespaces().unionWith(newlines()));
    return set;
}

const CharacterSet& CharacterSet::urlQueryAllowed() {
    static const CharacterSet& set = *new CharacterSet(makeAscii("-._~!$&'()*+,;=:@/?"));
    return set;
}

const CharacterSet& CharacterSet::urlPathAllowed() {
    // Leaves out ';' and '?', which the query set has; a bare '?' would end the path and start the
    // query.
    static const CharacterSet& set = *new CharacterSet(makeAscii("-._~!$&'()*+,=:@/"));
    return set;
}

const CharacterSet& CharacterSet::urlHostAllowed() {
    // The brackets and ':' are needed for IPv6 literals such as [::1].
    static const CharacterSet& set = *new CharacterSet(makeAscii("-._~!$&'()*+,;=:[]"));
    return set;
}

const CharacterSet& CharacterSet::urlFragmentAllowed() { return urlQueryAllowed(); }

const CharacterSet& CharacterSet::urlUserAllowed() {
    // ':', '@' and '/' are left out because they delimit the user information in a URL.
    static const CharacterSet& set = *new CharacterSet(makeAscii("-._~!$&'()*+,;="));
    return set;
}

const CharacterSet& CharacterSet::urlPasswordAllowed() { return urlUserAllowed(); }

CharacterSet CharacterSet::inverted() const {
    USet* s = cloneMutable(set_.get());
    // Complements over U+0000 to U+10FFFF, so inverting the empty set gives every code point.
    uset_complement(s);
    return CharacterSet(s);
}

CharacterSet CharacterSet::unionWith(const CharacterSet& other) const {
    USet* s = cloneMutable(set_.get());
    uset_addAll(s, other.set_.get());
    return CharacterSet(s);
}

CharacterSet CharacterSet::subtracting(const CharacterSet& other) const {
    USet* s = cloneMutable(set_.get());
    uset_removeAll(s, other.set_.get());
    return CharacterSet(s);
}

bool CharacterSet::contains(char32_t c) const {
    if (c < 128) return (ascii_[c / 64] >> (c % 64)) & 1;
    if (c > 0x10FFFF) return false;
    return uset_contains(set_.get(), static_cast<UChar32>(c));
}

bool CharacterSet::isEmpty() const { return uset_isEmpty(set_.get()); }

// The bitmap is derived from the set, so comparing the sets is enough.
bool CharacterSet::operator==(const CharacterSet& other) const { return uset_equals(set_.get(), other.set_.get()); }

} // namespace platform

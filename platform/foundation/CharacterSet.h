#pragma once
// CharacterSet: an immutable set of Unicode code points (ranges, general
// categories, inversion), backed by an ICU set. Copies are cheap and may be
// shared across threads.
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

struct USet;

namespace platform {

class CharacterSet {
public:
    // The empty set.
    CharacterSet();

    // The code points of a UTF-8 text; invalid bytes are skipped.
    static CharacterSet fromCharacters(std::string_view utf8);
    // The code points first…last inclusive (an empty set when last < first).
    static CharacterSet fromRange(char32_t first, char32_t last);
    static CharacterSet fromRanges(const std::vector<std::pair<char32_t, char32_t>>& ranges);

    // Unicode general categories L, M and N.
    static const CharacterSet& alphanumerics();
    // Category Zs and the tab.
    static const CharacterSet& whitespaces();
    // U+000A–U+000D, U+0085, U+2028 and U+2029.
    static const CharacterSet& newlines();
    static const CharacterSet& whitespacesAndNewlines();

    // The characters that may stand unescaped in each URL component.
    static const CharacterSet& urlQueryAllowed();
    static const CharacterSet& urlPathAllowed();
    static const CharacterSet& urlHostAllowed();
    static const CharacterSet& urlFragmentAllowed();
    static const CharacterSet& urlUserAllowed();
    static const CharacterSet& urlPasswordAllowed();

    CharacterSet inverted() const;
    CharacterSet unionWith(const CharacterSet& other) const;
    CharacterSet subtracting(const CharacterSet& other) const;

    bool contains(char32_t codePoint) const;
    bool isEmpty() const;
    bool operator==(const CharacterSet& other) const;

private:
    explicit CharacterSet(USet* frozen);
    std::shared_ptr<const USet> set_;
    // Membership of the ASCII range, so URL escaping never calls into ICU.
    std::uint64_t ascii_[2] = {0, 0};
};

} // namespace platform

#pragma once
// RegularExpression: an immutable compiled pattern in the ICU dialect, safe to
// use from several threads at once. Ranges are byte offsets into the UTF-8
// text searched (see Text.h for UTF-16 conversion). Every search runs under
// a time limit; a search that exceeds it stops and reports an error.
#include "platform/foundation/Error.h"
#include "platform/runtime/Object.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct URegularExpression;

namespace platform {

// A range of bytes; `location == notFound` for a group that took no part in a match.
struct TextRange {
    static constexpr std::size_t notFound = static_cast<std::size_t>(-1);
    std::size_t location = notFound;
    std::size_t length = 0;
    bool found() const { return location != notFound; }
    bool operator==(const TextRange&) const = default;
};

// One match: range 0 is the whole match, range i the i-th capture group.
class RegularExpressionMatch {
public:
    explicit RegularExpressionMatch(std::vector<TextRange> ranges) : ranges_(std::move(ranges)) {}
    TextRange range() const { return ranges_.front(); }
    std::size_t numberOfRanges() const { return ranges_.size(); }
    TextRange rangeAt(std::size_t index) const { return index < ranges_.size() ? ranges_[index] : TextRange{}; }
    // The text of a range of `text` (the string that was searched); nullopt for a group that did not take part.
    std::optional<std::string> substring(std::string_view text, std::size_t index = 0) const;

private:
    std::vector<TextRange> ranges_;
};

class RegularExpression : public Object {
public:
    enum Options : unsigned {
        CaseInsensitive = 1 << 0,
        AllowCommentsAndWhitespace = 1 << 1,
        IgnoreMetacharacters = 1 << 2,
        DotMatchesLineSeparators = 1 << 3,
        AnchorsMatchLines = 1 << 4,
        UseUnixLineSeparators = 1 << 5,
        UseUnicodeWordBoundaries = 1 << 6,
    };
    // Error code of a pattern that does not compile and of a search that ran out of time.
    static constexpr const char* errorDomain = kCocoaErrorDomain;
    static constexpr std::int64_t invalidPatternCode = 2048;
    static constexpr std::int64_t timedOutCode = 2049;
    // The default limit, in ICU match-engine units (each on the order of a millisecond).
    static constexpr std::int32_t defaultTimeLimit = 2000;

    // nullptr (and an error) when the pattern does not compile.
    static std::shared_ptr<RegularExpression> create(std::string_view pattern, unsigned options = 0,
                                                     Error* error = nullptr);
    ~RegularExpression() override;

    const std::string& pattern() const { return pattern_; }
    unsigned options() const { return options_; }
    std::size_t numberOfCaptureGroups() const { return groups_; }
    // Limit for later searches in ICU match-engine units; 0 means none.
    void setTimeLimit(std::int32_t units) { timeLimit_ = units; }

    // Searches the whole text. On a time-out the results found so far are
    // returned and *error is set.
    std::optional<RegularExpressionMatch> firstMatch(std::string_view text, Error* error = nullptr) const;
    std::vector<RegularExpressionMatch> matches(std::string_view text, Error* error = nullptr) const;
    std::size_t numberOfMatches(std::string_view text, Error* error = nullptr) const;
    // True when the pattern matches the whole text, not just part of it.
    bool matchesEntireString(std::string_view text, Error* error = nullptr) const;
    // Replaces every match by the template: "$n" is group n (as many digits
    // as name an existing group), "\\x" is the character x. On a time-out the
    // text comes back unchanged.
    std::string replacingMatches(std::string_view text, std::string_view replacementTemplate,
                                 Error* error = nullptr) const;
    // The template text of group ranges of one match.
    std::string replacementString(const RegularExpressionMatch& match, std::string_view text,
                                  std::string_view replacementTemplate) const;

    // A template that stands for `text` itself ("$" and "\" escaped).
    static std::string escapedTemplate(std::string_view text);
    // A pattern that matches `text` literally.
    static std::string escapedPattern(std::string_view text);

    std::string description() const override;

    RegularExpression(std::string pattern, unsigned options, URegularExpression* compiled, std::size_t groups);

private:
    template <typename Visit> bool forEachMatch(std::string_view text, Error* error, Visit&& visit) const;

    std::string pattern_;
    unsigned options_;
    URegularExpression* compiled_;
    std::size_t groups_;
    std::atomic<std::int32_t> timeLimit_{defaultTimeLimit};
};

} // namespace platform

/*
 * Compiles patterns with ICU and searches UTF-8 text with them. create is where a pattern is
 * checked and compiled; each search then works on its own clone, because an ICU regex also holds
 * the text and position of the search in progress. forEachMatch is the loop shared by the finding,
 * counting and replacing methods, and currentMatch copies the ranges out before the loop moves on.
 * Since ICU reads the text as UTF-8 directly, locations and lengths are byte offsets, which is
 * what lets them index the string_view.
 */
#include "platform/foundation/RegularExpression.h"

#include "platform/foundation/Text.h"

#include <unicode/uregex.h>
#include <unicode/utext.h>

namespace platform {

namespace {

struct RegexCloser {
    void operator()(URegularExpression* regex) const { uregex_close(regex); }
};
struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

// Translates this class's option bits one by one into ICU's; a bit without a line here has no
// effect.
std::uint32_t icuFlags(unsigned options) {
    std::uint32_t flags = 0;
    if (options & RegularExpression::CaseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & RegularExpression::AllowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
    if (options & RegularExpression::IgnoreMetacharacters) flags |= UREGEX_LITERAL;
    if (options & RegularExpression::DotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options & RegularExpression::AnchorsMatchLines) flags |= UREGEX_MULTILINE;
    if (options & RegularExpression::UseUnixLineSeparators) flags |= UREGEX_UNIX_LINES;
    if (options & RegularExpression::UseUnicodeWordBoundaries) flags |= UREGEX_UWORD;
    return flags;
}

// Both branches use timedOutCode, so the description is what tells an exceeded limit from another
// failure, for which it names the ICU status.
Error searchError(UErrorCode status) {
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW)
        return Error::withDescription(RegularExpression::errorDomain, RegularExpression::timedOutCode,
                                      "The regular expression search ran out of time.");
    return Error::withDescription(RegularExpression::errorDomain, RegularExpression::timedOutCode,
                                  std::string("The regular expression search failed: ") + u_errorName(status));
}

} // namespace

std::optional<std::string> RegularExpressionMatch::substring(std::string_view text, std::size_t index) const {
    TextRange r = rangeAt(index);
    // Compares the length with what is left after location instead of adding the two, which could
    // overflow. A range made for a longer text gives nullopt, while a group that matched nothing
    // but took part gives an empty string.
    if (!r.found() || r.location > text.size() || r.length > text.size() - r.location) return std::nullopt;
    return std::string(text.substr(r.location, r.length));
}

// Takes ownership of compiled, which the destructor closes; the caller must not close it as well.
RegularExpression::RegularExpression(std::string pattern, unsigned options, URegularExpression* compiled,
                                     std::size_t groups)
    : pattern_(std::move(pattern)), options_(options), compiled_(compiled), groups_(groups) {}

RegularExpression::~RegularExpression() { uregex_close(compiled_); }

std::shared_ptr<RegularExpression> RegularExpression::create(std::string_view pattern, unsigned options,
                                                             Error* error) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    URegularExpression* compiled = nullptr;
    // A pattern that is not UTF-8 never reaches ICU. status still says success then, so the check
    // below also looks for a null compiled, and both cases end in the same error.
    if (isValidUTF8(pattern)) {
        std::unique_ptr<UText, UTextCloser> text(
            utext_openUTF8(nullptr, pattern.data(), static_cast<std::int64_t>(pattern.size()), &status));
        if (U_SUCCESS(status)) compiled = uregex_openUText(text.get(), icuFlags(options), &parseError, &status);
    }
    if (U_FAILURE(status) || !compiled) {
        if (compiled) uregex_close(compiled);
        Dictionary info{{kLocalizedDescriptionKey, std::string("The value \u201c") + std::string(pattern) +
                                                       "\u201d is invalid."},
                        {"NSInvalidValue", std::string(pattern)}};
        setError(error, Error(errorDomain, invalidPatternCode, std::move(info)));
        return nullptr;
    }
    // Leaves out the whole match: "(a)(b)" counts 2, and currentMatch then returns three ranges.
    std::int32_t groups = uregex_groupCount(compiled, &status);
    return std::make_shared<RegularExpression>(std::string(pattern), options, compiled,
                                               static_cast<std::size_t>(groups > 0 ? groups : 0));
}

// Runs `visit(regex)` for each match in order; `visit` returns false to stop.
// Returns false (and sets *error) when the search failed or timed out.
template <typename Visit>
bool RegularExpression::forEachMatch(std::string_view text, Error* error, Visit&& visit) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<URegularExpression, RegexCloser> regex(uregex_clone(compiled_, &status));
    UText* raw = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    std::unique_ptr<UText, UTextCloser> utext(raw);
    // One check is enough for the clone and the text, because ICU functions do nothing once status
    // holds a failure.
    if (U_FAILURE(status)) {
        setError(error, searchError(status));
        return false;
    }
    uregex_setUText(regex.get(), utext.get(), &status);
    uregex_setTimeLimit(regex.get(), timeLimit_.load(), &status);
    // findNext returns false both at the end of the matches and on an error, so status has to be
    // looked at again after the loop. A visitor that stops early leaves status successful and
    // counts as a completed search.
    while (U_SUCCESS(status) && uregex_findNext(regex.get(), &status)) {
        if (!visit(regex.get())) break;
    }
    if (U_FAILURE(status)) {
        setError(error, searchError(status));
        return false;
    }
    return true;
}

namespace {

RegularExpressionMatch currentMatch(URegularExpression* regex, std::size_t groups) {
    std::vector<TextRange> ranges;
    ranges.reserve(groups + 1);
    for (std::size_t i = 0; i <= groups; ++i) {
        UErrorCode status = U_ZERO_ERROR;
        std::int64_t start = uregex_start64(regex, static_cast<std::int32_t>(i), &status);
        std::int64_t end = uregex_end64(regex, static_cast<std::int32_t>(i), &status);
        // A group that took no part in the match starts at -1: in "(a)|(b)" on "b" that is group
        // 1. It gets a default range rather than being skipped, so that an index into ranges stays
        // equal to the group number. The status is fresh for each group, so one failure does not
        // spoil the next.
        if (U_FAILURE(status) || start < 0) {
            ranges.emplace_back();
        } else {
            ranges.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)});
        }
    }
    return RegularExpressionMatch(std::move(ranges));
}

} // namespace

std::optional<RegularExpressionMatch> RegularExpression::firstMatch(std::string_view text, Error* error) const {
    std::optional<RegularExpressionMatch> found;
    // Returning false ends the search after one match. An empty result can mean no match or a
    // failed search; *error tells them apart.
    forEachMatch(text, error, [&](URegularExpression* regex) {
        found = currentMatch(regex, groups_);
        return false;
    });
    return found;
}

std::vector<RegularExpressionMatch> RegularExpression::matches(std::string_view text, Error* error) const {
    std::vector<RegularExpressionMatch> all;
    // If the search fails partway, the matches found until then are still returned, with *error
    // set.
    forEachMatch(text, error, [&](URegularExpression* regex) {
        all.push_back(currentMatch(regex, groups_));
        return true;
    });
    return all;
}

std::size_t RegularExpression::numberOfMatches(std::string_view text, Error* error) const {
    std::size_t count = 0;
    forEachMatch(text, error, [&](URegularExpression*) {
        ++count;
        return true;
    });
    return count;
}

bool RegularExpression::matchesEntireString(std::string_view text, Error* error) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<URegularExpression, RegexCloser> regex(uregex_clone(compiled_, &status));
    std::unique_ptr<UText, UTextCloser> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
    uregex_setUText(regex.get(), utext.get(), &status);
    uregex_setTimeLimit(regex.get(), timeLimit_.load(), &status);
    // Asks for a match that spans the text from 0 to its end, which differs from finding one and
    // comparing its length. On "ab" the pattern "a|ab" finds just "a", but here ICU goes on to the
    // second branch and succeeds.
    bool result = U_SUCCESS(status) && uregex_matches64(regex.get(), 0, &status);
    if (U_FAILURE(status)) {
        setError(error, searchError(status));
        return false;
    }
    return result;
}

std::string RegularExpression::replacementString(const RegularExpressionMatch& match, std::string_view text,
                                                 std::string_view replacementTemplate) const {
    std::string out;
    for (std::size_t i = 0; i < replacementTemplate.size(); ++i) {
        char c = replacementTemplate[i];
        // A backslash makes the next character literal, so \$1 inserts "$1" and no group. A
        // backslash at the very end has nothing to escape and is copied as it is.
        if (c == '\\' && i + 1 < replacementTemplate.size()) {
            out += replacementTemplate[++i];
        } else if (c == '$' && i + 1 < replacementTemplate.size() && replacementTemplate[i + 1] >= '0' &&
                   replacementTemplate[i + 1] <= '9') {
            // Take digits while they still name an existing group.
            std::size_t group = static_cast<std::size_t>(replacementTemplate[++i] - '0');
            while (i + 1 < replacementTemplate.size() && replacementTemplate[i + 1] >= '0' &&
                   replacementTemplate[i + 1] <= '9') {
                std::size_t next = group * 10 + static_cast<std::size_t>(replacementTemplate[i + 1] - '0');
                // With 3 groups, "$12" is group 1 followed by the text "2"; with 12 groups it is
                // group 12. Stopping here also keeps the number from overflowing on a long run of
                // digits.
                if (next > groups_) break;
                group = next;
                ++i;
            }
            // The first digit is consumed even when no such group exists, so "$5" with 3 groups
            // inserts nothing. A group that took no part in the match inserts nothing either.
            if (group <= groups_) out += match.substring(text, group).value_or(std::string());
        } else {
            out += c;
        }
    }
    return out;
}

std::string RegularExpression::replacingMatches(std::string_view text, std::string_view replacementTemplate,
                                                Error* error) const {
    std::string out;
    // The offset of the first byte of text not yet carried over to out. Replacing \d in "a1b2"
    // with "[$0]" copies "a", adds "[1]" and moves this to 2, then copies "b", adds "[2]" and
    // moves it to 4, giving "a[1]b[2]".
    std::size_t copied = 0;
    bool completed = forEachMatch(text, error, [&](URegularExpression* regex) {
        auto match = currentMatch(regex, groups_);
        out.append(text.substr(copied, match.range().location - copied));
        out += replacementString(match, text, replacementTemplate);
        copied = match.range().location + match.range().length;
        return true;
    });
    // A failed search drops the partial result and returns the text unchanged, so the caller does
    // not get a half-replaced string.
    if (!completed) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

// Undoes what replacementString would read into the text: "$5" becomes \$5, which it inserts as
// "$5" again.
std::string RegularExpression::escapedTemplate(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '$') out += '\\';
        out += c;
    }
    return out;
}

std::string RegularExpression::escapedPattern(std::string_view text) {
    // White space and # are listed because a pattern compiled with AllowCommentsAndWhitespace
    // would otherwise skip them, and - and & because they have a meaning inside a bracketed set.
    // "a.b" becomes a\.b. Bytes of characters outside ASCII are not listed, so their UTF-8
    // sequences stay whole.
    static constexpr std::string_view special = "\\^$.|?*+()[]{}-/#&~ \t\n\r";
    std::string out;
    for (char c : text) {
        if (special.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string RegularExpression::description() const {
    return "<RegularExpression: " + pattern_ + ", options " + std::to_string(options_) + ">";
}

} // namespace platform

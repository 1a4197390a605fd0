#include "sdk/foundation/DVAReplaceContentAdditions.h"

#include "platform/foundation/RegularExpression.h"

#include <map>
#include <memory>
#include <mutex>

namespace {

// Compiled placeholder expressions by keyword pattern. Templates use a small
// fixed set of keywords, so compiling each once saves most of an expansion.
std::shared_ptr<platform::RegularExpression> placeholderExpression(std::string_view keywordPattern) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<platform::RegularExpression>, std::less<>> cache;
    constexpr std::size_t kCapacity = 256;
    {
        std::lock_guard lock(mutex);
        if (auto found = cache.find(keywordPattern); found != cache.end()) return found->second;
    }
    // An opening "@" after any number of "@@" pairs not themselves after an
    // "@" (group 1), the keyword (not ending in "@"), any number of "@@"
    // pairs (group 2) and the closing "@".
    std::string pattern = "(?<!@)((?:@@)*)@";
    pattern += keywordPattern;
    pattern += "(?<!@)((?:@@)*)@";
    auto expression = platform::RegularExpression::create(pattern);
    std::lock_guard lock(mutex);
    if (cache.size() >= kCapacity) cache.clear();
    cache.emplace(std::string(keywordPattern), expression);  // a pattern that does not compile is remembered too
    return expression;
}

// A keyword of letters, digits and "_" matches only itself.
bool isPlainKeyword(std::string_view keyword) {
    if (keyword.empty()) return false;
    for (char c : keyword) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

constexpr std::string_view kAnyKeywordPattern = "[^@]+";

std::size_t runOfAts(const std::string& text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && text[end] == '@') ++end;
    return end - from;
}

// The same replacement as the placeholder expression, without the regular
// expression engine, for the two kinds of keyword templates use: a plain
// keyword, and any run of characters other than "@". A placeholder opens with
// an odd run of "@" (all but one are "@@" pairs kept before the value) and
// closes with the "@" run after the keyword: an odd run is taken whole, an
// even one but for its last "@", which then cannot open a placeholder.
std::string replacePlaceholders(const std::string& text, std::string_view keyword, std::string_view replacement) {
    const bool anyKeyword = keyword == kAnyKeywordPattern;
    std::string out;
    std::size_t copied = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        if (text[position] != '@') {
            ++position;
            continue;
        }
        const std::size_t open = position;
        const std::size_t opening = runOfAts(text, open);
        position += opening;
        if (opening % 2 == 0 || position == text.size()) continue;
        std::size_t keywordLength = 0;
        if (anyKeyword) {
            keywordLength = text.find('@', position);
            keywordLength = (keywordLength == std::string::npos ? text.size() : keywordLength) - position;
        } else if (text.compare(position, keyword.size(), keyword) == 0) {
            keywordLength = keyword.size();
        }
        const std::size_t closingStart = position + keywordLength;
        const std::size_t closingRun = keywordLength == 0 ? 0 : runOfAts(text, closingStart);
        if (closingRun == 0) continue;
        const std::size_t closing = closingRun % 2 == 1 ? closingRun : closingRun - 1;
        out.append(text, copied, open - copied);
        out.append(opening - 1, '@');
        out.append(replacement);
        out.append(closing - 1, '@');
        copied = closingStart + closing;
        position = closingStart + closingRun;
    }
    if (copied == 0) return text;
    out.append(text, copied, std::string::npos);
    return out;
}

} // namespace

std::string dva_escapeAts(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        out.push_back(c);
        if (c == '@') out.push_back('@');
    }
    return out;
}

void dva_replaceAtQuotedKeywordPatternWithString(std::string& text, std::optional<std::string_view> keywordPattern,
                                                 std::optional<std::string_view> replacement) {
    if (!keywordPattern || !replacement) return;
    if (text.find('@') == std::string::npos) return;
    if (isPlainKeyword(*keywordPattern) || *keywordPattern == kAnyKeywordPattern) {
        text = replacePlaceholders(text, *keywordPattern, *replacement);
        return;
    }
    auto expression = placeholderExpression(*keywordPattern);
    if (!expression) return;
    std::string replacementTemplate = "$1" + platform::RegularExpression::escapedTemplate(*replacement) + "$2";
    platform::Error error;
    std::string replaced = expression->replacingMatches(text, replacementTemplate, &error);
    text = std::move(replaced);  // on a time-out the text comes back unchanged
}

void dva_removeAtQuotedKeywords(std::string& text) { dva_replaceAtQuotedKeywordPatternWithString(text, kAnyKeywordPattern, ""); }

void dva_unescapeAts(std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        if (text[i] == '@' && i + 1 < text.size() && text[i + 1] == '@') ++i;
    }
    text = std::move(out);
}

void dva_substituteAtQuotedKeywordsWithExpansionDictionary(std::string& text, const platform::Dictionary& expansions) {
    for (const auto& [keyword, value] : expansions) {
        dva_replaceAtQuotedKeywordPatternWithString(text, keyword, dva_escapeAts(value.description()));
    }
    dva_removeAtQuotedKeywords(text);
    dva_unescapeAts(text);
}

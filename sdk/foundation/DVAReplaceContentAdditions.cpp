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
    if (isPlainKeyword(*keywordPattern) && text.find(*keywordPattern) == std::string::npos) return;
    auto expression = placeholderExpression(*keywordPattern);
    if (!expression) return;
    std::string replacementTemplate = "$1" + platform::RegularExpression::escapedTemplate(*replacement) + "$2";
    platform::Error error;
    std::string replaced = expression->replacingMatches(text, replacementTemplate, &error);
    text = std::move(replaced);  // on a time-out the text comes back unchanged
}

void dva_removeAtQuotedKeywords(std::string& text) { dva_replaceAtQuotedKeywordPatternWithString(text, "[^@]+", ""); }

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

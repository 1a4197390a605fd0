#include "sdk/foundation/DVAReplaceContentAdditions.h"

#include "platform/foundation/RegularExpression.h"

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
    // An opening "@" after any number of "@@" pairs not themselves after an
    // "@" (group 1), the keyword (not ending in "@"), any number of "@@"
    // pairs (group 2) and the closing "@".
    std::string pattern = "(?<!@)((?:@@)*)@";
    pattern += *keywordPattern;
    pattern += "(?<!@)((?:@@)*)@";
    auto expression = platform::RegularExpression::create(pattern);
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

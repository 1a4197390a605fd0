#pragma once
// Keyword templates: placeholders are names between two "@" ("@name@"); a
// literal "@" is written "@@". Expansion replaces the known names, removes
// the unknown ones and then turns every "@@" into "@".
#include "platform/foundation/Value.h"

#include <optional>
#include <string>
#include <string_view>

// A copy with every "@" doubled.
std::string dva_escapeAts(std::string_view text);
// Expands the template in place: each entry's value (its description, with
// its "@" escaped) replaces the entry's placeholders, in the dictionary's
// order; then every remaining placeholder is removed and "@@" unescaped.
void dva_substituteAtQuotedKeywordsWithExpansionDictionary(std::string& text, const platform::Dictionary& expansions);
// Replaces every placeholder whose name matches the keyword pattern (regular
// expression text) by the replacement, taken literally; escaped "@@" pairs
// next to the placeholder are kept. Nothing happens when either is missing
// or the pattern does not compile.
void dva_replaceAtQuotedKeywordPatternWithString(std::string& text, std::optional<std::string_view> keywordPattern,
                                                 std::optional<std::string_view> replacement);
// Removes every remaining placeholder.
void dva_removeAtQuotedKeywords(std::string& text);
// Turns every "@@" into "@", left to right without overlap.
void dva_unescapeAts(std::string& text);

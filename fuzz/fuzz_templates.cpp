// Feeds arbitrary templates, keywords and values to the template expander.
// The input is split at the first two NUL bytes: template, keyword, value.
#include "sdk/foundation/DVAReplaceContentAdditions.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t first = input.find('\0');
    std::string templateText = input.substr(0, first);
    std::string keyword = first == std::string::npos ? "x" : input.substr(first + 1);
    std::string value = "v@$1\\";
    if (std::size_t second = keyword.find('\0'); second != std::string::npos) {
        value = keyword.substr(second + 1);
        keyword.resize(second);
    }

    std::string expanded = templateText;
    dva_substituteAtQuotedKeywordsWithExpansionDictionary(expanded, {{"zw_qdata", value}, {"x", 7}});
    std::string patterned = templateText;
    dva_replaceAtQuotedKeywordPatternWithString(patterned, keyword, value);  // the keyword is a pattern
    dva_removeAtQuotedKeywords(patterned);
    dva_unescapeAts(patterned);
    (void)dva_escapeAts(templateText);
    return 0;
}

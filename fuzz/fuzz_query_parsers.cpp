// Feeds arbitrary text to the two query parsers, parameter appending and the
// canonical form, both as a whole URL and as the query of a fixed one.
#include "sdk/foundation/DVAURLUtilities.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void exercise(const platform::URLPtr& url, const std::string& text) {
    if (!url) return;
    (void)dva_dictionaryFromQueryParametersAndConvertKeysToLowercase(url, false);
    auto lowered = dva_dictionaryFromQueryParametersAndConvertKeysToLowercase(url, true);
    (void)dva_parameterValuesForKey(url, text.substr(0, text.find('=')));
    (void)dva_parameterValueForKey(url, "a");
    (void)dva_URLByAppendingQueryParameters(url, {{"k", text}, {"e", ""}});
    if (!lowered.empty()) (void)dva_URLByAppendingQueryParameters(url, lowered);
    (void)dva_canonicalURL(url);
    (void)dva_impressionTicket(url);
    (void)dva_absoluteStringWithoutFragmentComponent(url);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    exercise(platform::URL::create(text), text);
    exercise(platform::URL::create("http://example.com/a/b/c?" + text), text);
    exercise(platform::URL::create("mailto:someone@example.com?" + text), text);
    (void)dva_stringByEscapingAsURLParameter(text);
    (void)DVAURLsFromWhitespaceSeparatedString(text);
    return 0;
}

/*
 * Turns the settings of a search ad page into its URL. Each setter writes its value twice, into
 * the typed settings that the getters read and into the key table. The page sees settings from the
 * table alone, so a typed setting changed without its setter would never reach the URL. To build
 * the URL, the table's entries are escaped into pairs, signal entries and fixed pairs are laid
 * over them, and the sorted result is put behind the page's path. Setters may run in any order;
 * the last write to a key wins.
 */
#include "sdk/ad/DVADynamicHeightSearchRequest.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"
#include "sdk/foundation/DVAURLUtilities.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace {

bool isTableValue(const platform::Value& value) { return value.isString() || value.isNumber(); }

// A single-precision value as the number whose shortest text is the float's
// own shortest text (12.5 → "12.5", 0.1f → "0.1").
platform::Value floatNumber(float value) {
    // The shortest text of a float, sign and exponent included, fits well within 32 characters.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = value;
    // Reading the text back as a double drops the digits that plain widening would expose: 0.1f
    // widens to about 0.10000000149, while its text "0.1" parses to the double that prints as 0.1.
    // The widened value stays as the fallback if the conversion fails.
    if (ec == std::errc()) std::from_chars(buffer, end, widened);
    return platform::Value(widened);
}

} // namespace

// Does nothing when called; a reference to it from elsewhere makes the linker keep this object
// file when it sits in a static library.
void DVADynamicHeightSearchRequestLinkAnchor() {}

DVARequestPtr DVADynamicHeightSearchRequest::copy() const {
    // Both stores are copied, because the table can hold raw entries, such as a custom domain,
    // that have no typed field to be rebuilt from.
    auto copy = request();
    copy->s_ = s_;
    copy->table_ = table_;
    return copy;
}

// ---- The table ----

void DVADynamicHeightSearchRequest::parameterHelperSetValueForKey(const platform::Value& value, const std::string& key) {
    // A value of another kind is dropped silently, and an entry already stored under the key stays
    // as it was.
    if (isTableValue(value)) table_.set(key, value);
}

// Touches the table only, so a raw write under "query" changes the URL while query() still returns
// the typed value. A later setQuery replaces the raw entry.
void DVADynamicHeightSearchRequest::setAdvancedOptionValueForKey(const platform::Value& value, const std::string& key) {
    parameterHelperSetValueForKey(value, key);
}

// The test below asks whether the optional holds a value, so an empty string counts as set and
// keeps its entry.
void DVADynamicHeightSearchRequest::setText(Text& field, Text value, const char* key) {
    field = std::move(value);
    // Clearing a setting removes it from the page's fragment.
    if (!field) table_.remove(key);
    else parameterHelperSetValueForKey(platform::Value(*field), key);
}

// Setting the default is not the same as leaving a setting alone: setTitleFontSize(0) puts
// "fontSizeTitle" into the table, while an untouched size has no entry and is not sent.
void DVADynamicHeightSearchRequest::setFloat(float& field, float value, const char* key) {
    field = value;
    parameterHelperSetValueForKey(floatNumber(value), key);
}

void DVADynamicHeightSearchRequest::setInteger(std::int32_t& field, std::int32_t value, const char* key) {
    field = value;
    parameterHelperSetValueForKey(platform::Value(value), key);
}

void DVADynamicHeightSearchRequest::setFlag(bool& field, bool value, const char* key) {
    field = value;
    parameterHelperSetValueForKey(platform::Value(value), key);
}

// Written out by hand because this key carries the words "on" and "off", where setFlag would store
// the boolean itself.
void DVADynamicHeightSearchRequest::setAdTestEnabled(bool v) {
    s_.adTestEnabled = v;
    parameterHelperSetValueForKey(platform::Value(v ? "on" : "off"), "adTest");
}

// Each macro use below defines one setter and ties three names together: the setter declared in
// the header, the field in s_ and the table key. The key may differ from the setter's name, as
// "hl" does for HostLanguage.
#define DVA_TEXT_SETTING(Name, field, key) \
    void DVADynamicHeightSearchRequest::set##Name(Text v) { setText(s_.field, std::move(v), key); }
#define DVA_FLOAT_SETTING(Name, field, key) \
    void DVADynamicHeightSearchRequest::set##Name(float v) { setFloat(s_.field, v, key); }
#define DVA_INTEGER_SETTING(Name, field, key) \
    void DVADynamicHeightSearchRequest::set##Name(std::int32_t v) { setInteger(s_.field, v, key); }
#define DVA_FLAG_SETTING(Name, field, key) \
    void DVADynamicHeightSearchRequest::set##Name(bool v) { setFlag(s_.field, v, key); }

DVA_TEXT_SETTING(Query, query, "query")
DVA_INTEGER_SETTING(AdPage, adPage, "adPage")
DVA_TEXT_SETTING(Channel, channel, "channel")
DVA_TEXT_SETTING(HostLanguage, hostLanguage, "hl")
DVA_TEXT_SETTING(LocationExtensionTextColor, locationExtensionTextColor, "colorLocation")
DVA_FLOAT_SETTING(LocationExtensionFontSize, locationExtensionFontSize, "fontSizeLocation")
DVA_FLAG_SETTING(ClickToCallExtensionEnabled, clickToCallExtensionEnabled, "clickToCall")
DVA_FLAG_SETTING(LocationExtensionEnabled, locationExtensionEnabled, "location")
DVA_FLAG_SETTING(UpVotesExtensionEnabled, upVotesExtensionEnabled, "upVotes")
DVA_FLAG_SETTING(SellerRatingsExtensionEnabled, sellerRatingsExtensionEnabled, "sellerRatings")
DVA_FLAG_SETTING(SiteLinksExtensionEnabled, siteLinksExtensionEnabled, "siteLinks")
DVA_TEXT_SETTING(CSSWidth, CSSWidth, "width")
DVA_INTEGER_SETTING(NumberOfAds, numberOfAds, "number")
DVA_TEXT_SETTING(FontFamily, fontFamily, "fontFamily")
DVA_TEXT_SETTING(AttributionFontFamily, attributionFontFamily, "fontFamilyAttribution")
DVA_FLOAT_SETTING(AnnotationFontSize, annotationFontSize, "fontSizeAnnotation")
DVA_FLOAT_SETTING(AttributionFontSize, attributionFontSize, "fontSizeAttribution")
DVA_FLOAT_SETTING(DescriptionFontSize, descriptionFontSize, "fontSizeDescription")
DVA_FLOAT_SETTING(DomainLinkFontSize, domainLinkFontSize, "fontSizeDomainLink")
DVA_FLOAT_SETTING(TitleFontSize, titleFontSize, "fontSizeTitle")
DVA_TEXT_SETTING(AdBorderColor, adBorderColor, "colorAdBorder")
DVA_TEXT_SETTING(AdSeparatorColor, adSeparatorColor, "colorAdSeparator")
DVA_TEXT_SETTING(AnnotationTextColor, annotationTextColor, "colorAnnotation")
DVA_TEXT_SETTING(AttributionTextColor, attributionTextColor, "colorAttribution")
DVA_TEXT_SETTING(BackgroundColor, backgroundColor, "colorBackground")
DVA_TEXT_SETTING(BorderColor, borderColor, "colorBorder")
DVA_TEXT_SETTING(DomainLinkColor, domainLinkColor, "colorDomainLink")
DVA_TEXT_SETTING(TextColor, textColor, "colorText")
DVA_TEXT_SETTING(TitleLinkColor, titleLinkColor, "colorTitleLink")
DVA_TEXT_SETTING(AdBorderCSSSelections, adBorderCSSSelections, "adBorderSelections")
DVA_FLOAT_SETTING(AdjustableLineHeight, adjustableLineHeight, "adjustableLineHeight")
DVA_FLOAT_SETTING(AttributionBottomSpacing, attributionBottomSpacing, "attributionSpacingBelow")
DVA_TEXT_SETTING(BorderCSSSelections, borderCSSSelections, "borderSelections")
DVA_FLAG_SETTING(TitleUnderlineHidden, titleUnderlineHidden, "noTitleUnderline")
DVA_FLAG_SETTING(BoldTitleEnabled, boldTitleEnabled, "titleBold")
DVA_FLOAT_SETTING(VerticalSpacing, verticalSpacing, "verticalSpacing")
DVA_FLAG_SETTING(DetailedAttributionExtensionEnabled, detailedAttributionExtensionEnabled, "detailedAttribution")
DVA_FLAG_SETTING(LongerHeadlinesExtensionEnabled, longerHeadlinesExtensionEnabled, "longerHeadlines")

#undef DVA_TEXT_SETTING
#undef DVA_FLOAT_SETTING
#undef DVA_INTEGER_SETTING
#undef DVA_FLAG_SETTING

// ---- The page ----

std::string DVADynamicHeightSearchRequest::dynamicHeightAdURLFragmentsWithAdUnitID(const std::string& adUnitID) const {
    platform::Dictionary pairs;
    for (const auto& [key, value] : table_) {
        // The custom domain chooses the host in the URL builder below, so it is kept out of the
        // fragment.
        if (key == kDVADynamicHeightSearchCustomDomainKey || !isTableValue(value)) continue;
        // Escaping keeps an '&' or '=' inside a setting from being read as a separator. Numbers go
        // in as they are and become text when the pairs are joined.
        pairs.set(dva_stringByEscapingAsURLParameter(key),
                  value.isString() ? platform::Value(dva_stringByEscapingAsURLParameter(*value.asString())) : value);
    }
    // Signal entries are added without escaping here and replace a setting that has the same key.
    if (auto signal = DVARequestSignalDictionary())
        for (const auto& [key, value] : *signal) pairs.set(key, value);
    // Set last, so neither a raw setting nor a signal entry can replace these three pairs.
    pairs.set("pubId", dva_stringByEscapingAsURLParameter(adUnitID));
    pairs.set("SDKVersion", DVARequest::sdkVersion());
    pairs.set("OSType", "iOS");

    // Sorting makes the text independent of the order in which settings were made. Capitals sort
    // before small letters: with adPage 2, query "shoes" and no signal entries, the keys come out
    // as OSType, SDKVersion, adPage, pubId, query.
    std::vector<std::string> keys = pairs.keys();
    std::sort(keys.begin(), keys.end());
    std::string fragment;
    for (const std::string& key : keys) {
        if (!fragment.empty()) fragment += '&';
        fragment += key + "=" + pairs.get(key).description();
    }
    return fragment;
}

std::string DVADynamicHeightSearchRequest::defaultSearchAdHost() {
    // A port in the configured base URL is kept, so host "h" with port 8443 gives "h:8443". A base
    // that is no URL, or has no host, falls through to the constant.
    if (auto base = platform::URL::create(platform::deploymentSettings().adsBaseURL))
        if (auto host = base->host(); host && !host->empty())
            return base->port() ? *host + ":" + std::to_string(*base->port()) : *host;
    return kDVADynamicHeightSearchDefaultHost;
}

platform::URLPtr DVADynamicHeightSearchRequest::CSADynamicHeightSearchRequestURLWithAdUnitID(
    const std::string& adUnitID) const {
    std::string host = defaultSearchAdHost();
    // An entry that is missing, empty or not a string leaves the default host in place. Scheme and
    // path are the same for either host.
    if (const std::string* custom = table_.get(kDVADynamicHeightSearchCustomDomainKey).asString(); custom && !custom->empty())
        host = *custom;
    return platform::URL::create(platform::format("%@://%@/%@#%@", {"https", host, kDVADynamicHeightSearchPagePath,
                                                                    dynamicHeightAdURLFragmentsWithAdUnitID(adUnitID)}));
}

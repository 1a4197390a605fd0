#pragma once
// DVADynamicHeightSearchRequest: the request of the dynamic-height search
// banner. It does not go through the slot: it builds the URL of a search ad
// page whose fragment carries every setting as sorted, escaped key=value
// pairs. Its settings live in a parameter table (key → string or number)
// that every property setter keeps in step; publishers may add raw settings
// with setAdvancedOptionValueForKey. Setting a string property to nil removes
// its entry. "customDomain" in the table replaces the page's host and is
// never sent. Main thread.
#include "platform/foundation/URL.h"
#include "sdk/ad/DVARequest.h"

#include <cstdint>

inline constexpr const char* kDVADynamicHeightSearchDefaultHost = "www.dovade.com";
inline constexpr const char* kDVADynamicHeightSearchPagePath = "zfs/ads/i/webview.html";
inline constexpr const char* kDVADynamicHeightSearchCustomDomainKey = "customDomain";

class DVADynamicHeightSearchRequest : public DVARequest {
public:
    static std::shared_ptr<DVADynamicHeightSearchRequest> request() {
        return std::shared_ptr<DVADynamicHeightSearchRequest>(new DVADynamicHeightSearchRequest());
    }
    static DVARequestPtr createWithParameters(const platform::Dictionary& parameters) {
        return DVARequest::createWithParameters(parameters, "DVADynamicHeightSearchRequest");
    }

    std::string className() const override { return "DVADynamicHeightSearchRequest"; }
    // A new request of this class with equal settings and table; the
    // inherited targeting and extras keep their defaults.
    DVARequestPtr copy() const override;

    // The fragment text of the page URL.
    std::string dynamicHeightAdURLFragmentsWithAdUnitID(const std::string& adUnitID) const;
    // "https://<host>/zfs/ads/i/webview.html#<fragment>"; nullptr when that is no URL.
    platform::URLPtr CSADynamicHeightSearchRequestURLWithAdUnitID(const std::string& adUnitID) const;
    // Writes any setting by the table's rule.
    void setAdvancedOptionValueForKey(const platform::Value& value, const std::string& key);
    // The rule: only strings and numbers enter the table.
    void parameterHelperSetValueForKey(const platform::Value& value, const std::string& key);
    const platform::Dictionary& parameterTable() const { return table_; }
    // The host of the page when no custom domain is set: the ad servers' host
    // from the deployment settings, else kDVADynamicHeightSearchDefaultHost.
    static std::string defaultSearchAdHost();

    // ---- Settings ----
    using Text = std::optional<std::string>;
    const Text& query() const { return s_.query; }
    void setQuery(Text v);
    std::int32_t adPage() const { return s_.adPage; }
    void setAdPage(std::int32_t v);
    bool adTestEnabled() const { return s_.adTestEnabled; }
    void setAdTestEnabled(bool v);
    const Text& channel() const { return s_.channel; }
    void setChannel(Text v);
    const Text& hostLanguage() const { return s_.hostLanguage; }
    void setHostLanguage(Text v);
    const Text& locationExtensionTextColor() const { return s_.locationExtensionTextColor; }
    void setLocationExtensionTextColor(Text v);
    float locationExtensionFontSize() const { return s_.locationExtensionFontSize; }
    void setLocationExtensionFontSize(float v);
    bool clickToCallExtensionEnabled() const { return s_.clickToCallExtensionEnabled; }
    void setClickToCallExtensionEnabled(bool v);
    bool locationExtensionEnabled() const { return s_.locationExtensionEnabled; }
    void setLocationExtensionEnabled(bool v);
    bool upVotesExtensionEnabled() const { return s_.upVotesExtensionEnabled; }
    void setUpVotesExtensionEnabled(bool v);
    bool sellerRatingsExtensionEnabled() const { return s_.sellerRatingsExtensionEnabled; }
    void setSellerRatingsExtensionEnabled(bool v);
    bool siteLinksExtensionEnabled() const { return s_.siteLinksExtensionEnabled; }
    void setSiteLinksExtensionEnabled(bool v);
    const Text& CSSWidth() const { return s_.CSSWidth; }
    void setCSSWidth(Text v);
    std::int32_t numberOfAds() const { return s_.numberOfAds; }
    void setNumberOfAds(std::int32_t v);
    const Text& fontFamily() const { return s_.fontFamily; }
    void setFontFamily(Text v);
    const Text& attributionFontFamily() const { return s_.attributionFontFamily; }
    void setAttributionFontFamily(Text v);
    float annotationFontSize() const { return s_.annotationFontSize; }
    void setAnnotationFontSize(float v);
    float attributionFontSize() const { return s_.attributionFontSize; }
    void setAttributionFontSize(float v);
    float descriptionFontSize() const { return s_.descriptionFontSize; }
    void setDescriptionFontSize(float v);
    float domainLinkFontSize() const { return s_.domainLinkFontSize; }
    void setDomainLinkFontSize(float v);
    float titleFontSize() const { return s_.titleFontSize; }
    void setTitleFontSize(float v);
    const Text& adBorderColor() const { return s_.adBorderColor; }
    void setAdBorderColor(Text v);
    const Text& adSeparatorColor() const { return s_.adSeparatorColor; }
    void setAdSeparatorColor(Text v);
    const Text& annotationTextColor() const { return s_.annotationTextColor; }
    void setAnnotationTextColor(Text v);
    const Text& attributionTextColor() const { return s_.attributionTextColor; }
    void setAttributionTextColor(Text v);
    const Text& backgroundColor() const { return s_.backgroundColor; }
    void setBackgroundColor(Text v);
    const Text& borderColor() const { return s_.borderColor; }
    void setBorderColor(Text v);
    const Text& domainLinkColor() const { return s_.domainLinkColor; }
    void setDomainLinkColor(Text v);
    const Text& textColor() const { return s_.textColor; }
    void setTextColor(Text v);
    const Text& titleLinkColor() const { return s_.titleLinkColor; }
    void setTitleLinkColor(Text v);
    const Text& adBorderCSSSelections() const { return s_.adBorderCSSSelections; }
    void setAdBorderCSSSelections(Text v);
    float adjustableLineHeight() const { return s_.adjustableLineHeight; }
    void setAdjustableLineHeight(float v);
    float attributionBottomSpacing() const { return s_.attributionBottomSpacing; }
    void setAttributionBottomSpacing(float v);
    const Text& borderCSSSelections() const { return s_.borderCSSSelections; }
    void setBorderCSSSelections(Text v);
    bool titleUnderlineHidden() const { return s_.titleUnderlineHidden; }
    void setTitleUnderlineHidden(bool v);
    bool boldTitleEnabled() const { return s_.boldTitleEnabled; }
    void setBoldTitleEnabled(bool v);
    float verticalSpacing() const { return s_.verticalSpacing; }
    void setVerticalSpacing(float v);
    bool detailedAttributionExtensionEnabled() const { return s_.detailedAttributionExtensionEnabled; }
    void setDetailedAttributionExtensionEnabled(bool v);
    bool longerHeadlinesExtensionEnabled() const { return s_.longerHeadlinesExtensionEnabled; }
    void setLongerHeadlinesExtensionEnabled(bool v);

protected:
    DVARequestPtr makeInstance() const override { return request(); }

private:
    DVADynamicHeightSearchRequest() = default;

    void setText(Text& field, Text value, const char* key);
    void setFloat(float& field, float value, const char* key);
    void setInteger(std::int32_t& field, std::int32_t value, const char* key);
    void setFlag(bool& field, bool value, const char* key);

    struct Settings {
        Text query;
        std::int32_t adPage = 0;
        bool adTestEnabled = false;
        Text channel, hostLanguage, locationExtensionTextColor;
        float locationExtensionFontSize = 0;
        bool clickToCallExtensionEnabled = false, locationExtensionEnabled = false, upVotesExtensionEnabled = false,
             sellerRatingsExtensionEnabled = false, siteLinksExtensionEnabled = false;
        Text CSSWidth;
        std::int32_t numberOfAds = 0;
        Text fontFamily, attributionFontFamily;
        float annotationFontSize = 0, attributionFontSize = 0, descriptionFontSize = 0, domainLinkFontSize = 0,
              titleFontSize = 0;
        Text adBorderColor, adSeparatorColor, annotationTextColor, attributionTextColor, backgroundColor, borderColor,
            domainLinkColor, textColor, titleLinkColor, adBorderCSSSelections;
        float adjustableLineHeight = 0, attributionBottomSpacing = 0;
        Text borderCSSSelections;
        bool titleUnderlineHidden = false, boldTitleEnabled = false;
        float verticalSpacing = 0;
        bool detailedAttributionExtensionEnabled = false, longerHeadlinesExtensionEnabled = false;
    };
    Settings s_;
    platform::Dictionary table_;
};

void DVADynamicHeightSearchRequestLinkAnchor();

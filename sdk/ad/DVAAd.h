/*
 * Declares the ad object, its banner and interstitial variants, and the constants they share.
 * Constructors are not public: a static factory builds the object and then fills it through the
 * virtual initWithDictionary, so a variant can read keys of its own. After that the ad is mostly a
 * mutable record that others read and change through accessors. It shares ownership of its helper
 * objects but holds the MRAID handler and the mediation delegate weakly. Tracking URLs are kept in
 * sets ordered by their text, apart from the plain fields, because the ping methods consume some
 * of them.
 */
#pragma once
// DVAAd: one ad as the SDK received it: where it came from (ad URL, the
// request that fetched it, redirects, merged response headers), what to
// render (HTML or JSON text, base URL, size, fluid flag, response type), how
// it behaves (refresh interval, orientations, scrolling, impression
// definition, active view, swipe and auto-click settings, safe browsing) and
// the URLs it pings on click and impression. Built from the SDK core page's
// answer, filled by the ad fetcher, read by renderers, formats and
// mediation; used on the main thread.
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"
#include "sdk/foundation/DVAAdStatisticsProviding.h"
#include "sdk/values/DVAAdResponseType.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Forward declarations are enough because the class holds these types only through shared or weak
// pointers. Code that calls their members must include their headers.
class DVAAdMediationDelegate;
class DVAAdReward;
class DVAAutoClickProtection;
class DVAMRAIDEventHandling;
class DVASafeBrowsingReporter;
class DVAStatisticDictionary;
class DVASwipeToViewControllerConfigurations;
class DVAURLConnectionRedirect;

// The ad stores and returns its definition as a plain 64-bit integer, so a value outside these two
// can be set; compare with the enumerators rather than assume one of them.
enum DVAImpressionDefinition : std::int64_t {
    DVAImpressionDefinitionAdLoaded = 0,
    DVAImpressionDefinitionVisible = 1,
};

// Both keys are looked up in the standard user defaults when the debug signal is sent. Without the
// first nothing is sent; without the second only the device parameter is left out.
inline constexpr const char* kDVADebugSignalDataURLKey = "/dovade/ads/debug_signal_data_url";
inline constexpr const char* kDVADebugDeviceIdentifierKey = "/dovade/ads/debug_device_identifier";

// "any" 30, "portrait" 6, "landscape" 24 (compared exactly), else nullopt.
std::optional<unsigned> DVAAdOrientationMaskFromString(std::string_view text);

// Holds state that its methods change without any locking, so calls must not overlap across
// threads.
class DVAAd : public platform::Object, public DVAAdStatisticsProviding {
public:
    // Reads no dictionary, so the ad has only the defaults below and its statistics; the
    // auto-click protection stays null until it is set. The variants inherit this method
    // unchanged, so calling it through them still gives a plain DVAAd.
    static std::shared_ptr<DVAAd> create();
    // Gives a plain DVAAd. The variants hide it with factories of the same name that return their
    // own type.
    static std::shared_ptr<DVAAd> createWithDictionary(const platform::Dictionary& dictionary);
    std::string className() const override { return "DVAAd"; }

    // Adds the URLs to the matching set (each URL once).
    void addClickURLsFromArray(const std::vector<platform::URLPtr>& urls);
    void addImpressionURLsFromArray(const std::vector<platform::URLPtr>& urls);
    void addManualImpressionURLsFromArray(const std::vector<platform::URLPtr>& urls);
    std::vector<platform::URLPtr> clickURLs() const { return urlList(clickURLs_); }
    std::vector<platform::URLPtr> impressionURLs() const { return urlList(impressionURLs_); }
    std::vector<platform::URLPtr> manualImpressionURLs() const { return urlList(manualImpressionURLs_); }

    // Click URLs are pinged on every click; impression URLs once.
    void pingClickURLs();
    // Each of these two empties its own set, so the matching getter returns an empty list
    // afterwards.
    void pingImpressionURLs();
    void pingManualImpressionURLs();
    // At most once per ad, only in debug mode with a data URL and signal data.
    void pingDebugSignal();
    // True once the signal has been handed to the pinger, which does not tell whether it arrived.
    bool debugSignalSent() const { return debugSignalSent_; }

    // Returns a reference to the field, so a later setStatistics changes what the caller sees;
    // copy the pointer to keep the old object.
    const std::shared_ptr<DVAStatisticDictionary>& statistics() const override { return statistics_; }
    void setStatistics(std::shared_ptr<DVAStatisticDictionary> statistics) { statistics_ = std::move(statistics); }
    const platform::URLPtr& adBaseURL() const { return adBaseURL_; }
    void setAdBaseURL(platform::URLPtr url) { adBaseURL_ = std::move(url); }
    // May hold JSON text instead of HTML, when the dictionary gave "ad_json" and no usable inline
    // HTML. Empty when neither was given.
    const std::optional<std::string>& adHTML() const { return adHTML_; }
    void setAdHTML(std::optional<std::string> html) { adHTML_ = std::move(html); }
    const platform::URLPtr& adURL() const { return adURL_; }
    void setAdURL(platform::URLPtr url) { adURL_ = std::move(url); }
    const std::optional<platform::URLRequest>& originalRequest() const { return originalRequest_; }
    void setOriginalRequest(std::optional<platform::URLRequest> request) { originalRequest_ = std::move(request); }
    const std::vector<std::shared_ptr<DVAURLConnectionRedirect>>& redirects() const { return redirects_; }
    // Gives the ad's own list, so what is appended here shows up in redirects(). The reference
    // must not outlive the ad.
    std::vector<std::shared_ptr<DVAURLConnectionRedirect>>& mutableRedirects() { return redirects_; }
    const std::optional<platform::Dictionary>& responseHeaders() const { return responseHeaders_; }
    void setResponseHeaders(std::optional<platform::Dictionary> headers) { responseHeaders_ = std::move(headers); }
    const std::optional<platform::Dictionary>& activeViewConfigurations() const { return activeViewConfigurations_; }
    void setActiveViewConfigurations(std::optional<platform::Dictionary> configurations) {
        activeViewConfigurations_ = std::move(configurations);
    }
    std::int64_t impressionDefinition() const { return impressionDefinition_; }
    void setImpressionDefinition(std::int64_t definition) { impressionDefinition_ = definition; }
    const std::shared_ptr<DVASwipeToViewControllerConfigurations>& swipeToViewControllerConfigurations() const {
        return swipeToViewControllerConfigurations_;
    }
    void setSwipeToViewControllerConfigurations(std::shared_ptr<DVASwipeToViewControllerConfigurations> value) {
        swipeToViewControllerConfigurations_ = std::move(value);
    }
    DVAAdResponseType responseType() const { return responseType_; }
    void setResponseType(DVAAdResponseType type) { responseType_ = type; }
    bool scrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled) { scrollEnabled_ = enabled; }
    // Null when no handler was set or it has been destroyed. Keep the returned pointer for as long
    // as the handler is used, since the ad does not keep it alive.
    std::shared_ptr<DVAMRAIDEventHandling> MRAIDEventHandler() const { return MRAIDEventHandler_.lock(); }
    void setMRAIDEventHandler(std::weak_ptr<DVAMRAIDEventHandling> handler) { MRAIDEventHandler_ = std::move(handler); }
    // Width and height, each a 32-bit float.
    platform::Size size() const { return size_; }
    void setSize(platform::Size size);
    bool fluid() const { return fluid_; }
    void setFluid(bool fluid) { fluid_ = fluid; }
    double reloadInterval() const { return reloadInterval_; }
    // Also records that an interval was given, which tells an explicit 0 from the default 0. No
    // method clears that flag again.
    void setReloadInterval(double seconds) {
        reloadInterval_ = seconds;
        hasReloadInterval_ = true;
    }
    // Whether the ad was given a refresh interval (by its response or its dictionary).
    bool hasReloadInterval() const { return hasReloadInterval_; }
    unsigned supportedOrientations() const { return supportedOrientations_; }
    // Replaces the whole mask rather than adding to it: setting 6 on a new ad drops the landscape
    // bits of 30.
    void setSupportedOrientations(unsigned mask) { supportedOrientations_ = mask; }
    const std::optional<std::string>& debugDialogString() const { return debugDialogString_; }
    void setDebugDialogString(std::optional<std::string> text) { debugDialogString_ = std::move(text); }
    const std::optional<std::string>& customAdSizeString() const { return customAdSizeString_; }
    void setCustomAdSizeString(std::optional<std::string> text) { customAdSizeString_ = std::move(text); }
    const std::shared_ptr<DVAAutoClickProtection>& autoClickProtection() const { return autoClickProtection_; }
    void setAutoClickProtection(std::shared_ptr<DVAAutoClickProtection> protection) {
        autoClickProtection_ = std::move(protection);
    }
    const std::shared_ptr<DVASafeBrowsingReporter>& safeBrowsingReporter() const { return safeBrowsingReporter_; }
    void setSafeBrowsingReporter(std::shared_ptr<DVASafeBrowsingReporter> reporter) {
        safeBrowsingReporter_ = std::move(reporter);
    }
    float croppedContentThreshold() const { return croppedContentThreshold_; }
    // A threshold that is not a positive finite number is ignored (the ad
    // keeps the one it has).
    void setCroppedContentThreshold(float threshold);
    // This flag and the passback URL have no setters; they come only from the dictionary. The URL
    // stays null while the flag is false.
    bool hasAdNetworkJavaScript() const { return hasAdNetworkJavaScript_; }
    const platform::URLPtr& adNetworkPassbackURL() const { return adNetworkPassbackURL_; }
    const std::optional<std::string>& GWSQueryID() const { return GWSQueryID_; }
    void setGWSQueryID(std::optional<std::string> queryID) { GWSQueryID_ = std::move(queryID); }
    // Null once the delegate is gone, as with the MRAID handler, so check the result before use.
    std::shared_ptr<DVAAdMediationDelegate> mediationDelegate() const { return mediationDelegate_.lock(); }
    void setMediationDelegate(std::weak_ptr<DVAAdMediationDelegate> delegate) { mediationDelegate_ = std::move(delegate); }
    const std::optional<std::string>& debugSignalInformation() const { return debugSignalInformation_; }
    // Without this text pingDebugSignal does nothing, so it has to be set before that call.
    void setDebugSignalInformation(std::optional<std::string> text) { debugSignalInformation_ = std::move(text); }
    const std::optional<std::string>& adUnitID() const { return adUnitID_; }
    void setAdUnitID(std::optional<std::string> adUnitID) { adUnitID_ = std::move(adUnitID); }
    const std::shared_ptr<DVAAdReward>& reward() const { return reward_; }
    void setReward(std::shared_ptr<DVAAdReward> reward) { reward_ = std::move(reward); }

protected:
    // Protected so that the variants can construct their base while other code has to use the
    // factories.
    DVAAd();

    // Reads the SDK core page's (or a mediation or native path's) dictionary.
    virtual void initWithDictionary(const platform::Dictionary& dictionary);
    // Fills the ad after its constructor has finished. A virtual call from DVAAd's constructor
    // would run DVAAd's own version and miss the banner's keys. The factories pass in a newly made
    // object because std::make_shared cannot reach their non-public constructors.
    template <typename T>
    static std::shared_ptr<T> createFromDictionary(std::shared_ptr<T> ad, const platform::Dictionary& dictionary) {
        // The cast to the base is needed for access: the banner's override is protected in its own
        // class, but DVAAd may call the method through its own type. The call is virtual, so the
        // override still runs.
        static_cast<DVAAd&>(*ad).initWithDictionary(dictionary);
        return ad;
    }

private:
    // Orders URLs by text instead of by pointer, so two separate objects with the same absolute
    // string count as one. Both pointers must be non-null, which addURLs ensures.
    struct URLLess {
        bool operator()(const platform::URLPtr& a, const platform::URLPtr& b) const {
            return a->absoluteString() < b->absoluteString();
        }
    };
    using URLSet = std::set<platform::URLPtr, URLLess>;
    // The one way URLs enter the three sets; new code that fills them should go through it to keep
    // null out.
    static void addURLs(URLSet& set, const std::vector<platform::URLPtr>& urls);
    static std::vector<platform::URLPtr> urlList(const URLSet& set) { return {set.begin(), set.end()}; }

    std::shared_ptr<DVAStatisticDictionary> statistics_;
    platform::URLPtr adBaseURL_;
    // Unset and empty differ: step 2 of reading the dictionary fills this only while it is unset.
    std::optional<std::string> adHTML_;
    platform::URLPtr adURL_;
    std::optional<platform::URLRequest> originalRequest_;
    std::vector<std::shared_ptr<DVAURLConnectionRedirect>> redirects_;
    std::optional<platform::Dictionary> responseHeaders_;
    std::optional<platform::Dictionary> activeViewConfigurations_;
    std::int64_t impressionDefinition_ = DVAImpressionDefinitionAdLoaded;
    std::shared_ptr<DVASwipeToViewControllerConfigurations> swipeToViewControllerConfigurations_;
    // Reading a dictionary does not change this, so it stays Invalid until setResponseType is
    // called.
    DVAAdResponseType responseType_ = DVAAdResponseType::Invalid;
    bool scrollEnabled_ = true;
    // Weak, so the ad does not extend the handler's life and cannot form an ownership cycle with
    // it.
    std::weak_ptr<DVAMRAIDEventHandling> MRAIDEventHandler_;
    platform::Size size_;
    bool fluid_ = false;
    double reloadInterval_ = 0;
    bool hasReloadInterval_ = false;
    // Equals the "any" mask, so an ad without a valid orientation text supports portrait and
    // landscape alike.
    unsigned supportedOrientations_ = 30;
    std::optional<std::string> debugDialogString_;
    std::optional<std::string> customAdSizeString_;
    std::shared_ptr<DVAAutoClickProtection> autoClickProtection_;
    std::shared_ptr<DVASafeBrowsingReporter> safeBrowsingReporter_;
    // Large enough that, unless the server sends a threshold, ordinary differences pass: content
    // 320 points wide in a window of 728 differs by 408, well below 10000.
    float croppedContentThreshold_ = 10000.0f;
    bool hasAdNetworkJavaScript_ = false;
    platform::URLPtr adNetworkPassbackURL_;
    std::optional<std::string> GWSQueryID_;
    std::weak_ptr<DVAAdMediationDelegate> mediationDelegate_;
    std::optional<std::string> debugSignalInformation_;
    std::optional<std::string> adUnitID_;
    std::shared_ptr<DVAAdReward> reward_;

    // Kept for the ad's whole life, since each click pings it again; the two sets below are
    // emptied by their pings.
    URLSet clickURLs_;
    URLSet impressionURLs_;
    URLSet manualImpressionURLs_;
    // Goes from false to true once, just before the signal is sent, and is never reset, which
    // gives the limit of one signal per ad.
    bool debugSignalSent_ = false;
};

// Differs from the base in its refresh interval, which it can take from the dictionary; the other
// kinds get one only through setReloadInterval.
class DVABannerAd : public DVAAd {
public:
    static std::shared_ptr<DVABannerAd> createWithDictionary(const platform::Dictionary& dictionary) {
        // Using the concrete type here makes the banner's initWithDictionary run and lets the
        // caller receive a banner pointer without a cast.
        return createFromDictionary(std::shared_ptr<DVABannerAd>(new DVABannerAd()), dictionary);
    }
    std::string className() const override { return "DVABannerAd"; }

protected:
    // Also reads "refresh_rate" when it is a number.
    void initWithDictionary(const platform::Dictionary& dictionary) override;

private:
    DVABannerAd() = default;
};

// Reads no keys beyond the shared ones, so its type and class name are all that set it apart from
// a plain ad.
class DVAInterstitialAd : public DVAAd {
public:
    static std::shared_ptr<DVAInterstitialAd> createWithDictionary(const platform::Dictionary& dictionary) {
        return createFromDictionary(std::shared_ptr<DVAInterstitialAd>(new DVAInterstitialAd()), dictionary);
    }
    std::string className() const override { return "DVAInterstitialAd"; }

private:
    // Private, so createWithDictionary is the only way to make one, and each interstitial has been
    // through the dictionary steps.
    DVAInterstitialAd() = default;
};

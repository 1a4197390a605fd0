#pragma once
// DVAMAdapterCustomEvents: the built-in adapter that serves a network entry
// through one of the app's custom events (DVACustomEvent.h). The entry's
// credentials name the class ("class_name"), a parameter handed to it
// unchanged ("parameter") and the label the app's extras are filed under
// ("label"). The adapter makes the custom event, asks it for a banner, an
// interstitial or a native ad with a DVACustomEventRequest snapshot of the
// connector's targeting, and turns its delegate calls into connector calls.
// Whether clicks and impressions are the network's to count is the native
// custom event's answer (no for every other kind).
//
// A server's class name is looked up only among the classes registered as
// custom events, and the kind asked for is checked before anything is made:
// a name that is not a custom event, or one of the other kind, fails the
// network (error domain "ad_mediation", code 1) without constructing
// anything. The custom event's own errors reach the connector unchanged.
// Native ads are served only to a native-ad connector (the ad loader's).
//
// Threads: main thread, like the connector that drives it.
//
// Ownership: the connector holds the adapter, the adapter holds the connector
// weakly and its custom events strongly; they hold the adapter weakly as
// their delegate. stopBeingDelegate, also run when the adapter goes away,
// clears the delegates of the banner and interstitial custom events; the
// native custom event keeps its own (the native ad it delivered lives on in
// the publisher's hands and may still report through it).
#include "sdk/adapters/DVAMBuiltInAdapter.h"
#include "sdk/mediation/DVACustomEvent.h"
#include "sdk/mediation/DVAMAdNetworkConfig.h"

#include <memory>
#include <string>
#include <vector>

inline constexpr const char* kDVACustomEventErrorDomain = "ad_mediation";
inline constexpr const char* kDVACustomEventParameterKey = "parameter";
// The server-parameter key of custom events, as the SDK publishes it ("parameter").
extern const char* const DVACustomEventServerParameterKey;

class DVAMAdapterCustomEvents : public DVAMBuiltInAdapter,
                                public DVACustomEventBannerDelegate,
                                public DVACustomEventInterstitialDelegate,
                                public DVACustomEventNativeAdDelegate {
public:
    static std::shared_ptr<DVAMAdapterCustomEvents> create();
    ~DVAMAdapterCustomEvents() override;
    std::string className() const override { return kDVAMAdapterCustomEventsClassName; }

    // ---- DVAMAdNetworkAdapter (the connector and the version are DVAMBuiltInAdapter's).
    void getBannerWithSize(DVAAdSize adSize) override;
    void getInterstitial() override;
    // Always answered (true): failures go to the connector.
    bool getNativeAdWithAdTypesOptions(const std::vector<std::string>& adTypes,
                                       const std::vector<DVAAdLoaderOptionsPtr>& options) override;
    void stopBeingDelegate() override;
    void presentInterstitialFromRootViewController(const platform::ViewControllerPtr& rootViewController) override;
    std::optional<std::string> networkExtrasClass() const override;
    // The native custom event's answers; false without one.
    std::optional<bool> handlesUserClicks() const override;
    std::optional<bool> handlesUserImpressions() const override;

    const std::shared_ptr<DVACustomEventBanner>& customEventBanner() const { return customEventBanner_; }
    const std::shared_ptr<DVACustomEventInterstitial>& customEventInterstitial() const {
        return customEventInterstitial_;
    }
    const std::shared_ptr<DVACustomEventNativeAd>& customEventNativeAd() const { return customEventNativeAd_; }

    // The failure of the adapter itself: "ad_mediation", code 1, the message as
    // its description. The flag does not change the error.
    void callBackToConnectorWithError(const std::string& message, bool isInterstitial);

    // ---- DVACustomEventBannerDelegate.
    void customEventBannerDidReceiveAd(const DVACustomEventBanner*, const platform::ViewPtr& view) override;
    void customEventBannerDidFailAd(const DVACustomEventBanner*, const platform::Error& error) override;
    void customEventBannerWasClicked(const DVACustomEventBanner*) override;
    void customEventBannerWillPresentModal(const DVACustomEventBanner*) override;
    void customEventBannerWillDismissModal(const DVACustomEventBanner*) override;
    void customEventBannerDidDismissModal(const DVACustomEventBanner*) override;
    void customEventBannerWillLeaveApplication(const DVACustomEventBanner*) override;
    void customEventBannerClickDidOccurInAd(const DVACustomEventBanner*, const platform::ViewPtr&) override;
    platform::ViewControllerPtr viewControllerForPresentingModalView() const override;

    // ---- DVACustomEventInterstitialDelegate.
    void customEventInterstitialDidReceiveAd(const DVACustomEventInterstitial*) override;
    void customEventInterstitialDidFailAd(const DVACustomEventInterstitial*, const platform::Error& error) override;
    void customEventInterstitialWasClicked(const DVACustomEventInterstitial*) override;
    void customEventInterstitialWillPresent(const DVACustomEventInterstitial*) override;
    void customEventInterstitialWillDismiss(const DVACustomEventInterstitial*) override;
    void customEventInterstitialDidDismiss(const DVACustomEventInterstitial*) override;
    void customEventInterstitialWillLeaveApplication(const DVACustomEventInterstitial*) override;
    void customEventInterstitialDidReceiveAdObject(const DVACustomEventInterstitial*,
                                                   const platform::ObjectPtr&) override;

    // ---- DVACustomEventNativeAdDelegate.
    void customEventNativeAdDidReceiveMediatedNativeAd(
        const DVACustomEventNativeAd*, const std::shared_ptr<DVAMediatedNativeAdProtocol>& nativeAd) override;
    void customEventNativeAdDidFailToLoadWithError(const DVACustomEventNativeAd*,
                                                   const platform::Error& error) override;

private:
    DVAMAdapterCustomEvents() = default;
    std::shared_ptr<DVAMAdapterCustomEvents> selfAdapter() {
        return std::static_pointer_cast<DVAMAdapterCustomEvents>(shared_from_this());
    }
    enum class Kind { Banner, Interstitial, Native };
    // A new custom event of the credentials' class, which must be registered
    // as a custom event of the kind asked for; nullptr after reporting the
    // failure.
    platform::ObjectPtr customEventWithCredentials(Kind kind);
    // The failure of a class that is a custom event, but not of the kind asked for.
    void failNotOfKind(const std::string& name, Kind kind);
    std::optional<std::string> credential(const char* key) const;

    std::shared_ptr<DVACustomEventBanner> customEventBanner_;
    std::shared_ptr<DVACustomEventInterstitial> customEventInterstitial_;
    std::shared_ptr<DVACustomEventNativeAd> customEventNativeAd_;
};

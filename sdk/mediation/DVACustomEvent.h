#pragma once
// Custom events: an app's own ad-fetching classes that a mediation waterfall
// can use without a full adapter. A network entry names the class in its
// credentials ("class_name"); the built-in DVAMAdapterCustomEvents makes an
// instance of it by name and hears its delegate calls.
//
// An app makes a class a custom event by registering it in the class
// registry with the protocol it implements ("DVACustomEventBanner",
// "DVACustomEventInterstitial"), or, for native ads, with the capability of
// the native request (kDVACustomEventNativeAdRequestCapability; the
// protocol "DVACustomEventNativeAd" is not required); its instances derive
// from platform::Object and from the matching class below. Only such classes
// are ever made from a server's name.
//
// Threads: main thread. A custom event holds its delegate weakly and calls it
// on the main thread; the calls identify the custom event by pointer.
#include "platform/foundation/Error.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "sdk/values/DVAAdLoaderOptions.h"
#include "sdk/values/DVAAdSize.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVACustomEventRequest;
class DVAMediatedNativeAdProtocol;

inline constexpr const char* kDVACustomEventBannerProtocol = "DVACustomEventBanner";
inline constexpr const char* kDVACustomEventInterstitialProtocol = "DVACustomEventInterstitial";
inline constexpr const char* kDVACustomEventNativeAdProtocol = "DVACustomEventNativeAd";
inline constexpr const char* kDVACustomEventNativeAdRequestCapability =
    "requestNativeAdWithParameter:request:adTypes:options:rootViewController:";

class DVACustomEventBanner;
class DVACustomEventInterstitial;
class DVACustomEventNativeAd;

class DVACustomEventBannerDelegate {
public:
    virtual ~DVACustomEventBannerDelegate() = default;
    virtual void customEventBannerDidReceiveAd(const DVACustomEventBanner* customEvent, const platform::ViewPtr& view) = 0;
    virtual void customEventBannerDidFailAd(const DVACustomEventBanner* customEvent, const platform::Error& error) = 0;
    virtual void customEventBannerWasClicked(const DVACustomEventBanner* customEvent) = 0;
    virtual void customEventBannerWillPresentModal(const DVACustomEventBanner* customEvent) = 0;
    virtual void customEventBannerWillDismissModal(const DVACustomEventBanner* customEvent) = 0;
    virtual void customEventBannerDidDismissModal(const DVACustomEventBanner* customEvent) = 0;
    virtual void customEventBannerWillLeaveApplication(const DVACustomEventBanner* customEvent) = 0;
    virtual void customEventBannerClickDidOccurInAd(const DVACustomEventBanner* customEvent,
                                                    const platform::ViewPtr& view) = 0;
    // The controller a banner's full-screen content is presented from.
    virtual platform::ViewControllerPtr viewControllerForPresentingModalView() const = 0;
};

class DVACustomEventBanner {
public:
    virtual ~DVACustomEventBanner() = default;
    // parameter: the credentials' "parameter", unchanged; label: their "label".
    virtual void requestBannerAdParameterLabelRequest(DVAAdSize adSize, const std::optional<std::string>& parameter,
                                                      const std::optional<std::string>& label,
                                                      const std::shared_ptr<DVACustomEventRequest>& request) = 0;
    virtual std::shared_ptr<DVACustomEventBannerDelegate> delegate() const = 0;
    // Held weakly.
    virtual void setDelegate(const std::shared_ptr<DVACustomEventBannerDelegate>& delegate) = 0;
};

class DVACustomEventInterstitialDelegate {
public:
    virtual ~DVACustomEventInterstitialDelegate() = default;
    virtual void customEventInterstitialDidReceiveAd(const DVACustomEventInterstitial* customEvent) = 0;
    virtual void customEventInterstitialDidFailAd(const DVACustomEventInterstitial* customEvent,
                                                  const platform::Error& error) = 0;
    virtual void customEventInterstitialWasClicked(const DVACustomEventInterstitial* customEvent) = 0;
    virtual void customEventInterstitialWillPresent(const DVACustomEventInterstitial* customEvent) = 0;
    virtual void customEventInterstitialWillDismiss(const DVACustomEventInterstitial* customEvent) = 0;
    virtual void customEventInterstitialDidDismiss(const DVACustomEventInterstitial* customEvent) = 0;
    virtual void customEventInterstitialWillLeaveApplication(const DVACustomEventInterstitial* customEvent) = 0;
    // The same as customEventInterstitialDidReceiveAd, with the network's ad object.
    virtual void customEventInterstitialDidReceiveAdObject(const DVACustomEventInterstitial* customEvent,
                                                           const platform::ObjectPtr& ad) = 0;
};

class DVACustomEventInterstitial {
public:
    virtual ~DVACustomEventInterstitial() = default;
    virtual void requestInterstitialAdWithParameterLabelRequest(const std::optional<std::string>& parameter,
                                                                const std::optional<std::string>& label,
                                                                const std::shared_ptr<DVACustomEventRequest>& request) = 0;
    virtual void presentFromRootViewController(const platform::ViewControllerPtr& rootViewController) = 0;
    virtual std::shared_ptr<DVACustomEventInterstitialDelegate> delegate() const = 0;
    // Held weakly.
    virtual void setDelegate(const std::shared_ptr<DVACustomEventInterstitialDelegate>& delegate) = 0;
};

class DVACustomEventNativeAdDelegate {
public:
    virtual ~DVACustomEventNativeAdDelegate() = default;
    // The native ad of the custom event's network: an object of one of the
    // kinds of DVAMediatedNativeAdProtocols.h.
    virtual void customEventNativeAdDidReceiveMediatedNativeAd(
        const DVACustomEventNativeAd* customEvent, const std::shared_ptr<DVAMediatedNativeAdProtocol>& nativeAd) = 0;
    virtual void customEventNativeAdDidFailToLoadWithError(const DVACustomEventNativeAd* customEvent,
                                                           const platform::Error& error) = 0;
};

class DVACustomEventNativeAd {
public:
    virtual ~DVACustomEventNativeAd() = default;
    // parameter: the credentials' "parameter", unchanged; adTypes and options:
    // the ad loader's; rootViewController: the one to present from.
    virtual void requestNativeAdWithParameterRequestAdTypesOptionsRootViewController(
        const std::optional<std::string>& parameter, const std::shared_ptr<DVACustomEventRequest>& request,
        const std::vector<std::string>& adTypes, const std::vector<DVAAdLoaderOptionsPtr>& options,
        const platform::ViewControllerPtr& rootViewController) = 0;
    // Whether the network counts clicks and impressions itself (it reports
    // them through DVAMediatedNativeAdNotificationSource).
    virtual bool handlesUserClicks() const = 0;
    virtual bool handlesUserImpressions() const = 0;
    // Held weakly.
    virtual void setDelegate(const std::shared_ptr<DVACustomEventNativeAdDelegate>& delegate) = 0;
};

#pragma once
// Custom events: an app's own ad-fetching classes that a mediation waterfall
// can use without a full adapter. A network entry names the class in its
// credentials ("class_name"); the built-in DVAMAdapterCustomEvents makes an
// instance of it by name and hears its delegate calls.
//
// An app makes a class a custom event by registering it in the class
// registry with the protocol it implements ("DVACustomEventBanner",
// "DVACustomEventInterstitial"); its instances derive from platform::Object
// and from the matching class below. Only such classes are ever made from a
// server's name.
//
// Threads: main thread. A custom event holds its delegate weakly and calls it
// on the main thread; the calls identify the custom event by pointer.
#include "platform/foundation/Error.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "sdk/formats/DVAAdSize.h"

#include <memory>
#include <optional>
#include <string>

class DVACustomEventRequest;

inline constexpr const char* kDVACustomEventBannerProtocol = "DVACustomEventBanner";
inline constexpr const char* kDVACustomEventInterstitialProtocol = "DVACustomEventInterstitial";

class DVACustomEventBanner;
class DVACustomEventInterstitial;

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

#pragma once
// ZAZInterstitial: the interstitial for ad manager publishers. A
// DVAInterstitial that adds a publisher-set correlator (a load that arrives
// while another is in flight replaces it only when the correlator's id has
// changed since the request in flight started), app events from the ad's
// page, and custom rendering: an ad that allows it goes to the publisher's
// custom-rendered interstitial delegate as a ZAZCustomRenderedAd, and the
// SDK then never presents the interstitial itself.
//
// Threads: main thread, as DVAInterstitial.
#include "sdk/formats/DVAInterstitial.h"
#include "sdk/formats/ZAZCustomRenderedAd.h"

#include <cstdint>
#include <memory>

class DVACorrelator;
class ZAZInterstitial;

inline constexpr const char* kZAZCustomRenderingEnabledPresentMessage =
    "Custom ad rendering is enabled. Please directly present the interstitial from the root view controller.";
inline constexpr const char* kZAZCustomRenderedInterstitialDelegateMessage =
    "Ignoring delegate callback. Delegate does not conform to %@.\nInterstitial: %@\nDelegate: %@";

// Receives the custom-rendered interstitials (required; false: not implemented).
class ZAZCustomRenderedInterstitialDelegate {
public:
    virtual ~ZAZCustomRenderedInterstitialDelegate() = default;
    virtual bool interstitialDidReceiveCustomRenderedAd(const std::shared_ptr<ZAZInterstitial>&,
                                                        const std::shared_ptr<ZAZCustomRenderedAd>&) {
        return false;
    }
};

class ZAZInterstitial : public DVAInterstitial, public ZAZCustomRenderedAdEventHandler {
public:
    static std::shared_ptr<ZAZInterstitial> create() { return createWithAdUnitID(""); }
    static std::shared_ptr<ZAZInterstitial> createWithAdUnitID(const std::string& adUnitID);
    std::string className() const override { return "ZAZInterstitial"; }

    // The slot's correlator; nullptr before there is a slot.
    std::shared_ptr<DVACorrelator> correlator() const;
    // Nothing for nullptr; else makes the slot now when there is none and gives it the correlator.
    void setCorrelator(const std::shared_ptr<DVACorrelator>& correlator);
    std::shared_ptr<DVAAppEventDelegate> appEventDelegate() const { return appEventDelegate_.lock(); }
    void setAppEventDelegate(std::weak_ptr<DVAAppEventDelegate> delegate) { appEventDelegate_ = std::move(delegate); }
    std::shared_ptr<ZAZCustomRenderedInterstitialDelegate> customRenderedInterstitialDelegate() const {
        return customRenderedInterstitialDelegate_.lock();
    }
    void setCustomRenderedInterstitialDelegate(std::weak_ptr<ZAZCustomRenderedInterstitialDelegate> delegate) {
        customRenderedInterstitialDelegate_ = std::move(delegate);
    }
    bool isCustomAdRenderingEnabled() const { return customAdRenderingEnabled_; }
    void setCustomAdRenderingEnabled(bool enabled) { customAdRenderingEnabled_ = enabled; }
    std::uint32_t previousCorrelationID() const { return previousCorrelationID_; }

    // Only logs while custom rendering is on: the publisher shows the ad itself.
    void presentFromRootViewController(const platform::ViewControllerPtr& rootViewController) override;

    // ---- Slot delegate answers added to the interstitial's.
    bool slotDidReceiveAppEventWithInfo(const DVASlotPtr&, const std::string& name,
                                        const std::optional<std::string>& info) override;
    std::optional<bool> slotShouldPreemptInProgressRequest(const DVASlotPtr& slot) override;
    bool slotWillLoadAdWithRequest(const DVASlotPtr& slot, const DVARequestPtr& request) override;
    std::optional<bool> slotNotifyPublisherToRenderCustomRenderingAdError(const DVASlotPtr&,
                                                                         const std::shared_ptr<DVAAd>& ad,
                                                                         platform::Error* error) override;

    // ---- ZAZCustomRenderedAdEventHandler.
    void recordClick() override;
    void recordCustomAdImpression() override;
    void finishedRenderingAdView(const platform::ViewPtr& view) override;
    bool showsCustomRenderingAd(const std::shared_ptr<DVAAd>& ad, bool awaitingRendering) const override;

private:
    explicit ZAZInterstitial(std::string adUnitID) : DVAInterstitial(std::move(adUnitID)) {}
    std::shared_ptr<ZAZInterstitial> selfZAZ() { return std::static_pointer_cast<ZAZInterstitial>(selfInterstitial()); }

    std::uint32_t previousCorrelationID_ = 0;
    bool customAdRenderingEnabled_ = false;
    std::weak_ptr<DVAAppEventDelegate> appEventDelegate_;
    std::weak_ptr<ZAZCustomRenderedInterstitialDelegate> customRenderedInterstitialDelegate_;
};

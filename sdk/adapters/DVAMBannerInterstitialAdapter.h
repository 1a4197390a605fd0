#pragma once
// DVAMBannerInterstitialAdapter: the part of a built-in adapter that serves
// its network through the SDK's own DVABannerView and DVAInterstitial
// (DVAMAdURLAdapter, DVAMAdapterDovadeZiZadAds). It holds the banner and the
// interstitial the adapter made, as their (weak) delegate, and passes their
// delegate calls to the connector with itself as the adapter; it presents the
// interstitial and resizes the banner. Should the banner's opening of a
// screen or leaving of the app count as a click (they do for the SDK's own
// network), the connector hears the click first. stopBeingDelegate, also run
// when the adapter goes away, clears the banner's and the interstitial's
// delegate.
//
// Threads: main thread, like the connector that drives it.
// Ownership: the connector holds the adapter; the adapter holds the connector
// weakly and its banner and interstitial strongly.
#include "sdk/adapters/DVAMBuiltInAdapter.h"
#include "sdk/formats/DVABannerView.h"
#include "sdk/formats/DVAInterstitial.h"

#include <memory>
#include <optional>
#include <string>

class DVAMBannerInterstitialAdapter : public DVAMBuiltInAdapter,
                                      public DVABannerViewDelegate,
                                      public DVAInterstitialDelegate,
                                      public DVAInterstitialAdClickDelegate {
public:
    ~DVAMBannerInterstitialAdapter() override;

    // ---- DVAMAdNetworkAdapter.
    void stopBeingDelegate() override;
    void presentInterstitialFromRootViewController(const platform::ViewControllerPtr& rootViewController) override;
    std::optional<std::string> networkExtrasClass() const override { return std::string("DVAExtras"); }
    // false without a banner.
    bool changeAdSizeTo(DVAAdSize adSize) override;

    const std::shared_ptr<DVABannerView>& bannerView() const { return bannerView_; }
    const std::shared_ptr<DVAInterstitial>& interstitial() const { return interstitial_; }

    // ---- DVABannerViewDelegate.
    bool adViewDidReceiveAd(const std::shared_ptr<DVABannerView>& view) override;
    bool adViewDidFailToReceiveAdWithError(const std::shared_ptr<DVABannerView>&, const platform::Error& error) override;
    bool adViewWillPresentScreen(const std::shared_ptr<DVABannerView>&) override;
    bool adViewWillDismissScreen(const std::shared_ptr<DVABannerView>&) override;
    bool adViewDidDismissScreen(const std::shared_ptr<DVABannerView>&) override;
    bool adViewWillLeaveApplication(const std::shared_ptr<DVABannerView>&) override;

    // ---- DVAInterstitialDelegate and DVAInterstitialAdClickDelegate.
    bool interstitialDidReceiveAd(const std::shared_ptr<DVAInterstitial>&) override;
    bool interstitialDidFailToReceiveAdWithError(const std::shared_ptr<DVAInterstitial>&,
                                                 const platform::Error& error) override;
    bool interstitialWillPresentScreen(const std::shared_ptr<DVAInterstitial>&) override;
    bool interstitialWillDismissScreen(const std::shared_ptr<DVAInterstitial>&) override;
    bool interstitialDidDismissScreen(const std::shared_ptr<DVAInterstitial>&) override;
    bool interstitialWillLeaveApplication(const std::shared_ptr<DVAInterstitial>&) override;
    bool interstitialDidReceiveAdClick(const std::shared_ptr<DVAInterstitial>&) override;

protected:
    // `bannerScreensAreClicks`: the banner's will-present-screen and
    // will-leave-application are each reported as a click first.
    explicit DVAMBannerInterstitialAdapter(bool bannerScreensAreClicks)
        : bannerScreensAreClicks_(bannerScreensAreClicks) {}

    std::shared_ptr<DVABannerView> bannerView_;
    std::shared_ptr<DVAInterstitial> interstitial_;

private:
    void clearDelegates();
    // The connector (while it lives) hears `event` from this adapter; true, for the delegate call.
    bool tellConnector(void (DVAMAdNetworkConnector::*event)(const DVAMAdNetworkAdapter*));

    bool bannerScreensAreClicks_;
};

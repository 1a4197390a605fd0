#pragma once
// DVAMAdapterDovadeZiZadAds: the adapter through which mediation asks the
// SDK's own network for an ad. Like any network's adapter it makes a fresh
// public ad object of the SDK for each request (a DVABannerView or a
// DVAInterstitial for the waterfall, a separate DVARewardBasedVideoAd for
// reward-based video mediation), loads it with a request built from the
// connector's targeting (DVARequest::requestWithMediationAdRequest) and turns
// that object's delegate calls into connector calls, passing itself as the
// adapter. One adapter serves one connector: a waterfall connector or a
// reward-based video connector, whichever initialised it. Registered by name
// in the class registry (DVACategories).
//
// Threads: main thread, like the connector that drives it.
//
// Ownership: the connector holds the adapter; the adapter holds the
// connector weakly and its banner, interstitial and reward-based video ad
// strongly; it is their (weak) delegate. stopBeingDelegate, also run when the
// adapter goes away, silences the banner and the interstitial (the reward-based
// video ad keeps its delegate: an ad on screen still reports its reward).
#include "sdk/adapters/DVAMBannerInterstitialAdapter.h"
#include "sdk/formats/DVARewardBasedVideoAd.h"
#include "sdk/formats/ZAZCustomRenderedAd.h"
#include "sdk/mediation/DVAMRewardBasedVideoAdNetworkAdapter.h"
#include "sdk/native/DVAAdLoader.h"
#include "sdk/native/DVAAdLoaderDelegate.h"

#include <memory>

class DVARequest;

class DVAMAdapterDovadeZiZadAds : public DVAMBannerInterstitialAdapter,
                                  public DVAMRewardBasedVideoAdNetworkAdapter,
                                  public DVARewardBasedVideoAdClickDelegate,
                                  public DVARewardBasedVideoAdDelegate,
                                  public DVAAppEventDelegate,
                                  public DVANativeAppInstallAdLoaderDelegate,
                                  public DVANativeContentAdLoaderDelegate,
                                  public DVANativeCustomTemplateAdLoaderDelegate {
public:
    static std::shared_ptr<DVAMAdapterDovadeZiZadAds> create();
    std::string className() const override { return kDVAOwnNetworkAdapterClassName; }

    // ---- DVAMAdNetworkAdapter (the rest is DVAMBannerInterstitialAdapter's). Stopping, the
    // version and the extras class answer DVAMRewardBasedVideoAdNetworkAdapter too, as the base does.
    void getBannerWithSize(DVAAdSize adSize) override;
    void getInterstitial() override;
    void stopBeingDelegate() override { DVAMBannerInterstitialAdapter::stopBeingDelegate(); }
    std::optional<std::string> adapterVersion() const override { return DVAMBannerInterstitialAdapter::adapterVersion(); }
    std::optional<std::string> networkExtrasClass() const override {
        return DVAMBannerInterstitialAdapter::networkExtrasClass();
    }
    std::optional<bool> handlesUserClicks() const override { return false; }
    std::optional<bool> handlesUserImpressions() const override { return false; }
    // An ad loader of the network's unit for the requested types this adapter
    // takes (app install, content, custom template); a connector that is no
    // native connector, or no type it takes, fails at once (code 11).
    bool getNativeAdWithAdTypesOptions(const std::vector<std::string>& adTypes,
                                       const std::vector<DVAAdLoaderOptionsPtr>& options) override;

    // ---- DVAMRewardBasedVideoAdNetworkAdapter.
    void initWithRewardBasedVideoAdNetworkConnector(
        const std::shared_ptr<DVAMRewardBasedVideoAdNetworkConnector>& connector) override;
    // Nothing to prepare: reports the set-up at once.
    bool setUp() override;
    void requestRewardBasedVideoAd() override;
    void presentRewardBasedVideoAdWithRootViewController(const platform::ViewControllerPtr& viewController) override;

    // A new request from the connector's targeting.
    std::shared_ptr<DVARequest> request() const;
    const std::shared_ptr<DVARewardBasedVideoAd>& rewardBasedVideoAd() const { return rewardBasedVideoAd_; }
    const std::shared_ptr<DVAAdLoader>& adLoader() const { return adLoader_; }

    // ---- DVAAppEventDelegate (the ad manager banner's events), passed on when the connector takes them.
    bool adViewDidReceiveAppEventWithInfo(const std::shared_ptr<DVABannerView>&, const std::string& name,
                                          const std::optional<std::string>& info) override;

    // ---- The ad loader's delegate: every native ad goes to a native connector as it is.
    bool adLoaderDidReceiveNativeAppInstallAd(const std::shared_ptr<DVAAdLoader>& loader,
                                              const std::shared_ptr<DVANativeAppInstallAd>& ad) override;
    bool adLoaderDidReceiveNativeContentAd(const std::shared_ptr<DVAAdLoader>& loader,
                                           const std::shared_ptr<DVANativeContentAd>& ad) override;
    bool adLoaderDidReceiveNativeCustomTemplateAd(const std::shared_ptr<DVAAdLoader>& loader,
                                                  const std::shared_ptr<DVANativeCustomTemplateAd>& ad) override;
    void adLoaderDidReceiveNativeAd(const std::shared_ptr<DVAAdLoader>& loader, const std::shared_ptr<DVANativeAd>& ad);
    bool adLoaderDidFailToReceiveAdWithError(const std::shared_ptr<DVAAdLoader>& loader,
                                             const platform::Error& error) override;
    // The custom template ids the publisher's own loader asked for.
    std::optional<platform::Array> nativeCustomTemplateIDsForAdLoader(const std::shared_ptr<DVAAdLoader>&) override;

    // ---- DVARewardBasedVideoAdDelegate and DVARewardBasedVideoAdClickDelegate.
    void rewardBasedVideoAdDidRewardUserWithReward(const std::shared_ptr<DVARewardBasedVideoAd>&,
                                                   const std::shared_ptr<DVAAdReward>& reward) override;
    bool rewardBasedVideoAdDidFailToLoadWithError(const std::shared_ptr<DVARewardBasedVideoAd>&,
                                                  const platform::Error& error) override;
    bool rewardBasedVideoAdDidReceiveAd(const std::shared_ptr<DVARewardBasedVideoAd>&) override;
    bool rewardBasedVideoAdDidOpen(const std::shared_ptr<DVARewardBasedVideoAd>&) override;
    bool rewardBasedVideoAdDidStartPlaying(const std::shared_ptr<DVARewardBasedVideoAd>&) override;
    bool rewardBasedVideoAdDidClose(const std::shared_ptr<DVARewardBasedVideoAd>&) override;
    bool rewardBasedVideoAdWillLeaveApplication(const std::shared_ptr<DVARewardBasedVideoAd>&) override;
    bool rewardBasedVideoAdDidReceiveAdClick(const std::shared_ptr<DVARewardBasedVideoAd>&) override;

private:
    // The SDK's own banner opens a screen or leaves the app only on a click.
    DVAMAdapterDovadeZiZadAds() : DVAMBannerInterstitialAdapter(true) {}
    std::shared_ptr<DVAMAdapterDovadeZiZadAds> selfAdapter() {
        return std::static_pointer_cast<DVAMAdapterDovadeZiZadAds>(shared_from_this());
    }
    // The size the network's ad (or the response's default) names; zero when neither does.
    platform::Size configuredBannerSize() const;

    std::shared_ptr<DVARewardBasedVideoAd> rewardBasedVideoAd_;
    std::shared_ptr<DVAAdLoader> adLoader_;
    std::weak_ptr<DVAMRewardBasedVideoAdNetworkConnector> rewardBasedVideoAdNetworkConnector_;
};

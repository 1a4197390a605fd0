#pragma once
// DVAMAdNetworkConnectorNativeExpressAd: the connector of a network that
// serves a native express ad view with a native ad. An inner native ad
// connector, which shares this connector's adapter, asks the network for a
// native ad; the native ad's assets become JSON for the network's HTML
// template, which an ad view of this connector renders, its page in a web
// process of its own and under an ad page's budget, as a slot's is. The
// connector keeps that ad view: when its page has loaded, the view goes to
// the manager as the network's ad; when the page fails, goes with its web
// process or is stopped over its budget, the network fails. Main thread.
#include "sdk/native/DVAMAdNetworkConnectorNativeAd.h"
#include "sdk/render/DVAAdView.h"

inline constexpr const char* kDVAMNativeExpressAssetsErrorDomain = "adapter:didReceiveMediatedNativeAd:";
inline constexpr const char* kDVAMNativeExpressAssetsErrorMessage = "Unable to convert native ad assets to JSON.";

class DVAMAdNetworkConnectorNativeExpressAd : public DVAMAdNetworkConnector, public DVAAdViewDelegateProtocol {
public:
    static std::shared_ptr<DVAMAdNetworkConnectorNativeExpressAd> create(
        std::shared_ptr<DVAMConfig> config, std::shared_ptr<DVAMAdNetworkConfig> networkConfig);
    std::string className() const override { return "DVAMAdNetworkConnectorNativeExpressAd"; }

    void setAdLoaderConfiguration(std::shared_ptr<DVAAdLoaderConfiguration> configuration) override;
    void setAdManager(const std::shared_ptr<DVAMAdManager>& manager) override;
    // The adapter is made once and shared with the inner connector.
    void setUpAdapter() override;
    void getAdFromAdapterWithType(const std::shared_ptr<DVAAdType>& adType) override;
    void adapterDidReceiveMediatedNativeAd(const DVAMAdNetworkAdapter* adapter,
                                           const std::shared_ptr<DVAMediatedNativeAdProtocol>& nativeAd) override;
    void adapterDidFailAd(const DVAMAdNetworkAdapter* adapter, const platform::Error& error) override;

    // The template's JSON: {"template_id": the network's template ids, "assets": ...};
    // nullopt when the ad has no asset of its kind.
    std::optional<std::string> assetsFromMediatedNativeAd(const std::shared_ptr<DVAMediatedNativeAdProtocol>& ad) const;
    const std::shared_ptr<DVAAdLoaderConfiguration>& ownAdLoaderConfiguration() const { return adLoaderConfiguration_; }
    const std::shared_ptr<DVAMAdNetworkConnectorNativeAd>& nativeAdConnector() const { return nativeAdConnector_; }
    // The ad view rendering the latest native ad, and that ad's asset JSON.
    const std::shared_ptr<DVAAdView>& adView() const { return adView_; }
    const std::optional<std::string>& assetsJSON() const { return assetsJSON_; }

    // The log names the slot's ad unit for the template's page.
    std::optional<std::string> adUnitIDForAdView(const std::shared_ptr<DVAAdView>& adView) override;
    bool adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) override;
    bool adViewDidFailLoadWithError(const std::shared_ptr<DVAAdView>& adView, const platform::Error& error) override;
    // The rendered page went with its web process: the network has failed,
    // once it had shown its ad as a failed refresh of that ad.
    bool adViewWebContentProcessDidTerminate(const std::shared_ptr<DVAAdView>& adView,
                                             const platform::Error& error) override;

private:
    using DVAMAdNetworkConnector::DVAMAdNetworkConnector;
    void loadNativeExpressHTMLTemplateForMediatedNativeAd(const std::string& assets);

    std::shared_ptr<DVAMAdNetworkConnectorNativeAd> nativeAdConnector_;
    std::shared_ptr<DVAAdType> adType_;
    std::shared_ptr<DVAAdLoaderConfiguration> adLoaderConfiguration_;
    std::shared_ptr<DVAAdView> adView_;
    bool adViewDelivered_ = false;
    std::optional<std::string> assetsJSON_;
};

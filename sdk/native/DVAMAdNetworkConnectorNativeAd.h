#pragma once
// DVAMAdNetworkConnectorNativeAd: the connector of a native network, made by
// the ad loader. It asks the adapter for a native ad of the loader's ad
// types with the loader's options, wraps each native ad the adapter delivers
// in a DVAMediatedNativeAd (the adapter's class name, the response's
// allow-attribution flag, whether the adapter handles clicks and impressions
// itself) and hands it to the manager. Clicks, impressions and screen events
// of a native ad reach the SDK through the mediated ad and its
// notifications, not through this connector. Main thread.
#include "sdk/mediation/DVAMAdNetworkConnector.h"

class DVAMAdNetworkConnectorNativeAd : public DVAMAdNetworkConnector {
public:
    static std::shared_ptr<DVAMAdNetworkConnectorNativeAd> create(std::shared_ptr<DVAMConfig> config,
                                                                  std::shared_ptr<DVAMAdNetworkConfig> networkConfig);
    std::string className() const override { return "DVAMAdNetworkConnectorNativeAd"; }

    // The type is not used: the loader configuration names what to ask for.
    void getAdFromAdapterWithType(const std::shared_ptr<DVAAdType>& adType) override;
    // Taken from any adapter.
    void adapterDidReceiveMediatedNativeAd(const DVAMAdNetworkAdapter* adapter,
                                           const std::shared_ptr<DVAMediatedNativeAdProtocol>& nativeAd) override;
    void adapterDidFailAd(const DVAMAdNetworkAdapter* adapter, const platform::Error& error) override;
    // Native adapters report these through the mediated ad: nothing happens here.
    void adapterDidGetAdClick(const DVAMAdNetworkAdapter*) override {}

protected:
    using DVAMAdNetworkConnector::DVAMAdNetworkConnector;
};

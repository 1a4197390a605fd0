#pragma once
// DVAAdMediationDelegate: what the owner of an ad (a banner view, an
// interstitial) gives the mediation manager: a connector of its kind for
// each network of the waterfall. Reached as the ad's mediation delegate.
// Main thread.
#include <memory>

class DVAMAdNetworkConfig;
class DVAMAdNetworkConnector;
class DVAMConfig;

class DVAAdMediationDelegate {
public:
    virtual ~DVAAdMediationDelegate() = default;
    // nullptr when the owner cannot serve the network (the waterfall then ends with code 8).
    virtual std::shared_ptr<DVAMAdNetworkConnector> mediationConnectorForConfigurationNetworkConfiguration(
        const std::shared_ptr<DVAMConfig>& config, const std::shared_ptr<DVAMAdNetworkConfig>& networkConfig) = 0;
};

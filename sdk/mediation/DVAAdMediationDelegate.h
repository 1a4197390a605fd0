#pragma once
// DVAAdMediationDelegate: what the owner of an ad (a banner view, an
// interstitial, an ad loader) gives the mediation manager: a connector of its
// kind for each network of the waterfall, and, for owners whose networks
// answer with mediated ads (the ad loader), the loader configuration those
// connectors read and the processing that turns a mediated ad into the
// owner's own ad. Reached as the ad's mediation delegate. Main thread.
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <optional>

class DVAAd;
class DVAAdLoaderConfiguration;
class DVAMAdNetworkConfig;
class DVAMAdNetworkConnector;
class DVAMConfig;
class DVAMediatedAd;

// Hears how the processing of a mediated ad ended: no error, or why it failed.
// May be called on any thread. Called on the main thread, it answers whether
// the waterfall took the ad (false: it was cancelled, replaced or moved on
// meanwhile, and the ad must not be shown); elsewhere it answers true.
using DVAMediatedAdCompletionHandler = std::function<bool(const std::optional<platform::Error>&)>;

class DVAAdMediationDelegate {
public:
    virtual ~DVAAdMediationDelegate() = default;
    // nullptr when the owner cannot serve the network (the waterfall then ends with code 8).
    virtual std::shared_ptr<DVAMAdNetworkConnector> mediationConnectorForConfigurationNetworkConfiguration(
        const std::shared_ptr<DVAMConfig>& config, const std::shared_ptr<DVAMAdNetworkConfig>& networkConfig) = 0;

    // Optional: the loader configuration a network's connector reads; nullopt: not implemented.
    virtual std::optional<std::shared_ptr<DVAAdLoaderConfiguration>> adLoaderConfigurationForAdNetworkConfiguration(
        const std::shared_ptr<DVAAd>&, const std::shared_ptr<DVAMAdNetworkConfig>&) {
        return std::nullopt;
    }
    // Optional, answered by respondsToProcessMediatedAd: turns a network's
    // mediated ad into the owner's ad and calls the handler once with the outcome.
    virtual bool respondsToProcessMediatedAd() const { return false; }
    virtual void adProcessMediatedAdWithCompletionHandler(const std::shared_ptr<DVAAd>&,
                                                          const std::shared_ptr<DVAMediatedAd>&,
                                                          DVAMediatedAdCompletionHandler) {}
};

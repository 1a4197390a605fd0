#pragma once
// DVAMRewardBasedVideoAdNetworkAdapter: what the adapter of a video network
// implements to serve reward-based video through mediation. Unlike a
// waterfall adapter it is set up once (often slowly) and then asked for ads
// again and again by the same connector. A class serves as one when it is
// registered with the protocol kDVAMRewardBasedVideoAdNetworkAdapterProtocol
// and its instances derive from both platform::Object and this class.
//
// Threads: main thread; the adapter calls its connector back on the main
// thread. Ownership: the connector holds the adapter; the adapter holds the
// connector weakly.
#include "platform/ui/ViewController.h"

#include <memory>
#include <optional>
#include <string>

class DVAMRewardBasedVideoAdNetworkConnector;

class DVAMRewardBasedVideoAdNetworkAdapter {
public:
    virtual ~DVAMRewardBasedVideoAdNetworkAdapter() = default;

    // The connector the adapter answers, held weakly.
    virtual void initWithRewardBasedVideoAdNetworkConnector(
        const std::shared_ptr<DVAMRewardBasedVideoAdNetworkConnector>& connector) = 0;
    // Starts the set-up; the adapter answers adapterDidSetUpRewardBasedVideoAd
    // or adapterDidFailToSetUpRewardBasedVideoAdWithError. false: not
    // implemented (older adapters set up with a user ID instead).
    virtual bool setUp() { return false; }
    virtual bool setUpWithUserID(const std::optional<std::string>&) { return false; }
    virtual void requestRewardBasedVideoAd() = 0;
    virtual void presentRewardBasedVideoAdWithRootViewController(const platform::ViewControllerPtr& viewController) = 0;
    virtual void stopBeingDelegate() = 0;
    virtual std::optional<std::string> adapterVersion() const { return std::nullopt; }
    // The class name of the network extras the adapter reads from the publisher's request.
    virtual std::optional<std::string> networkExtrasClass() const { return std::nullopt; }
};

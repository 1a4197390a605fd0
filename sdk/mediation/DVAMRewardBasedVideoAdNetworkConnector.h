#pragma once
// DVAMRewardBasedVideoAdNetworkConnector: stands between the reward-based
// video ad and one video network's adapter. Unlike the waterfall's
// connectors it lives as long as the ad object and stays bound to one adapter
// class: the adapter is made and set up once, then asked for ads on every
// turn the mediation gives it (the network configuration, mediation
// configuration and ad are handed over again each time). It passes the
// adapter's events to its delegate, sends the tracking pings and answers the
// adapter's targeting questions from the publisher's request.
//
// Each ad request the delegate makes through the connector carries a token;
// the connector keeps the token of the request its adapter is working on,
// and the delegate clears it when that turn ends, so an answer that comes
// while no request is out (after a time-out, or while a new turn waits for
// set-up) is recognisably stale.
//
// Threads: main thread (the adapter calls back there).
// Ownership: the ad object holds its connectors; a connector holds its
// adapter strongly and its delegate weakly; the adapter holds the connector
// weakly.
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/ui/ViewController.h"
#include "sdk/mediation/DVAMConfig.h"
#include "sdk/mediation/DVAMConnectorTargeting.h"
#include "sdk/mediation/DVAMRewardBasedVideoAdNetworkAdapter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVAAd;
class DVAAdReward;
class DVARequest;
class DVAMRewardBasedVideoAdNetworkConnector;

using DVAMRewardBasedVideoAdNetworkConnectorPtr = std::shared_ptr<DVAMRewardBasedVideoAdNetworkConnector>;

// What the connector tells its owner (the reward-based video ad).
class DVAMRewardBasedVideoAdConnectorDelegate {
public:
    virtual ~DVAMRewardBasedVideoAdConnectorDelegate() = default;
    virtual void connectorDidSetUpRewardBasedVideoAd(const DVAMRewardBasedVideoAdNetworkConnectorPtr& connector) = 0;
    virtual void connectorDidFailToSetUpRewardBasedVideoAdWithError(
        const DVAMRewardBasedVideoAdNetworkConnectorPtr& connector, const platform::Error& error) = 0;
    virtual void connectorDidReceiveRewardBasedVideoAd(const DVAMRewardBasedVideoAdNetworkConnectorPtr& connector) = 0;
    virtual void connectorDidFailToReceiveRewardBasedVideoAdWithError(
        const DVAMRewardBasedVideoAdNetworkConnectorPtr& connector, const platform::Error& error) = 0;
    virtual void connectorDidReceiveClick(const DVAMRewardBasedVideoAdNetworkConnectorPtr& connector) = 0;
    virtual void connectorDidRewardUserWithReward(const DVAMRewardBasedVideoAdNetworkConnectorPtr& connector,
                                                  const std::shared_ptr<DVAAdReward>& reward) = 0;
    virtual void connectorDidOpenRewardBasedVideoAd(const DVAMRewardBasedVideoAdNetworkConnectorPtr& connector) = 0;
    virtual void connectorDidStartPlayingRewardBasedVideoAd(
        const DVAMRewardBasedVideoAdNetworkConnectorPtr& connector) = 0;
    virtual void connectorDidCloseRewardBasedVideoAd(const DVAMRewardBasedVideoAdNetworkConnectorPtr& connector) = 0;
    virtual void connectorWillLeaveApplication(const DVAMRewardBasedVideoAdNetworkConnectorPtr& connector) = 0;
};

class DVAMRewardBasedVideoAdNetworkConnector : public platform::Object, public DVAMConnectorTargeting {
public:
    static DVAMRewardBasedVideoAdNetworkConnectorPtr create();
    ~DVAMRewardBasedVideoAdNetworkConnector() override;
    std::string className() const override { return "DVAMRewardBasedVideoAdNetworkConnector"; }

    // ---- What the ad object hands over and drives.
    const std::shared_ptr<DVAMConfig>& mediationConfig() const { return mediationConfig_; }
    void setMediationConfig(std::shared_ptr<DVAMConfig> config) { mediationConfig_ = std::move(config); }
    const std::shared_ptr<DVAMAdNetworkConfig>& adNetworkConfig() const { return adNetworkConfig_; }
    // Ignored when the connector is bound to another adapter class already.
    void setAdNetworkConfig(const std::shared_ptr<DVAMAdNetworkConfig>& config);
    const std::shared_ptr<DVAAd>& ad() const { return ad_; }
    void setAd(std::shared_ptr<DVAAd> ad) { ad_ = std::move(ad); }
    std::shared_ptr<DVAMRewardBasedVideoAdConnectorDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DVAMRewardBasedVideoAdConnectorDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<DVARequest>& request() const { return request_; }
    // Keeps a copy of the publisher's request.
    void setRequest(const std::shared_ptr<DVARequest>& request);
    const std::shared_ptr<DVAMRewardBasedVideoAdNetworkAdapter>& adapter() const { return adapter_; }
    // The adapter class this connector is bound to; nullopt before a configuration is set.
    std::optional<std::string> adapterClassName() const;

    // Makes the adapter (once) and starts its set-up; failures go to the delegate.
    void setUpAdapter();
    // Asks the adapter for an ad as the request `token`.
    void requestRewardBasedVideoAdWithToken(std::uint64_t token);
    // The token of the request out with the adapter; nullopt when none is.
    const std::optional<std::uint64_t>& requestToken() const { return requestToken_; }
    void clearRequestToken() { requestToken_.reset(); }
    // Impression pings, then the adapter presents.
    void presentRewardBasedVideoAdFromRootViewController(const platform::ViewControllerPtr& rootViewController);
    void askAdapterToStopBeingDelegate();

    // ---- Tracking pings.
    void pingURLs(const std::optional<platform::Array>& templates, const std::optional<std::string>& defaultTemplate,
                  const std::optional<std::string>& fillStatus);
    void pingClickURLs();
    void pingImpressionURLs();
    void pingVideoStartPlayingURLs();
    void pingRewardedUserURLs();
    void pingFillURLsWithFillStatus(const std::optional<std::string>& fillStatus);

    // ---- DVAMediationAdRequest and DVAMediationAdRequestInternal: the
    // publisher's request's targeting, as DVAMConnectorTargeting answers it,
    // and the network's own.
    std::optional<std::string> publisherId() const override;
    std::shared_ptr<DVAAdNetworkExtras> networkExtras() const override;
    std::optional<platform::Dictionary> inlineAd() const override;
    const std::optional<platform::Dictionary>& extras() const override;
    std::vector<std::vector<std::string>> adapterNames() const override;
    std::optional<std::string> currentAdapterName() const override;

    // ---- What the adapter calls back. Calls from any adapter but this connector's own are ignored.
    void adapterDidSetUpRewardBasedVideoAd(const DVAMRewardBasedVideoAdNetworkAdapter* adapter);
    void adapterDidFailToSetUpRewardBasedVideoAdWithError(const DVAMRewardBasedVideoAdNetworkAdapter* adapter,
                                                          const platform::Error& error);
    void adapterDidGetAdClick(const DVAMRewardBasedVideoAdNetworkAdapter* adapter);
    void adapterDidReceiveRewardBasedVideoAd(const DVAMRewardBasedVideoAdNetworkAdapter* adapter);
    void adapterDidOpenRewardBasedVideoAd(const DVAMRewardBasedVideoAdNetworkAdapter* adapter);
    void adapterDidStartPlayingRewardBasedVideoAd(const DVAMRewardBasedVideoAdNetworkAdapter* adapter);
    void adapterDidCloseRewardBasedVideoAd(const DVAMRewardBasedVideoAdNetworkAdapter* adapter);
    // The reward may be nullptr (the adapter knows none).
    void adapterDidRewardUserWithReward(const DVAMRewardBasedVideoAdNetworkAdapter* adapter,
                                        const std::shared_ptr<DVAAdReward>& reward);
    void adapterWillLeaveApplication(const DVAMRewardBasedVideoAdNetworkAdapter* adapter);
    void adapterDidFailToLoadRewardBasedVideoAdwithError(const DVAMRewardBasedVideoAdNetworkAdapter* adapter,
                                                         const platform::Error& error);

private:
    DVAMRewardBasedVideoAdNetworkConnector() = default;
    DVAMRewardBasedVideoAdNetworkConnectorPtr selfConnector() {
        return std::static_pointer_cast<DVAMRewardBasedVideoAdNetworkConnector>(shared_from_this());
    }
    bool isOwnAdapter(const DVAMRewardBasedVideoAdNetworkAdapter* adapter) const {
        return adapter && adapter == adapter_.get();
    }
    void failSetUp(std::int64_t code, const std::string& message);
    std::shared_ptr<DVARequest> targetingRequest() const override { return request_; }

    platform::ObjectPtr adapterObject_;
    std::shared_ptr<DVAMRewardBasedVideoAdNetworkAdapter> adapter_;
    std::shared_ptr<DVAMConfig> mediationConfig_;
    std::shared_ptr<DVAMAdNetworkConfig> adNetworkConfig_;
    std::shared_ptr<DVAAd> ad_;
    std::weak_ptr<DVAMRewardBasedVideoAdConnectorDelegate> delegate_;
    std::shared_ptr<DVARequest> request_;
    std::optional<std::uint64_t> requestToken_;
    bool adapterToldToStop_ = false;
};

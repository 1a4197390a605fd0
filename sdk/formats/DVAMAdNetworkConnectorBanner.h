#pragma once
// DVAMAdNetworkConnectorBanner: the connector of a banner network. It asks
// the adapter for a banner of the slot's size (or the network's first
// "slot_sizes" entry, else the response's default slot size), hands each view
// the network delivers to the manager (an answer without a view is the
// network's failure), watches each view for its impression
// (one impression ping per view), marks a second answer as the network's own
// refresh, turns the full-screen and leave-application callbacks into slot
// events and click pings, and queues app events nobody listens to (at most
// 100). Main thread, like every connector.
#include "sdk/core/DVAImpressionMonitor.h"
#include "sdk/mediation/DVAMAdNetworkConnector.h"

#include <utility>

inline constexpr std::size_t kDVAMMaximumQueuedAppEvents = 100;

class DVAMAdNetworkConnectorBanner : public DVAMAdNetworkConnector, public DVAImpressionMonitorDelegate {
public:
    static std::shared_ptr<DVAMAdNetworkConnectorBanner> create(std::shared_ptr<DVAMConfig> config,
                                                                std::shared_ptr<DVAMAdNetworkConfig> networkConfig);
    ~DVAMAdNetworkConnectorBanner() override;
    std::string className() const override { return "DVAMAdNetworkConnectorBanner"; }

    void getAdFromAdapterWithType(const std::shared_ptr<DVAAdType>& adType) override;
    // The size a banner request of this type asks the adapter for.
    DVAAdSize bannerSizeForAdType(const std::shared_ptr<DVAAdType>& adType) const;

    bool didNetworkReturn() const { return didNetworkReturn_; }
    // {"name", "info"} entries, oldest first.
    const platform::Array& queuedAppEvents() const { return queuedAppEvents_; }
    // The queued events, leaving the queue empty.
    platform::Array takeQueuedAppEvents() { return std::exchange(queuedAppEvents_, {}); }
    const std::shared_ptr<DVAImpressionMonitor>& impressionMonitor() const { return impressionMonitor_; }

    void adapterDidReceiveAdView(const DVAMAdNetworkAdapter* adapter, const platform::ViewPtr& view) override;
    void adapterDidFailAd(const DVAMAdNetworkAdapter* adapter, const platform::Error& error) override;
    void adapterWillPresentFullScreenModal(const DVAMAdNetworkAdapter*) override;
    void adapterWillDismissFullScreenModal(const DVAMAdNetworkAdapter*) override;
    void adapterDidDismissFullScreenModal(const DVAMAdNetworkAdapter*) override;
    void adapterWillLeaveApplication(const DVAMAdNetworkAdapter*) override;
    // An event without info is stored with an empty info.
    void adapterDidReceiveAppEventWithInfo(const DVAMAdNetworkAdapter*, const std::string& name,
                                           const std::optional<std::string>& info) override;

    void impressionMonitorDidMonitorImpression(const std::shared_ptr<DVAImpressionMonitor>& monitor) override;

private:
    using DVAMAdNetworkConnector::DVAMAdNetworkConnector;

    bool didNetworkReturn_ = false;
    platform::Array queuedAppEvents_;
    std::shared_ptr<DVAImpressionMonitor> impressionMonitor_;
};

#pragma once
// DVAMAdNetworkConnectorInterstitial: the connector of an interstitial
// network. It asks the adapter for an interstitial, tells the manager when
// one is ready, and turns the presentation callbacks into slot events,
// full-screen notifications, the impression ping (an interstitial's
// impression is its presentation) and the click ping. Main thread.
#include "sdk/mediation/DVAMAdNetworkConnector.h"

class DVAMAdNetworkConnectorInterstitial : public DVAMAdNetworkConnector {
public:
    static std::shared_ptr<DVAMAdNetworkConnectorInterstitial> create(std::shared_ptr<DVAMConfig> config,
                                                                      std::shared_ptr<DVAMAdNetworkConfig> networkConfig);
    std::string className() const override { return "DVAMAdNetworkConnectorInterstitial"; }

    void getAdFromAdapterWithType(const std::shared_ptr<DVAAdType>& adType) override;
    bool calledWillDismissInterstitial() const { return calledWillDismissInterstitial_; }

    void adapterDidReceiveInterstitial(const DVAMAdNetworkAdapter* adapter) override;
    void adapterDidFailAd(const DVAMAdNetworkAdapter* adapter, const platform::Error& error) override;
    void adapterDidFailInterstitial(const DVAMAdNetworkAdapter* adapter, const platform::Error& error) override {
        adapterDidFailAd(adapter, error);
    }
    void adapterWillPresentInterstitial(const DVAMAdNetworkAdapter*) override;
    void adapterWillDismissInterstitial(const DVAMAdNetworkAdapter*) override;
    void adapterDidDismissInterstitial(const DVAMAdNetworkAdapter*) override;
    void adapterWillLeaveApplication(const DVAMAdNetworkAdapter*) override;
    // A banner's click is nothing to an interstitial.
    void adapterClickDidOccurInBanner(const DVAMAdNetworkAdapter*, const platform::ViewPtr&) override {}

private:
    using DVAMAdNetworkConnector::DVAMAdNetworkConnector;
    bool calledWillDismissInterstitial_ = false;
};

#pragma once
// DVAMBuiltInAdapter: what the SDK's own waterfall adapters share
// (DVAMAdURLAdapter, DVAMAdapterDovadeZiZadAds, DVAMAdapterCustomEvents,
// DVAMAdapterSafariViewControllerInterstitial): the connector that
// initialised the adapter, and the SDK's version as the adapter's own unless
// the adapter names another. Each adapter keeps its own class name and is
// registered by that name in the class registry (DVACategories).
//
// Threads: main thread, like the connector that drives it.
// Ownership: the connector holds the adapter; the adapter holds the connector weakly.
#include "platform/runtime/Object.h"
#include "sdk/mediation/DVAMAdNetworkAdapter.h"

#include <memory>
#include <optional>
#include <string>

class DVAMBuiltInAdapter : public platform::Object, public DVAMAdNetworkAdapter {
public:
    // ---- DVAMAdNetworkAdapter.
    void initWithDVAMAdNetworkConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector) override {
        connector_ = connector;
    }
    // DVARequest's SDK version.
    std::optional<std::string> adapterVersion() const override;

protected:
    DVAMBuiltInAdapter() = default;
    // The connector while it lives; nullptr before initialisation and after it is gone.
    std::shared_ptr<DVAMAdNetworkConnector> connector() const { return connector_.lock(); }

private:
    std::weak_ptr<DVAMAdNetworkConnector> connector_;
};

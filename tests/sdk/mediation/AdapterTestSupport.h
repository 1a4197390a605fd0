/*
 * Takes the place of the receiving side of an adapter, so a test can call the adapter directly and
 * read back what it reported. The caller makes a connector from one network entry, has it set up
 * its adapter, calls the adapter and then inspects the records. A failure or a view goes both into
 * the common call list and into its own list, so the n-th "fail" belongs to the n-th error.
 */
#pragma once
// A connector for driving one built-in adapter without a waterfall: made
// from a one-network mediation response, it records each adapter callback by
// name (failures with their errors, views with the view) in order.
#include "tests/sdk/mediation/MediationTestSupport.h"

#include "sdk/mediation/DVAMAdNetworkConnector.h"

#include <memory>
#include <string>
#include <vector>

namespace mediationtest {

// Callbacks are only recorded and never acted on, so a failure does not lead to another network
// being tried.
class RecordingAdapterConnector : public DVAMAdNetworkConnector {
public:
    // A connector for one network entry (JSON of the entry).
    static std::shared_ptr<RecordingAdapterConnector> create(const std::string& networkJSON) {
        // A response that does not parse is reported as a test failure, but a connector is still
        // returned, with a null config and network. The check cannot be an ASSERT, which needs a
        // function returning void.
        platform::Error error;
        auto config = DVAMConfig::create("unit", dictionary(response({networkJSON})), &error);
        EXPECT_TRUE(config) << error.description();
        auto network = config ? config->adNetworkConfigs().at(0) : nullptr;
        return std::shared_ptr<RecordingAdapterConnector>(new RecordingAdapterConnector(config, network));
    }
    void adapterDidFailAd(const DVAMAdNetworkAdapter*, const platform::Error& error) override {
        errors.push_back(error);
        calls.emplace_back("fail");
    }
    void adapterDidReceiveAdView(const DVAMAdNetworkAdapter*, const platform::ViewPtr& view) override {
        views.push_back(view);
        calls.emplace_back("view");
    }
    // Callbacks without data of their own leave just a name. The "modal" suffix keeps a
    // full-screen modal apart from the interstitial itself in the recorded order.
    void adapterDidReceiveInterstitial(const DVAMAdNetworkAdapter*) override { calls.emplace_back("interstitial"); }
    void adapterDidGetAdClick(const DVAMAdNetworkAdapter*) override { calls.emplace_back("click"); }
    void adapterWillLeaveApplication(const DVAMAdNetworkAdapter*) override { calls.emplace_back("leave"); }
    void adapterWillPresentFullScreenModal(const DVAMAdNetworkAdapter*) override { calls.emplace_back("will present modal"); }
    void adapterWillDismissFullScreenModal(const DVAMAdNetworkAdapter*) override { calls.emplace_back("will dismiss modal"); }
    void adapterDidDismissFullScreenModal(const DVAMAdNetworkAdapter*) override { calls.emplace_back("did dismiss modal"); }
    void adapterWillPresentInterstitial(const DVAMAdNetworkAdapter*) override { calls.emplace_back("will present"); }
    void adapterWillDismissInterstitial(const DVAMAdNetworkAdapter*) override { calls.emplace_back("will dismiss"); }
    void adapterDidDismissInterstitial(const DVAMAdNetworkAdapter*) override { calls.emplace_back("did dismiss"); }

    std::vector<std::string> calls;
    std::vector<platform::Error> errors;
    std::vector<platform::ViewPtr> views;

private:
    using DVAMAdNetworkConnector::DVAMAdNetworkConnector;
};

} // namespace mediationtest

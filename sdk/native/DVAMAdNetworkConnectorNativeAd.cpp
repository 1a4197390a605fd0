/*
 * Carries a native ad request from the SDK to a network's adapter and the outcome back to the ad
 * manager. The request gathers ad types and options from the loader configuration, and the
 * adapter's boolean answer says whether it takes such requests; the ad or the error arrives
 * through the adapter callbacks. Both callbacks look up the manager when they run and drop the
 * outcome if there is none.
 */
#include "sdk/native/DVAMAdNetworkConnectorNativeAd.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/mediation/DVAMAdManager.h"
#include "sdk/native/DVAMediatedNativeAd.h"
#include "sdk/values/DVAAdLoaderConfiguration.h"

std::shared_ptr<DVAMAdNetworkConnectorNativeAd> DVAMAdNetworkConnectorNativeAd::create(
    std::shared_ptr<DVAMConfig> config, std::shared_ptr<DVAMAdNetworkConfig> networkConfig) {
    return std::shared_ptr<DVAMAdNetworkConnectorNativeAd>(
        new DVAMAdNetworkConnectorNativeAd(std::move(config), std::move(networkConfig)));
}

// Without a loader configuration both lists stay empty and the adapter is still asked. A missing
// adapter and one that answers false reach the same internal error.
void DVAMAdNetworkConnectorNativeAd::getAdFromAdapterWithType(const std::shared_ptr<DVAAdType>&) {
    platform::assertIsMainThread();
    std::vector<std::string> adTypes;
    std::vector<DVAAdLoaderOptionsPtr> options;
    if (const auto& configuration = adLoaderConfiguration()) {
        adTypes.assign(configuration->adTypes().begin(), configuration->adTypes().end());
        for (const auto& [name, option] : configuration->options()) options.push_back(option);
    }
    if (adapter() && adapter()->getNativeAdWithAdTypesOptions(adTypes, options)) return;
    failWithInternalError(adapterClassName() + " adapter doesn't implement protocol for fetching native ad.");
}

void DVAMAdNetworkConnectorNativeAd::adapterDidReceiveMediatedNativeAd(
    const DVAMAdNetworkAdapter* adapter, const std::shared_ptr<DVAMediatedNativeAdProtocol>& nativeAd) {
    platform::assertIsMainThread();
    auto mediated = DVAMediatedNativeAd::create();
    // The cast also gives null for a null adapter, and the class name is then not set.
    if (const auto* object = dynamic_cast<const platform::Object*>(adapter)) mediated->setAdNetworkClassName(object->className());
    mediated->setAd(nativeAd);
    mediated->setAllowPublisherRenderedAttribution(mediationConfig() &&
                                                   mediationConfig()->allowPublisherRenderedAttribution());
    if (adapter) {
        // No answer counts as false: the mediated ad then runs the tracking handlers itself when
        // the SDK sees the click or impression.
        mediated->setAdapterHandlesUserClicks(adapter->handlesUserClicks().value_or(false));
        mediated->setAdapterHandlesUserImpressions(adapter->handlesUserImpressions().value_or(false));
    }
    if (auto manager = adManager()) manager->adRequestReturnsFromConnectorWithMediatedAd(selfConnector(), mediated);
}

void DVAMAdNetworkConnectorNativeAd::adapterDidFailAd(const DVAMAdNetworkAdapter* adapter, const platform::Error& error) {
    if (!isOwnAdapter(adapter)) return;
    if (auto manager = adManager()) manager->adRequestFailedFromConnectorWithError(selfConnector(), error);
}

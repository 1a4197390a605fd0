/*
 * Answers questions about adapter classes by registered name, asking the shared class registry for
 * their capabilities and protocols.
 */
#include "sdk/mediation/DVAMAdNetworkAdapter.h"

#include "platform/runtime/ClassRegistry.h"

// A class with the banner or interstitial capability passes here even when it adopts neither
// adapter protocol, so a caller that needs both facts must ask classIsAdapterClass as well.
bool DVAMAdNetworkAdapterClasses::classImplementsCurrentAdapterAPI(const std::string& className) {
    const auto& registry = platform::ClassRegistry::shared();
    return registry.respondsTo(className, kDVAMGetBannerCapability) ||
           registry.respondsTo(className, kDVAMGetInterstitialCapability) ||
           registry.conformsTo(className, kDVAMRewardBasedVideoAdNetworkAdapterProtocol);
}

bool DVAMAdNetworkAdapterClasses::classIsAdapterClass(const std::string& className) {
    const auto& registry = platform::ClassRegistry::shared();
    return registry.conformsTo(className, kDVAMAdNetworkAdapterProtocol) ||
           registry.conformsTo(className, kDVAMRewardBasedVideoAdNetworkAdapterProtocol);
}

std::set<std::string> DVAMAdNetworkAdapterClasses::availableAdapterNamesInSet(const std::set<std::string>& names) {
    const auto& registry = platform::ClassRegistry::shared();
    std::set<std::string> available;
    // Unregistered names are dropped silently, so the result is a subset of the input, possibly
    // empty.
    for (const auto& name : names)
        if (registry.hasClass(name) && registry.conformsTo(name, kDVAMAdNetworkAdapterProtocol)) available.insert(name);
    return available;
}

#pragma once
// DVAMAdNetworkAdapter: what the adapter of an ad network implements, and the
// class-level checks that decide which registered classes can serve as one.
// Adapters are looked up by name in the class registry; a class serves as an
// adapter when it (or a superclass) adopts the protocol "DVAMAdNetworkAdapter"
// or "DVAMRewardBasedVideoAdNetworkAdapter", and it implements the current API
// when it has the capability "getBannerWithSize:" or "getInterstitial", or
// adopts the reward-video protocol. An instance made from the registry must
// derive from both platform::Object and this class. Main thread.
#include "platform/runtime/Object.h"
#include "platform/ui/ViewController.h"
#include "sdk/values/DVAAdLoaderOptions.h"
#include "sdk/values/DVAAdSize.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class DVAMAdNetworkConnector;

inline constexpr const char* kDVAMAdNetworkAdapterProtocol = "DVAMAdNetworkAdapter";
inline constexpr const char* kDVAMRewardBasedVideoAdNetworkAdapterProtocol = "DVAMRewardBasedVideoAdNetworkAdapter";
inline constexpr const char* kDVAMGetBannerCapability = "getBannerWithSize:";
inline constexpr const char* kDVAMGetInterstitialCapability = "getInterstitial";

class DVAMAdNetworkAdapter {
public:
    virtual ~DVAMAdNetworkAdapter() = default;

    // The connector the adapter answers; held weakly (the connector owns the adapter).
    virtual void initWithDVAMAdNetworkConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector) = 0;
    virtual void getBannerWithSize(DVAAdSize adSize) = 0;
    virtual void getInterstitial() = 0;
    virtual void stopBeingDelegate() = 0;
    virtual bool isBannerAnimationOK(std::int32_t) { return true; }
    virtual void presentInterstitialFromRootViewController(const platform::ViewControllerPtr& rootViewController) = 0;
    virtual std::optional<std::string> adapterVersion() const { return std::nullopt; }
    // The class name of the network extras the adapter reads from the publisher's request.
    virtual std::optional<std::string> networkExtrasClass() const { return std::nullopt; }

    // Optional: nullopt / false when the adapter does not implement it.
    virtual std::optional<bool> handlesUserClicks() const { return std::nullopt; }
    virtual std::optional<bool> handlesUserImpressions() const { return std::nullopt; }
    // true when the adapter took the new size.
    virtual bool changeAdSizeTo(DVAAdSize) { return false; }
    // Asks for a native ad of one of the ad type strings; false: not implemented.
    virtual bool getNativeAdWithAdTypesOptions(const std::vector<std::string>&,
                                               const std::vector<DVAAdLoaderOptionsPtr>&) {
        return false;
    }
};

// The class-level questions about adapter classes, by registered class name.
struct DVAMAdNetworkAdapterClasses {
    // The class's instances get banners or interstitials, or it is a reward-video adapter.
    static bool classImplementsCurrentAdapterAPI(const std::string& className);
    // The class or a superclass adopts one of the two adapter protocols.
    static bool classIsAdapterClass(const std::string& className);
    // The names of existing classes that adopt "DVAMAdNetworkAdapter" (a
    // reward-video-only adapter does not count).
    static std::set<std::string> availableAdapterNamesInSet(const std::set<std::string>& names);
};

#pragma once
// DVALoadable: what the ad loader knows of an ad type. The loader has no code
// of its own per type: each ad type's class answers, through its class object
// (DVALoadableClass, one per class, made once), which delegate protocol the
// loader's delegate must adopt, what the type adds to the request, whether it
// can be requested with a loader, and how an ad is made from one ad
// dictionary of a processed response; the ad itself (DVALoadable) loads its
// assets and tells the loader's delegate that it has arrived.
//
// The registry maps the public ad type strings to class objects
// (DVANativeAdClassForAdTypeCode; the banner type joins it at start-up) and a processed response's "type" and
// "template_id" to class objects (DVANativeAdClassForAdTypeAndCode). Its
// tables are built once and are then read-only: any thread.
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "sdk/values/DVAAdLoaderOptions.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class DVAAdLoader;
class DVAAdLoaderDelegate;
class DVAMAdNetworkConfig;
class DVAMAdNetworkConnector;
class DVAMConfig;
class DVAMediatedNativeAd;
class DVANativeAd;

// The ad type strings a publisher names.
inline constexpr const char* kDVAAdLoaderTypeContent = "1";
inline constexpr const char* kDVAAdLoaderTypeAppInstall = "2";
inline constexpr const char* kDVAAdLoaderTypeCustomTemplate = "3";
inline constexpr const char* kDVAAdLoaderTypeBanner = "-1";

// The loader's options, each under its class name.
using DVAAdLoaderOptionsByClass = std::map<std::string, DVAAdLoaderOptionsPtr>;

// A handler that hears how an asset load ended: no error, or why it failed.
using DVAAssetCompletionHandler = std::function<void(const std::optional<platform::Error>&)>;

// The instance side of an ad type.
class DVALoadable {
public:
    virtual ~DVALoadable() = default;
    // Loads what the ad needs before it may be shown; the handler runs on the main queue.
    virtual void loadAssetsWithCompletionHandler(DVAAssetCompletionHandler handler) = 0;
    // Tells the loader's delegate, through the type's own delegate method, that this ad is ready.
    virtual void adLoaderDidReceiveAd(const std::shared_ptr<DVAAdLoader>& loader) = 0;
};

// The class side of an ad type.
class DVALoadableClass {
public:
    virtual ~DVALoadableClass() = default;
    virtual std::string name() const = 0;
    // The name of the protocol the loader's delegate must adopt for this type.
    virtual std::string requiredDelegateProtocol() const = 0;
    virtual bool delegateAdoptsRequiredProtocol(const DVAAdLoaderDelegate& delegate) const = 0;
    // This type's share of the request (possibly empty).
    virtual platform::Dictionary requestParametersForAdLoader(const std::shared_ptr<DVAAdLoader>& loader) const = 0;
    // false, with the reason in `error`, when this type cannot be requested with the loader.
    virtual bool canInitWithAdLoaderError(const std::shared_ptr<DVAAdLoader>& loader, platform::Error* error) const = 0;
    // An ad made from one ad dictionary of a processed response; nullptr when required fields are missing.
    virtual std::shared_ptr<DVANativeAd> createWithDictionaryOptions(const platform::Dictionary& dictionary,
                                                                   const DVAAdLoaderOptionsByClass& options) const = 0;
    // The connector for a network of a mediation response this type can serve; nullptr otherwise.
    virtual std::shared_ptr<DVAMAdNetworkConnector> mediationConnectorForConfigurationNetworkConfiguration(
        const std::shared_ptr<DVAMConfig>&, const std::shared_ptr<DVAMAdNetworkConfig>&) const {
        return nullptr;
    }
    // An ad made from another network's native ad; nullptr when this type is
    // not made that way or the network's ad lacks what the type requires.
    virtual std::shared_ptr<DVANativeAd> createWithMediatedNativeAdOptions(const std::shared_ptr<DVAMediatedNativeAd>&,
                                                                         const DVAAdLoaderOptionsByClass&) const {
        return nullptr;
    }
};
using DVALoadableClassPtr = const DVALoadableClass*;

// The class of a public ad type string; nullptr for an unknown one.
DVALoadableClassPtr DVANativeAdClassForAdTypeCode(std::string_view adType);
// The class of a processed response's ad: "native" with 1 (content) or 2 (app install); nullptr otherwise.
DVALoadableClassPtr DVANativeAdClassForAdTypeAndCode(std::string_view type, std::int64_t code);
// The class of a made ad (a native ad or an ad manager banner); nullptr for anything else.
DVALoadableClassPtr DVALoadableClassOfAd(const std::shared_ptr<DVALoadable>& ad);
// Adds an ad type of a floor above the native ads (the ad manager banner): its
// public type string, its class and how to tell its ads. Called at start-up,
// before any loader is made; a type string registered twice keeps the first.
void DVARegisterLoadableClass(std::string adTypeCode, DVALoadableClassPtr adClass,
                              std::function<bool(const DVALoadable&)> isOfClass);
// Whether the delegate adopts the class's required protocol; otherwise false
// and, in `error`, the private-domain error of code 3 that names the protocol
// and the delegate's class. A missing delegate or class adopts nothing.
bool DVACheckDelegateConformsToAdClassProtocol(const std::shared_ptr<DVAAdLoaderDelegate>& delegate,
                                               DVALoadableClassPtr adClass, platform::Error* error);

#pragma once
// DVAMAdNetworkConfig: one ad network entry of a mediation response, with the
// adapter class resolved from its candidate names. Filled once by `create`,
// then only read. Main thread (made and read with the slot's mediation).
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The custom events adapter, which a network configuration names to carry a publisher's own custom event.
inline constexpr const char* kDVAMAdapterCustomEventsClassName = "DVAMAdapterCustomEvents";
// The credential that names the custom event's class.
inline constexpr const char* kDVACustomEventClassNameKey = "class_name";
inline constexpr const char* kDVAMCredentialPublisherIDKey = "pubid";
inline constexpr const char* kDVAMCredentialShareLocationKey = "zmed_share_location";

class DVAMAdNetworkConfig : public platform::Object {
public:
    // The entry parsed from its dictionary. nullptr with a code 7 error when
    // the entry has no usable "id"; an object *and* a code 8 error when no
    // current adapter class could be resolved (the entry stays usable: the
    // waterfall skips a network without adapter class).
    static std::shared_ptr<DVAMAdNetworkConfig> create(const platform::Dictionary& dictionary, platform::Error* error);

    std::string className() const override { return "DVAMAdNetworkConfig"; }
    std::string description() const override;

    const std::string& networkID() const { return networkID_; }
    // The credentials' "pubid", read each time (a number as its text).
    std::optional<std::string> publisherID() const;
    const std::optional<platform::Dictionary>& credentials() const { return credentials_; }
    const std::optional<platform::Dictionary>& extras() const { return extras_; }
    const std::optional<platform::Dictionary>& ad() const { return ad_; }
    const std::vector<std::string>& adapterList() const { return adapterList_; }
    // The chosen adapter class's name; nullopt when none could serve.
    const std::optional<std::string>& adapterClass() const { return adapterClass_; }
    const std::optional<std::string>& allocationID() const { return allocationID_; }
    const std::optional<platform::Array>& impressionURLs() const { return impressionURLs_; }
    const std::optional<platform::Array>& clickURLs() const { return clickURLs_; }
    const std::optional<platform::Array>& fillURLs() const { return fillURLs_; }
    const std::optional<platform::Array>& videoStartURLs() const { return videoStartURLs_; }
    const std::optional<platform::Array>& rewardedUserURLs() const { return rewardedUserURLs_; }
    const std::optional<platform::Dictionary>& nativeExpressAdLoaderOptions() const { return adLoaderOptions_; }
    const std::optional<std::string>& nativeExpressHTMLTemplate() const { return htmlTemplate_; }
    const std::optional<std::string>& nativeExpressAdBaseURL() const { return adBaseURL_; }
    const std::optional<platform::Array>& nativeExpressTemplateIDs() const { return templateIDs_; }
    const std::optional<platform::Dictionary>& nativeExpressAssets() const { return assets_; }
    const std::optional<std::string>& responseType() const { return responseType_; }
    const std::optional<platform::Array>& slotSizes() const { return slotSizes_; }

    // The message for adapters that are not linked.
    static std::string errorMessageForMissingAdapterClasses(const std::vector<std::string>& names);

    // Test support: replaces the resolved class.
    void setAdapterClass(std::optional<std::string> name) { adapterClass_ = std::move(name); }

    // For a network served by the custom events adapter, the adapter class
    // becomes the app's class named in the credentials' "class_name" (a
    // reward-video custom event is an adapter class of the app). A code 8
    // error when the name is missing (the class stays), names no class or a
    // class that is no adapter (no class is left). Other networks are left
    // as they are. Nothing is made here.
    bool resolveAdNetworkClassForCustomEventWithError(platform::Error* error);

private:
    DVAMAdNetworkConfig() = default;
    // Resolves the adapter class; false with a code 8 error on adapter problems.
    bool resolveAdapterClass(platform::Error* error);

    std::string networkID_;
    std::optional<platform::Dictionary> credentials_, extras_, ad_, adLoaderOptions_, assets_;
    std::vector<std::string> adapterList_;
    std::optional<std::string> adapterClass_, allocationID_, htmlTemplate_, adBaseURL_, responseType_;
    std::optional<platform::Array> impressionURLs_, clickURLs_, fillURLs_, videoStartURLs_, rewardedUserURLs_,
        templateIDs_, slotSizes_;
};

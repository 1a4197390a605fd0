/*
 * Turns one ad network's entry of a mediation response into a config object and picks the adapter
 * class that will serve it. Creation copies the fields out of the dictionary, then walks the
 * listed adapter names against the class registry and stores the first usable one in
 * adapterClass_. A separate later step replaces the custom-events placeholder class with the class
 * named in the credentials, so it needs the credentials and the adapter class to be settled first.
 * Failures are reported through the error argument, with or without a config.
 */
#include "sdk/mediation/DVAMAdNetworkConfig.h"

#include "platform/runtime/ClassRegistry.h"
#include "sdk/mediation/DVAMAdNetworkAdapter.h"
#include "sdk/mediation/DVAMConfig.h"
#include "sdk/values/DVARequestError.h"

using platform::Value;

namespace {

// The separator goes before each name but the first: "A" and "B" with ", " give "A, B", and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& names, const char* separator) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? separator : "") + names[i];
    return text;
}

void setError(platform::Error* error, std::int64_t code, std::string message) {
    platform::setError(error, DVARequestError::errorWithCodeCustomMessage(code, std::move(message)));
}

} // namespace

// Null comes back only for a missing or unusable network ID. An adapter problem still yields a
// config, with the error set, so a caller must not take a non-null result to mean that an adapter
// was found.
std::shared_ptr<DVAMAdNetworkConfig> DVAMAdNetworkConfig::create(const platform::Dictionary& dictionary,
                                                                 platform::Error* error) {
    const Value* identifier = dictionary.find("id");
    if (!identifier) {
        setError(error, kDVAErrorMediationDataError,
                 "The ZiZad Mediation response was invalid: An ad network config has no network ID.");
        return nullptr;
    }
    auto networkID = DVAMStringFromValue(identifier);
    if (!networkID) {
        setError(error, kDVAErrorMediationDataError,
                 "The ZiZad Mediation response was invalid: An ad network config has an invalid network ID.");
        return nullptr;
    }
    std::shared_ptr<DVAMAdNetworkConfig> config(new DVAMAdNetworkConfig());
    config->networkID_ = *networkID;

    // These three readers treat an absent key and a value of the wrong type alike: both give
    // nullopt. A malformed optional field, such as "imp_urls" holding a string, is therefore
    // dropped without failing the whole network.
    auto dictionaryAt = [&](const char* key) -> std::optional<platform::Dictionary> {
        const Value* value = dictionary.find(key);
        if (value && value->isDictionary()) return *value->asDictionary();
        return std::nullopt;
    };
    auto arrayAt = [&](const char* key) -> std::optional<platform::Array> {
        const Value* value = dictionary.find(key);
        if (value && value->isArray()) return *value->asArray();
        return std::nullopt;
    };
    auto stringAt = [&](const char* key) -> std::optional<std::string> {
        const Value* value = dictionary.find(key);
        if (value && value->isString()) return *value->asString();
        return std::nullopt;
    };
    config->credentials_ = dictionaryAt("data");
    config->extras_ = dictionaryAt("extras");
    config->ad_ = dictionaryAt("ad");
    // Pings and fill statuses take the allocation id as text.
    config->allocationID_ = DVAMStringFromValue(dictionary.find("allocation_id"));
    config->impressionURLs_ = arrayAt("imp_urls");
    config->clickURLs_ = arrayAt("clickurl");
    config->fillURLs_ = arrayAt("fill_urls");
    config->videoStartURLs_ = arrayAt("video_start_urls");
    config->rewardedUserURLs_ = arrayAt("video_complete_urls");
    config->adLoaderOptions_ = dictionaryAt("ad_loader_options");
    config->htmlTemplate_ = stringAt("html_template");
    config->adBaseURL_ = stringAt("ad_base_url");
    config->templateIDs_ = arrayAt("template_ids");
    config->assets_ = dictionaryAt("assets");
    // Entries that are not strings are skipped and the rest keep their order, which matters
    // because resolveAdapterClass prefers earlier names.
    if (auto adapters = arrayAt("adapters"))
        for (const Value& name : *adapters)
            if (const std::string* text = name.asString()) config->adapterList_.push_back(*text);
    config->responseType_ = stringAt("response_type");
    config->slotSizes_ = arrayAt("slot_sizes");

    // The result is ignored on purpose of the contract above: the config is returned either way
    // and only the error tells of the failure.
    config->resolveAdapterClass(error);
    return config;
}

// False does not mean that no adapter was found. With the list A, B, C, where A has an old API and
// B is usable, adapterClass_ becomes B, C is never looked at, and the call still returns false
// with an error naming A.
bool DVAMAdNetworkConfig::resolveAdapterClass(platform::Error* error) {
    const auto& registry = platform::ClassRegistry::shared();
    std::vector<std::string> oldAPINames;
    for (const auto& name : adapterList_) {
        if (!registry.hasClass(name)) continue;
        if (DVAMAdNetworkAdapterClasses::classImplementsCurrentAdapterAPI(name)) {
            if (DVAMAdNetworkAdapterClasses::classIsAdapterClass(name)) {
                adapterClass_ = name;
                break;
            }
            // Has the current API but adopts no adapter protocol: passed over without being
            // counted as old.
            continue;
        }
        // Any registered class without the current API lands here, whether or not it adopts an
        // adapter protocol.
        oldAPINames.push_back(name);
    }
    if (!oldAPINames.empty()) {
        const std::string names = joined(oldAPINames, ", ");
        const std::string none = adapterClass_ ? "" : " No valid adapters found for this ad network.";
        setError(error, kDVAErrorMediationAdapterError,
                 oldAPINames.size() == 1
                     ? "Ad network adapter " + names + " implements an old API. Please update the adapter." + none
                     : "Ad network adapters (" + names + ") implement an old API. Please update the adapters." + none);
        return false;
    }
    if (!adapterClass_) {
        setError(error, kDVAErrorMediationAdapterError, errorMessageForMissingAdapterClasses(adapterList_));
        return false;
    }
    return true;
}

// Returns true at once for any other adapter class, and also when none was resolved, so true alone
// does not promise that adapterClass_ is set.
bool DVAMAdNetworkConfig::resolveAdNetworkClassForCustomEventWithError(platform::Error* error) {
    if (adapterClass_ != kDVAMAdapterCustomEventsClassName) return true;
    const Value* name = credentials_ ? credentials_->find(kDVACustomEventClassNameKey) : nullptr;
    if (!name) {
        setError(error, kDVAErrorMediationAdapterError, "Custom event adapter class name is empty.");
        return false;
    }
    // Cleared before the checks, so a class that is missing or unsuitable leaves no adapter
    // instead of the placeholder. A missing name returns earlier and keeps the placeholder.
    adapterClass_.reset();
    const std::string className = name->stringValue();
    if (!platform::ClassRegistry::shared().hasClass(className)) {
        setError(error, kDVAErrorMediationAdapterError, errorMessageForMissingAdapterClasses({className}));
        return false;
    }
    if (!DVAMAdNetworkAdapterClasses::classIsAdapterClass(className)) {
        setError(error, kDVAErrorMediationAdapterError,
                 "Class " + className + " does not conforms to mediation protocols.");
        return false;
    }
    adapterClass_ = className;
    return true;
}

std::string DVAMAdNetworkConfig::errorMessageForMissingAdapterClasses(const std::vector<std::string>& names) {
    return "Cannot find an ad network adapter with the name(s): " + joined(names, ",") +
           ". Remember to link all required ad network adapters and SDKs, and set -ObjC in the 'Other Linker "
           "Flags' setting of your build target.";
}

std::optional<std::string> DVAMAdNetworkConfig::publisherID() const {
    if (!credentials_) return std::nullopt;
    // A numeric id is that number's text, as the network id is.
    return DVAMStringFromValue(credentials_->find(kDVAMCredentialPublisherIDKey));
}

// The data part falls back from the publisher ID to the whole credentials dictionary, then to
// "(null)".
std::string DVAMAdNetworkConfig::description() const {
    std::string data = publisherID().value_or(credentials_ ? Value(*credentials_).description() : "(null)");
    return "networkID:" + networkID_ + " adapter:" + adapterClass_.value_or("(null)") + " data:" + data;
}

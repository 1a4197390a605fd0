/*
 * Checks the requested ad types, resolves them to classes and pairs them with the parsed options.
 * Creation fills everything in before the object is handed out, so those parts need no queue. Only
 * the per-class request parameters change later, through the serial queue.
 */
#include "sdk/values/DVAAdLoaderConfiguration.h"

#include <algorithm>

std::shared_ptr<DVAAdLoaderConfiguration> DVAAdLoaderConfiguration::createWithAdTypesOptions(
    const std::vector<std::string>& adTypes, const std::vector<platform::ObjectPtr>& options) {
    if (adTypes.empty()) return nullptr;
    auto configuration = std::shared_ptr<DVAAdLoaderConfiguration>(new DVAAdLoaderConfiguration());
    for (const std::string& adType : adTypes) {
        DVALoadableClassPtr adClass = DVANativeAdClassForAdTypeCode(adType);
        // One unknown type rejects the whole list, including types already accepted.
        if (!adClass) return nullptr;
        configuration->adTypes_.insert(adType);
        // Two type codes may resolve to the same class; both codes stay in adTypes_, the class is
        // listed once.
        if (!configuration->hasAdTypeClass(adClass)) configuration->adTypeClasses_.push_back(adClass);
    }
    configuration->adConfiguration_ = DVAAdConfiguration::createWithOptions(options);
    configuration->lockQueue_ = platform::DispatchQueue::createSerial(kDVAAdLoaderConfigurationQueueLabel);
    return configuration;
}

bool DVAAdLoaderConfiguration::hasAdTypeClass(DVALoadableClassPtr adClass) const {
    return std::find(adTypeClasses_.begin(), adTypeClasses_.end(), adClass) != adTypeClasses_.end();
}

DVAAdLoaderOptionsByClass DVAAdLoaderConfiguration::options() const {
    return adConfiguration_->options().value_or(DVAAdLoaderOptionsByClass());
}

platform::Dictionary DVAAdLoaderConfiguration::adClassRequestParameters() const {
    platform::Dictionary copy;
    auto stored = adClassRequestParameters_;
    lockQueue_->sync([&] { copy = *stored; });
    return copy;
}

void DVAAdLoaderConfiguration::setAdClassRequestParameters(const platform::Dictionary& parameters) {
    auto stored = adClassRequestParameters_;
    // The block holds the shared dictionary and its own copy of the parameters, not the
    // configuration, so it can still run after the configuration is gone.
    lockQueue_->async([stored, parameters] { *stored = parameters; });
}

/*
 * Turns a publisher's mixed list of objects into at most one option per class name, then merges
 * the options' request parameters on demand. Unusable or repeated entries are logged and skipped,
 * so creation always yields a configuration.
 */
#include "sdk/values/DVAAdConfiguration.h"

#include "platform/foundation/Text.h"
#include "sdk/foundation/DVALogger.h"

std::shared_ptr<DVAAdConfiguration> DVAAdConfiguration::createWithOptions(const std::vector<platform::ObjectPtr>& options) {
    auto configuration = std::shared_ptr<DVAAdConfiguration>(new DVAAdConfiguration());
    DVAAdLoaderOptionsByClass stored;
    auto logger = DVALogger::sharedInstance();
    for (const platform::ObjectPtr& object : options) {
        // A null entry also casts to null, so it is logged as "(null)" and skipped like an object
        // of a foreign type.
        auto option = std::dynamic_pointer_cast<DVAAdLoaderOptions>(object);
        if (!option) {
            logger->logPublicMessage(platform::format("Invalid ad loader option will be ignored (%@).",
                                                      {object ? object->description() : std::string("(null)")}));
            continue;
        }
        const std::string name = option->className();
        if (stored.count(name)) {
            logger->logPublicMessage(platform::format("Options already provided for %@. Ignoring option object (%@).",
                                                      {name, option->description()}));
            continue;
        }
        stored.emplace(name, option->copy());
    }
    // Left unset when nothing valid was given, so options() tells that apart by nullopt and never
    // holds an empty map.
    if (!stored.empty()) configuration->options_ = std::move(stored);
    return configuration;
}

platform::Dictionary DVAAdConfiguration::requestParameters() const {
    platform::Dictionary merged;
    if (!options_) return merged;
    for (const auto& [name, option] : *options_) {
        // An option without parameters adds nothing. If class A gives k=1 and class B gives k=2, B
        // is visited later and k ends as 2.
        if (auto parameters = option->requestParameters())
            for (const auto& [key, value] : *parameters) merged.set(key, value);
    }
    return merged;
}

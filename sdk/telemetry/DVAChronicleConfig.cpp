/*
 * Turns the stored settings dictionary into a snapshot that is filled once, in the constructor.
 * Fields start at their defaults and are checked one by one, so a bad setting does not spoil the
 * others.
 */
#include "sdk/telemetry/DVAChronicleConfig.h"

#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace {

// An https URL made from a string setting; nullptr for anything else.
platform::URLPtr secureURL(const platform::Value* value) {
    if (!value || !value->isString()) return nullptr;
    platform::URLPtr url = platform::URL::create(*value->asString());
    if (!url || !url->scheme() || platform::lowercased(*url->scheme()) != "https" || !url->host()) return nullptr;
    return url;
}

} // namespace

std::shared_ptr<DVAChronicleConfig> DVAChronicleConfig::create() {
    return createWithValue(platform::UserDefaults::standard()->objectForKey(kDVAChronicleConfigKey));
}

std::shared_ptr<DVAChronicleConfig> DVAChronicleConfig::createWithValue(const platform::Value& settings) {
    const platform::Dictionary* dictionary = settings.asDictionary();
    if (!dictionary) return nullptr;
    return std::shared_ptr<DVAChronicleConfig>(new DVAChronicleConfig(*dictionary));
}

DVAChronicleConfig::DVAChronicleConfig(const platform::Dictionary& settings) {
    // There is no type check on the two switches: a value that is present goes through boolValue,
    // whatever its type.
    if (const platform::Value* value = settings.find("enabled")) enabled_ = value->boolValue();
    if (const platform::Value* value = settings.find("use_js_core")) useJSCore_ = value->boolValue();
    if (const platform::Value* value = settings.find("beacon_interval_in_sec")) {
        // For example, 0.25 is raised to 1 and 300 is kept, while 0, -5 and infinity leave the
        // default of 60.
        const double interval = value->doubleValue();
        // A zero, negative or non-number interval would fire the beacon without pause.
        if (std::isfinite(interval) && interval > 0) beaconInterval_ = std::max(interval, kDVAChronicleMinimumBeaconInterval);
    }
    if (const platform::Value* value = settings.find("version"); value && value->isString()) version_ = *value->asString();
    scriptURL_ = secureURL(settings.find("script_url"));
    baseURL_ = secureURL(settings.find("base_url"));
    if (const platform::Value* value = settings.find("max_buffer_size")) {
        const std::int64_t size = value->integerValue();
        // For example, 50 is kept and 50000 becomes 10000, while 0 leaves the default of 100.
        if (size >= 1) maxBufferedCommandSize_ = std::min(size, kDVAChronicleBufferSizeLimit);
    }
    if (const platform::Value* value = settings.find("js_config"); value && value->isString()) JSConfig_ = *value->asString();
}

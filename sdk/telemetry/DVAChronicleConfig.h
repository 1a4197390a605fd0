#pragma once
// DVAChronicleConfig: a snapshot of the event log's settings, read from the
// standard user-defaults entry "/dovade/ads/zads:chronicle_config" (written
// by the SDK core constants). Every user makes a fresh one, so a change of
// the entry takes effect for objects made afterwards. Immutable once made,
// so any thread may read it.
//
// Settings of the wrong type fall back as their accessors say; the script
// and base URLs must be https, since the script they name runs with a
// network function of its own.
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kDVAChronicleConfigKey = "/dovade/ads/zads:chronicle_config";
inline constexpr double kDVAChronicleDefaultBeaconInterval = 60.0;
// Beacons come no more often than this, whatever the setting says.
inline constexpr double kDVAChronicleMinimumBeaconInterval = 1.0;
inline constexpr std::int64_t kDVAChronicleDefaultMaxBufferSize = 100;
// Buffers never hold more than this many commands, whatever the setting says.
inline constexpr std::int64_t kDVAChronicleBufferSizeLimit = 10000;

class DVAChronicleConfig : public platform::Object {
public:
    // nullptr when the entry is missing or is not a dictionary.
    static std::shared_ptr<DVAChronicleConfig> create();
    // The same from a settings dictionary given directly.
    static std::shared_ptr<DVAChronicleConfig> createWithValue(const platform::Value& settings);

    // "enabled" (NO when absent).
    bool enabled() const { return enabled_; }
    // "use_js_core" (NO when absent).
    bool useJSCore() const { return useJSCore_; }
    // "beacon_interval_in_sec": 60 when absent or not a positive number; at
    // least kDVAChronicleMinimumBeaconInterval.
    double beaconInterval() const { return beaconInterval_; }
    // "script_url": nullptr when absent, not a string or not an https URL.
    const platform::URLPtr& scriptURL() const { return scriptURL_; }
    // "version": nullopt when absent or not a string.
    const std::optional<std::string>& version() const { return version_; }
    // "base_url": nullptr when absent, not a string or not an https URL.
    const platform::URLPtr& baseURL() const { return baseURL_; }
    // "max_buffer_size": 100 when absent or below 1; at most kDVAChronicleBufferSizeLimit.
    std::int64_t maxBufferedCommandSize() const { return maxBufferedCommandSize_; }
    // "js_config": "" when absent or not a string.
    const std::string& JSConfig() const { return JSConfig_; }

    std::string className() const override { return "DVAChronicleConfig"; }

private:
    explicit DVAChronicleConfig(const platform::Dictionary& settings);

    bool enabled_ = false;
    bool useJSCore_ = false;
    double beaconInterval_ = kDVAChronicleDefaultBeaconInterval;
    platform::URLPtr scriptURL_;
    std::optional<std::string> version_;
    platform::URLPtr baseURL_;
    std::int64_t maxBufferedCommandSize_ = kDVAChronicleDefaultMaxBufferSize;
    std::string JSConfig_;
};

#pragma once
// DVAMConfig: a parsed mediation response: the waterfall's settings, its
// tracking templates and its ad networks in server order. Filled once by
// `create`, then only read. Main thread (the slot's mediation runs there).
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/mediation/DVAMAdNetworkConfig.h"
#include "sdk/request/DVASlotMediation.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The one value of a response that is persisted (kDVARenderInBrowserKey, read by requests).
inline constexpr const char* kDVAMRenderInBrowserKey = kDVARenderInBrowserKey;

// The most networks one response may list: the first ones are kept, in
// server order. Waterfalls list a few dozen at most; each further network
// costs a connector, an adapter, its statistics entries and up to a whole
// network time-out, and its entries lengthen every ping of the waterfall.
inline constexpr std::size_t kDVAMMaximumAdNetworks = 100;

// How long one network may take to answer, in seconds: the default, and the
// most a response may ask for.
inline constexpr double kDVAMDefaultAdNetworkTimeout = 10.0;
inline constexpr double kDVAMMaximumAdNetworkTimeout = 3600.0;
inline constexpr double kDVAMNoRefreshInterval = 30000.0;

// Reads a value that should be text: strings as they are, numbers as their
// string value, anything else (or nothing) as absent.
std::optional<std::string> DVAMStringFromValue(const platform::Value* value);

class DVAMConfig : public platform::Object, public DVASlotMediation::Configuration {
public:
    // The response parsed for the ad unit `appKey`; nullptr with the error set
    // when the response is invalid (code 7).
    static std::shared_ptr<DVAMConfig> create(std::string appKey, const platform::Dictionary& configDict,
                                              platform::Error* error);

    std::string className() const override { return "DVAMConfig"; }
    std::string description() const override;

    double refreshInterval() const override { return refreshInterval_; }
    // kDVAMNoRefreshInterval seconds or more mean no refresh (0).
    void setRefreshInterval(double seconds) { refreshInterval_ = seconds >= kDVAMNoRefreshInterval ? 0 : seconds; }
    std::int32_t bannerAnimationType() const { return bannerAnimationType_; }
    // From "ad_network_timeout_millis": a value that is not a positive, finite
    // number of milliseconds keeps the default, a larger one than the maximum
    // is cut to it.
    double adNetworkTimeout() const { return adNetworkTimeout_; }
    void setAdNetworkTimeout(double seconds) { adNetworkTimeout_ = seconds; }
    const std::optional<platform::Array>& impressionURLs() const { return impressionURLs_; }
    const std::optional<platform::Array>& clickURLs() const { return clickURLs_; }
    const std::optional<platform::Array>& noFillURLs() const { return noFillURLs_; }
    const std::string& appKey() const { return appKey_; }
    // Reward descriptions; entries that are not dictionaries are dropped.
    const std::optional<platform::Array>& rewards() const { return rewards_; }
    // In server order, at most kDVAMMaximumAdNetworks of them.
    const std::vector<std::shared_ptr<DVAMAdNetworkConfig>>& adNetworkConfigs() const { return adNetworkConfigs_; }
    std::int32_t impressionDefinition() const { return impressionDefinition_; }
    bool allowPublisherRenderedAttribution() const { return allowPublisherRenderedAttribution_; }
    const std::optional<std::string>& qdata() const { return qdata_; }
    const std::optional<std::string>& defaultSlotSize() const { return defaultSlotSize_; }
    const std::optional<std::string>& defaultAdSize() const { return defaultAdSize_; }

private:
    explicit DVAMConfig(std::string appKey) : appKey_(std::move(appKey)) {}
    bool parseConfig(const platform::Dictionary& config, platform::Error* error);
    void parseSettingsConfig(const platform::Dictionary& settings);

    double refreshInterval_ = 0;
    std::int32_t bannerAnimationType_ = 8;
    double adNetworkTimeout_ = kDVAMDefaultAdNetworkTimeout;
    std::optional<platform::Array> impressionURLs_, clickURLs_, noFillURLs_, rewards_;
    std::string appKey_;
    std::vector<std::shared_ptr<DVAMAdNetworkConfig>> adNetworkConfigs_;
    std::int32_t impressionDefinition_ = 0;
    bool allowPublisherRenderedAttribution_ = false;
    std::optional<std::string> qdata_, defaultSlotSize_, defaultAdSize_;
};

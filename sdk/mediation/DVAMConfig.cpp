/*
 * Parses a mediation response into a DVAMConfig. `create` makes the object and parseConfig fills
 * it: first the optional settings, then the list of networks, then the default sizes. An unusable
 * setting falls back or is ignored, but a missing network list, or a network error other than an
 * adapter error, rejects the whole response. One setting, render_in_browser, is written to the
 * user defaults instead of the object.
 */
#include "sdk/mediation/DVAMConfig.h"

#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/DVABoundedNumber.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/values/DVARequestError.h"

#include <algorithm>

using platform::Value;

std::optional<std::string> DVAMStringFromValue(const Value* value) {
    if (!value) return std::nullopt;
    if (const std::string* text = value->asString()) return *text;
    if (value->isNumber()) return value->stringValue();
    return std::nullopt;
}

std::shared_ptr<DVAMConfig> DVAMConfig::create(std::string appKey, const platform::Dictionary& configDict,
                                               platform::Error* error) {
    std::shared_ptr<DVAMConfig> config(new DVAMConfig(std::move(appKey)));
    // A config that fails halfway is discarded whole, so callers never see one with only part of
    // its networks.
    if (!config->parseConfig(configDict, error)) return nullptr;
    return config;
}

std::string DVAMConfig::description() const {
    const std::string settings =
        platform::format("refresh:%f transition:%ld", {refreshInterval_, static_cast<long>(bannerAnimationType_)});
    std::string networks = "(";
    // Each network goes on an indented line of its own, with the comma before every one but the
    // first; an empty list prints as "()".
    for (std::size_t i = 0; i < adNetworkConfigs_.size(); ++i)
        networks += (i ? ",\n    " : "\n    ") + adNetworkConfigs_[i]->description();
    networks += adNetworkConfigs_.empty() ? ")" : "\n)";
    return Object::description() + ":\nqdata:" + qdata_.value_or("(null)") + " " + settings +
           " ad_networks:" + networks;
}

bool DVAMConfig::parseConfig(const platform::Dictionary& config, platform::Error* error) {
    // Settings are applied before the networks are checked, so a render_in_browser value is stored
    // even if the response is rejected further down.
    if (const Value* settings = config.find("settings"); settings && settings->isDictionary())
        parseSettingsConfig(*settings->asDictionary());
    qdata_ = DVAMStringFromValue(config.find("qdata"));

    const Value* networks = config.find("ad_networks");
    // The key must be present and hold an array. An empty array passes and gives a config without
    // networks.
    if (!networks || !networks->isArray()) {
        platform::setError(error, DVARequestError::errorWithCode(kDVAErrorMediationDataError));
        return false;
    }
    std::size_t leftOut = 0;
    for (const Value& entry : *networks->asArray()) {
        if (!entry.isDictionary()) continue;
        platform::Error networkError;
        // Marks "no error": if the code is still -1 after `create`, the entry raised none.
        networkError.code = -1;
        auto network = DVAMAdNetworkConfig::create(*entry.asDictionary(), &networkError);
        // Every entry is still read: one the response cannot carry fails it wherever it stands.
        if (network && adNetworkConfigs_.size() == kDVAMMaximumAdNetworks) ++leftOut;
        else if (network) adNetworkConfigs_.push_back(network);
        if (networkError.code == -1) continue;
        // An adapter error costs only this one network; it is logged and the rest of the waterfall
        // goes on.
        if (networkError.code == kDVAErrorMediationAdapterError) {
            DVALogger::sharedInstance()->logPublicMessage(networkError.localizedDescription());
            continue;
        }
        platform::setError(error, networkError);
        return false;
    }
    // Only entries that parsed are counted. With 103 of them, 100 are kept, `leftOut` is 3 and the
    // message says 103.
    if (leftOut)
        DVALogger::sharedInstance()->logPublicMessage("The mediation response lists " +
                                                      std::to_string(kDVAMMaximumAdNetworks + leftOut) +
                                                      " ad networks; only the first " +
                                                      std::to_string(kDVAMMaximumAdNetworks) + " are tried.");
    defaultAdSize_ = DVAMStringFromValue(config.find("default_ad_sz"));
    defaultSlotSize_ = DVAMStringFromValue(config.find("default_slot_sz"));
    return true;
}

void DVAMConfig::parseSettingsConfig(const platform::Dictionary& settings) {
    // A scalar counts when it is a number or a string; containers only as arrays.
    auto scalar = [&](const char* key) -> const Value* {
        const Value* value = settings.find(key);
        return value && (value->isNumber() || value->isString()) ? value : nullptr;
    };
    auto array = [&](const char* key) -> std::optional<platform::Array> {
        const Value* value = settings.find(key);
        if (value && value->isArray()) return *value->asArray();
        return std::nullopt;
    };
    // A refresh that is no positive, finite number of seconds is no refresh.
    if (const Value* refresh = scalar("refresh"))
        setRefreshInterval(DVABoundedNumberFromValue(*refresh, {.maximum = kDVAMNoRefreshInterval}).value_or(0));
    if (const Value* timeout = scalar("ad_network_timeout_millis")) {
        // Every asynchronous network would time out at once with no time at
        // all, and a timer of an endless time never fires.
        constexpr DVANumberBounds kTimeoutMilliseconds{.maximum = kDVAMMaximumAdNetworkTimeout * 1000, .capped = true};
        // In numbers: 2500 gives 2.5 seconds, and 5000000 is cut to 3600000 and gives 3600
        // seconds. A value with no usable number leaves the default of 10 seconds.
        if (auto milliseconds = DVABoundedNumberFromValue(*timeout, kTimeoutMilliseconds))
            adNetworkTimeout_ = *milliseconds / 1000.0;
    }
    if (const Value* animation = scalar("ad_transition_anim")) {
        const std::int64_t type = animation->integerValue();
        // The range is tested on the 64-bit value, before narrowing. Otherwise 4294967297 would
        // wrap to 1 and pass; as it is, the default of 8 stays.
        if (type >= 0 && type <= 8) bannerAnimationType_ = static_cast<std::int32_t>(type);
    }
    // An absent list stays nullopt, which readers can tell from a list that is present but empty.
    if (auto urls = array("imp_urls")) impressionURLs_ = std::move(urls);
    if (auto urls = array("click_urls")) clickURLs_ = std::move(urls);
    if (auto urls = array("nofill_urls")) noFillURLs_ = std::move(urls);
    if (auto rewards = array("rewards")) {
        // Reward readers expect dictionaries; other entries are left out.
        platform::Array kept;
        for (const Value& reward : *rewards)
            if (reward.isDictionary()) kept.push_back(reward);
        // If no entry is a dictionary the result is an empty array, not nullopt.
        rewards_ = std::move(kept);
    }
    // Without this key the value stored by an earlier response stays in force.
    if (const Value* render = scalar("render_in_browser"))
        platform::UserDefaults::standard()->setBoolForKey(render->boolValue(), kDVAMRenderInBrowserKey);
    // Can only switch the definition from 0 to 1; a false value is the same as none.
    if (const Value* displayed = scalar("use_displayed_impression"); displayed && displayed->boolValue())
        impressionDefinition_ = 1;
    if (const Value* attribution = scalar("allow_pub_rendered_attribution"))
        allowPublisherRenderedAttribution_ = attribution->boolValue();
}

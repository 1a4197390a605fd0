// DVASDKCoreController: the per-load hand-over of the page's saved state and
// the SDK constants. The constants are stored in the standard user defaults
// under "/dovade/ads/" + name, where the rest of the SDK reads them at use
// time; a few take effect at once on live objects. The table below is the
// one place that lists every constant in the order it is handled.
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVABoundedNumber.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/foundation/DVALocationService.h"
#include "sdk/render/DVAAdViewResourceCollection.h"
#include "sdk/render/DVAMRAIDInterceptor.h"
#include "sdk/telemetry/DVAChronicle.h"
#include "sdk/values/DVACharacterSets.h"

#include <array>
#include <string_view>

namespace {

using platform::Dictionary;
using platform::Value;

// Below one page there is no cache limit to set (the limit stays); each page
// is a web view, so a larger limit than ten keeps ten.
constexpr DVANumberBounds kActiveViewUnloadCacheSizeBounds{.minimum = 1, .maximum = 10, .capped = true};
// A page command gets at least a second, and at most a minute (the page's own
// longest fetch): a longer time-out waits that minute.
constexpr DVANumberBounds kCompletionTimeoutBounds{.floor = 1, .maximum = 60, .capped = true};
// A sampling interval in seconds (the view monitors and the swipe check floor
// it at 0.1 s); one past a minute would hardly sample. Otherwise it stays.
constexpr DVANumberBounds kSamplingIntervalBounds{.maximum = 60};

// How a constant is handled.
enum class Handling {
    Plain,             // stored as it came when not empty; else unchanged
    CommaList,         // split on "," into an array of strings; missing removes
    JSONStringArray,   // JSON array: its string elements stored; else unchanged
    JSONStringTable,   // JSON object: its string entries stored when any; else unchanged
    Live,              // applied to a live object, not stored
};

struct Constant {
    std::string_view name;
    Handling handling;
};

// Every constant, in the order it is handled. The MRAID settings, the
// active-view settings, the experiment IDs, the event-log configuration, the
// completion time-out, the session time-out, the event-log reload, the
// character sets and the adapter names run as live steps, in that order,
// around the rows of this table (see applyConstants).
constexpr std::array kStructuredConstants{
    Constant{"whitelisted_ad_request_domains", Handling::JSONStringArray},
    Constant{"clickthrough_confirm_schemes", Handling::JSONStringTable},
    Constant{"zads:interstitial_ad_pool:schema", Handling::CommaList},
    Constant{"auto_collect_location", Handling::Live},
    Constant{"zads:interstitial_ad_pool:field_names", Handling::JSONStringTable},
    Constant{"zads:interstitial_ad_pool:allowed_schema_patterns", Handling::JSONStringTable},
};

constexpr std::array kStoredConstants{
    Constant{"zads:sai:enabled", Handling::Plain},
    Constant{"zads:sai:click_navigation_enabled", Handling::Plain},
    Constant{"zads:sai:interstitial_screen_enabled", Handling::Plain},
    Constant{"zads:sai:impression_ping_schema", Handling::CommaList},
    Constant{"zads:sai:click_ping_schema", Handling::CommaList},
    Constant{"zads:safariviewcontroller_supported_schemes", Handling::CommaList},
    Constant{"bad_ad_report_path", Handling::Plain},
    Constant{"use_cancelled_url_error", Handling::Plain},
    Constant{"as_domains", Handling::Plain},
    Constant{"native_ad_support_url", Handling::Plain},
    Constant{"native_ad_video_support_url", Handling::Plain},
    Constant{"banner_prevent_autoplay", Handling::Plain},
    Constant{"ad_key_parent_view_count", Handling::Plain},
    Constant{"enable_signed_in_ads", Handling::Plain},
    Constant{"foreground_ping_enabled", Handling::Plain},
    Constant{"foreground_ping_delay", Handling::Plain},
    Constant{"foreground_ping_url", Handling::Plain},
    Constant{"volume_view", Handling::Plain},
    Constant{"minimum_signed_in_ads_token_lifespan", Handling::Plain},
    Constant{"bg_reload_enabled", Handling::Plain},
    Constant{"native-indiscriminate-recognition", Handling::Plain},
    Constant{"disable_interstitial_click_ping_on_click_navigation", Handling::Plain},
    Constant{"prefetch_enabled", Handling::Plain},
    Constant{"deeplinkplus_enabled", Handling::Plain},
    Constant{"enable_refresh_zmsg_protection", Handling::Plain},
    Constant{"show_landing_page_in_custom_browser", Handling::Plain},
    Constant{"zads:app_settings_stale_time", Handling::Plain},
    Constant{"zads:rbv_cld_early_set_up", Handling::Plain},
    Constant{"zads:idfa_lat_in_adrequest:enabled", Handling::Plain},
    Constant{"zads:rdiim_signal", Handling::Plain},
    Constant{"zads:rendered_content_check:enabled", Handling::Plain},
    Constant{"handle_iframe_navigation", Handling::Plain},
    Constant{"zads:mediating_slot_check:enabled", Handling::Plain},
    Constant{"wv_class", Handling::Plain},
    Constant{"zads:sdk_core_wv_experiment:fraction", Handling::Plain},
    Constant{"zads:sdk_core_wv_experiment:control", Handling::Plain},
    Constant{"zads:sdk_core_wv_experiment:experiment", Handling::Plain},
    Constant{"wv_viewport_script", Handling::Plain},
    Constant{"wv_content_size_delay", Handling::Plain},
    Constant{"enable_http_web_view_pings", Handling::Plain},
    Constant{"wv_request_poll_interval", Handling::Plain},
    Constant{"ad_view_placeholder_window", Handling::Plain},
    Constant{"url_time_to_live", Handling::Plain},
    Constant{"maximum_retry_url_count", Handling::Plain},
    Constant{"ping_interval", Handling::Plain},
    Constant{"iap_equivalent_classes", Handling::Plain},
    Constant{"iap_report_format", Handling::Plain},
    Constant{"iap_retry_suffix", Handling::Plain},
    Constant{"content_age_weight", Handling::Plain},
    Constant{"content_length_weight", Handling::Plain},
    Constant{"space_delimited_unicode_range", Handling::Plain},
    Constant{"minimum_paragraph_length", Handling::Plain},
    Constant{"maximum_shingle_count", Handling::Plain},
    Constant{"content_queue_maximum_capacity", Handling::Plain},
    Constant{"shingle_length", Handling::Plain},
    Constant{"traversal_interval", Handling::Plain},
    Constant{"character_delimited_unicode_range", Handling::Plain},
    Constant{"csi_request_batch_size", Handling::Plain},
    Constant{"csi_reporting_probability", Handling::Plain},
    Constant{"csi_reporting_interval", Handling::Plain},
    Constant{"csi_reporting_url", Handling::Plain},
    Constant{"zads:interstitial_ad_pool:enabled", Handling::Plain},
    Constant{"zads:interstitial_ad_pool:max_pools", Handling::Plain},
    Constant{"zads:interstitial_ad_pool:max_pool_depth", Handling::Plain},
    Constant{"zads:interstitial_ad_pool:time_limit_sec", Handling::Plain},
    Constant{"zads:interstitial_ad_pool:refill_policy", Handling::Plain},
    Constant{"zads:interstitial_ad_pool:ad_unit_exclusions", Handling::Plain},
    Constant{"sb_render_delay", Handling::Plain},
    Constant{"sb_greedy", Handling::Live},
    Constant{"sb_response", Handling::Plain},
    Constant{"view_controller_only_supports_application_orientation", Handling::Plain},
    Constant{"application_supports_split_screen", Handling::Plain},
    Constant{"enable_in_app_preview", Handling::Plain},
    Constant{"in_app_preview_status_url", Handling::Plain},
    Constant{"debug_device_linking_url", Handling::Plain},
    Constant{"enable_debug_signals", Handling::Plain},
    Constant{"debug_signal_status_url", Handling::Plain},
    Constant{"debug_signal_data_url", Handling::Plain},
    Constant{"opengl_external_pitch_multiplier", Handling::Plain},
    Constant{"opengl_external_roll_mulitiplier", Handling::Plain},
    Constant{"video_processing_output_empty_frame_timeinterval_threshold", Handling::Plain},
    Constant{"js_should_run_in_default_run_loop_mode", Handling::Plain},
    Constant{"zads:native_video_load_timeout", Handling::Plain},
    Constant{"zads:js_async_delay_time", Handling::Plain},
    Constant{"dva:media_view_scrollview_disable", Handling::Plain},
    Constant{"dva:delay_page_close_timeout", Handling::Plain},
    Constant{"zads:video_playback_optimization_disabled", Handling::Plain},
    Constant{"zads:player_to_video_manager_reporting_disabled", Handling::Plain},
    Constant{"zads:pub_unmuted_video_audio_category_control_enabled", Handling::Plain},
    Constant{"zads:interstitial_player_to_video_manager_reporting_enabled", Handling::Plain},
};

std::string defaultsKey(std::string_view name) { return kDVASDKCoreConstantsPrefix + std::string(name); }

// The constant's text; nullopt when it is missing.
std::optional<std::string> constantText(const Dictionary& constants, std::string_view name) {
    const Value* value = constants.find(name);
    if (!value || value->isNull()) return std::nullopt;
    return value->stringValue();
}

std::optional<Value> decodedJSON(const Dictionary& constants, std::string_view name) {
    auto text = constantText(constants, name);
    if (!text) return std::nullopt;
    platform::Error error;
    return dva_decodedJSONObjectError(*text, &error);
}

// The user defaults cannot hold a null: dictionaries and arrays lose their null entries.
Value withoutNulls(const Value& value) {
    if (const platform::Array* array = value.asArray()) {
        platform::Array kept;
        for (const Value& element : *array)
            if (!element.isNull()) kept.push_back(withoutNulls(element));
        return Value(std::move(kept));
    }
    if (const Dictionary* dictionary = value.asDictionary()) {
        Dictionary kept;
        for (const auto& [key, element] : *dictionary)
            if (!element.isNull()) kept.set(key, withoutNulls(element));
        return Value(std::move(kept));
    }
    return value;
}

void storeConstant(const Constant& constant, const Dictionary& constants, platform::UserDefaults& defaults) {
    const std::string key = defaultsKey(constant.name);
    switch (constant.handling) {
    case Handling::Plain:
        if (auto text = constantText(constants, constant.name); text && !text->empty()) defaults.setObjectForKey(*text, key);
        break;
    case Handling::CommaList:
        if (auto text = constantText(constants, constant.name)) {
            platform::Array list;
            for (auto& piece : platform::components(*text, ",")) list.emplace_back(std::move(piece));
            defaults.setObjectForKey(Value(std::move(list)), key);
        } else {
            defaults.removeObjectForKey(key);
        }
        break;
    case Handling::JSONStringArray:
        if (auto decoded = decodedJSON(constants, constant.name); decoded && decoded->isArray()) {
            platform::Array strings;
            for (const Value& element : *decoded->asArray())
                if (element.isString()) strings.push_back(element);
            defaults.setObjectForKey(Value(std::move(strings)), key);
        }
        break;
    case Handling::JSONStringTable:
        if (auto decoded = decodedJSON(constants, constant.name); decoded && decoded->isDictionary()) {
            Dictionary strings;
            for (const auto& [name, element] : *decoded->asDictionary())
                if (element.isString()) strings.set(name, element);
            if (!strings.empty()) defaults.setObjectForKey(Value(std::move(strings)), key);
        }
        break;
    case Handling::Live:
        break;
    }
}


} // namespace

std::optional<std::vector<std::string>> DVAAdapterClassNamesFromString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& piece : platform::components(*text, ",")) {
        std::string name(platform::trimmingBytes(piece));
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

// ---- Per-load calls (on the lock queue) ----

void DVASDKCoreController::handleSDKCoreUpdate() {
    platform::assertIsCurrent(*lockQueue_);
    if (locked_->SDKCoreUpdateHandled) return;
    auto page = activeSDKCoreWebView();
    if (!page || page->state() != DVASDKCoreWebViewStateLoaded) return;

    if (auto saved = platform::UserDefaults::standard()->dictionaryForKey(kDVASDKCoreStateDefaultsKey)) {
        Dictionary state = *saved;
        state.set("is_refresh", locked_->hasReportedSDKCoreStateAtLeastOnce ? 1 : 0);
        locked_->hasReportedSDKCoreStateAtLeastOnce = true;
        if (auto json = dva_JSONStringPretty(dva_JSONSafeDictionary(state), false, nullptr))
            page->enqueueJavaScriptCommand("ZORO_reloadSavedState(" + *json + ");");
    }
    std::optional<Dictionary> parameters = DVARequest::request()->threadSafeParameters();
    auto json = adRequestParameterJSONFromParameters(parameters);
    if (!json) json = adRequestParameterJSONFromParameters(Dictionary{{"js", DVARequest::sdkVersion()}});
    page->enqueueJavaScriptCommand("ZORO_getSdkConstants(" + json.value_or("") + ");");
}

// ---- The constants (main thread) ----

void DVASDKCoreController::SDKCoreZMSGHandlerDidLoadSDKConstants(const Handler&, const Dictionary& constants) {
    platform::assertIsMainThread();
    auto defaults = platform::UserDefaults::standard();

    // MRAID.
    auto interceptor = DVAMRAIDInterceptor::sharedInstance();
    interceptor->setBannerImplementationURLString(constantText(constants, "mraid_banner_path"));
    interceptor->setInterstitialImplementationURLString(constantText(constants, "mraid_interstitial_path"));
    interceptor->setExpandedBannerImplementationURLString(constantText(constants, "mraid_expanded_banner_path"));
    interceptor->setEnabled(constantText(constants, "mraid_disable_redirect") != "1");

    // Active-view pages and sampling.
    if (auto size = DVABoundedNumberFromValue(constants.get("active_view_unload_cache_size"), kActiveViewUnloadCacheSizeBounds))
        setActiveViewUnloadCacheMaxSize(static_cast<std::uint32_t>(*size));
    setUseNewWebViewsForActiveViewProcessing(constants.get("use_new_web_views_for_active_view").boolValue());
    if (auto intervals = decodedJSON(constants, "refresh_intervals"); intervals && intervals->isDictionary()) {
        const Value& activeView = intervals->asDictionary()->get("active_view_sampling_interval");
        // A value that is no usable number of seconds keeps the interval as it is.
        if (auto seconds = DVABoundedNumberFromValue(activeView, kSamplingIntervalBounds))
            setActiveViewSamplingInterval(*seconds);
        const Value& swipe = intervals->asDictionary()->get("swipe_to_view_sampling_interval");
        if (auto seconds = DVABoundedNumberFromValue(swipe, kSamplingIntervalBounds)) setSwipeToViewSamplingInterval(*seconds);
    }

    // Structured values and the location switch.
    for (const Constant& constant : kStructuredConstants) {
        if (constant.name == "auto_collect_location") {
            if (auto location = DVALocationService::sharedInstance())
                location->setFeatureEnabled(constants.get("auto_collect_location").boolValue());
        } else
            storeConstant(constant, constants, *defaults);
    }

    // Experiment IDs.
    defaults->removeObjectForKey(kDVAExperimentIDStringKey);
    if (auto explicitIDs = constantText(constants, "experiment_id_string")) {
        if (!explicitIDs->empty()) defaults->setObjectForKey(*explicitIDs, kDVAExperimentIDStringKey);
    } else {
        std::vector<std::string> pieces;
        for (const auto& [name, value] : constants) {
            if (value.isString() && name.ends_with("experiment_id")) pieces.push_back(*value.asString());
        }
        if (SDKCoreWebViewExperimentID_) pieces.push_back(*SDKCoreWebViewExperimentID_);
        if (!pieces.empty()) {
            std::string joined = pieces.front();
            for (std::size_t index = 1; index < pieces.size(); ++index) joined += "," + pieces[index];
            defaults->setObjectForKey(joined, kDVAExperimentIDStringKey);
        }
    }

    // Event-log configuration, completion time-out, session time-out.
    if (constants.contains("zads:chronicle_config")) {
        if (auto config = decodedJSON(constants, "zads:chronicle_config")) {
            if (config->isNull()) defaults->removeObjectForKey(defaultsKey("zads:chronicle_config"));
            else defaults->setObjectForKey(withoutNulls(*config), defaultsKey("zads:chronicle_config"));
        }
    } else {
        defaults->removeObjectForKey(defaultsKey("zads:chronicle_config"));
    }
    // A value that is no positive finite number of seconds ("", "0", "abc") counts as missing.
    setSDKCoreJavaScriptCompletionBlockTimeoutInterval(
        DVABoundedNumberFromValue(constants.get("dva:javascript_completion_timeout"), kCompletionTimeoutBounds, true)
            .value_or(kDVASDKCoreDefaultCompletionTimeout));
    // The session time-out comes in milliseconds; one that is no positive finite number keeps the stored one.
    if (const Value* session = constants.find(kDVAAppSessionTimeoutKey))
        if (auto milliseconds = DVABoundedNumberFromValue(*session, {}))
            defaults->setObjectForKey(*milliseconds / 1000.0, kDVAAppSessionTimeoutKey);

    // Plainly stored constants, with the safe-browsing greediness in its place.
    for (const Constant& constant : kStoredConstants) {
        if (constant.name == "sb_greedy") {
            if (const Value* greedy = constants.find("sb_greedy"))
                DVAAdViewResourceCollection::setGreedyCollectionEnabled(greedy->boolValue());
            continue;
        }
        storeConstant(constant, constants, *defaults);
    }

    DVAChronicle::sharedInstance()->updateIfNeeded();
    DVACharacterSets::sharedInstance()->updateCharacterSets();
    DVAApplication::sharedInstance()->updateAvailableAdapterNamesWithPotentialAdapterNames(
        DVAAdapterClassNamesFromString(constantText(constants, "adapter_class_names")).value_or(std::vector<std::string>{}));

    platform::NotificationCenter::defaultCenter()->post(kDVASDKCoreDidUpdateConstantsNotification, selfController());
    lockQueue_->async([locked = locked_] { locked->SDKCoreUpdateHandled = true; });
}

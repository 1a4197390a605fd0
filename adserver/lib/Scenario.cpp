/*
 * Supplies the built-in scenario and the operations that layer and complete scenarios: merging one
 * value onto another, laying an ad unit's entry over the whole, and filling in "${name}" marks.
 * The functions build new values and leave their arguments as they were. The built-in text leaves
 * here with its "${base}" marks still in it; they stay until expandPlaceholders is given a value
 * for that name.
 */
#include "adserver/lib/Scenario.h"

#include "platform/foundation/JSON.h"

namespace adserver {

platform::Value defaultScenario() {
    static const char* const text = R"({
  "page": {"message_interval_ms": 10},
  "get_ad": {"reply": "loadAdURL"},
  "constants": {
    "csi_reporting_url": "${base}/csi",
    "enable_debug_signals": true,
    "enable_in_app_preview": true,
    "debug_device_linking_url": "${base}/debug/link",
    "debug_signal_status_url": "${base}/debug/signal_status",
    "in_app_preview_status_url": "${base}/debug/preview_status",
    "mraid_banner_path": "${base}/mads/static/mad/sdk/native/mraid/v2/mraid_app_banner.js",
    "mraid_interstitial_path": "${base}/mads/static/mad/sdk/native/mraid/v2/mraid_app_interstitial.js",
    "mraid_expanded_banner_path": "${base}/mads/static/mad/sdk/native/mraid/v2/mraid_app_expanded_banner.js"
  },
  "app_settings": {"status": 1},
  "ad": {
    "fill": true,
    "status": 200,
    "delay_ms": 0,
    "redirects": 0,
    "type": "banner",
    "refresh_rate": 30,
    "tap": "open",
    "open_action": "browser",
    "text": "Kestrane test ad",
    "subline": "Bright lamps for dark evenings",
    "cta": "Open",
    "landing_url": "${base}/mads/landing"
  },
  "ad_units": {}
})";
    // Parsed once, at the first call; callers get copies. The result is dereferenced without a
    // test, so an edit to the text above must leave it valid JSON.
    static const platform::Value scenario = *platform::jsonParse(text);
    return scenario;
}

platform::Value mergeScenario(const platform::Value& base, const platform::Value& over) {
    const platform::Dictionary* overDictionary = over.asDictionary();
    const platform::Dictionary* baseDictionary = base.asDictionary();
    // A null in `over` keeps the base value instead of erasing it: {"tap": null} over {"tap":
    // "open"} leaves "open". Arrays are not joined; the upper one replaces the lower.
    if (!overDictionary || !baseDictionary) return over.isNull() ? base : over;
    platform::Dictionary merged = *baseDictionary;
    for (const auto& [key, value] : *overDictionary) {
        const platform::Value* existing = merged.find(key);
        // A key that only `over` has is stored as it stands, null included.
        merged.set(key, existing ? mergeScenario(*existing, value) : value);
    }
    return merged;
}

platform::Value scenarioForAdUnit(const platform::Value& scenario, std::string_view adUnit) {
    if (adUnit.empty()) return scenario;
    const platform::Value& entry = scenario["ad_units"][adUnit];
    return entry.isDictionary() ? mergeScenario(scenario, entry) : scenario;
}

namespace {

std::string expandString(const std::string& text, const std::map<std::string, std::string>& variables) {
    std::string out;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t start = text.find("${", position);
        // The search for the brace starts after the two characters "${". In "${base}/csi" start is
        // 0 and end is 6, so the name is the 4 characters from 2 and the copy resumes at 7. A mark
        // that is never closed ends the loop and stays as text.
        std::size_t end = start == std::string::npos ? std::string::npos : text.find('}', start + 2);
        if (end == std::string::npos) break;
        out.append(text, position, start - position);
        auto found = variables.find(text.substr(start + 2, end - start - 2));
        // The replacement is not searched again, so a "${" inside a variable's value is not
        // expanded.
        out.append(found != variables.end() ? found->second : text.substr(start, end - start + 1));
        position = end + 1;
    }
    out.append(text, position, std::string::npos);
    return out;
}

} // namespace

platform::Value expandPlaceholders(const platform::Value& value, const std::map<std::string, std::string>& variables) {
    if (const std::string* text = value.asString()) return expandString(*text, variables);
    if (const platform::Array* array = value.asArray()) {
        platform::Array out;
        out.reserve(array->size());
        for (const platform::Value& element : *array) out.push_back(expandPlaceholders(element, variables));
        return out;
    }
    if (const platform::Dictionary* dictionary = value.asDictionary()) {
        platform::Dictionary out;
        // Only the values are expanded; keys keep their text.
        for (const auto& [key, element] : *dictionary) out.set(key, expandPlaceholders(element, variables));
        return out;
    }
    return value;
}

} // namespace adserver

/*
 * Builds the small dictionaries that loggers and reporters hand to the event log. Nothing is kept
 * between calls, and the builders that return an optional give nullopt for input they cannot use,
 * so their callers must test the result.
 */
#include "sdk/telemetry/DVAChronicleParameters.h"

#include "sdk/foundation/DVATime.h"

std::optional<platform::Dictionary> DVAChronicleEventDictionary(const std::string& loggerID,
                                                                const platform::Dictionary& event) {
    if (event.empty() || loggerID.empty()) return std::nullopt;
    // The clocks are read during this call, so the dictionary carries the time of building, not of
    // sending.
    const auto time = DVATime::sharedInstance();
    return platform::Dictionary{
        {"id", loggerID},
        {"params", event},
        {"awake_timeinterval_since_boot_sec", time->cumulativeAwakeTimeInterval()},
        {"timeinterval_since_boot_sec", time->timeIntervalSinceBoot()},
    };
}

platform::Dictionary DVAChronicleErrorParameters(const platform::Error& error) {
    return {{"error_message", error.description()}, {"error_code", error.code}};
}

std::optional<platform::Dictionary> DVAChronicleStringParameter(const std::string& key, const platform::Value& value) {
    if (key.empty() || value.isNull()) return std::nullopt;
    return platform::Dictionary{{key, value}};
}

std::optional<platform::Dictionary> DVAVideoPlayerURLLoggingParameters(const platform::URLPtr& url) {
    if (!url || url->absoluteString().empty()) return std::nullopt;
    return platform::Dictionary{{"url", url->absoluteString()}, {"is_zcache", url->scheme() == "zcache" ? 1 : 0}};
}

// Only the category is checked: an empty name still gives {category: {"": 1}}.
std::optional<platform::Dictionary> DVAChronicleIntegerParameter(const std::string& category, const std::string& name) {
    if (category.empty()) return std::nullopt;
    return platform::Dictionary{{category, platform::Dictionary{{name, 1}}}};
}

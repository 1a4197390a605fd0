/*
 * Turns off a fixed table of web features in a settings object, finding each by identifier in the
 * list the running engine reports. Restricting and querying share one linear lookup, and each call
 * fetches its own feature list and releases it before returning. Nothing is kept between calls.
 */
#include "platform/web/EngineFeatures.h"

#include <cstring>
#include <webkit2/webkit2.h>

namespace platform {

namespace {

// Identifiers must match the engine's spelling exactly, case included: an entry that matches
// nothing is skipped without an error, which engineKnows can reveal.
constexpr EngineFeatures::Feature kSwitchedOff[] = {
    {"ServiceWorkers", "a registration outlives its page, and its script runs in another web process, for every later "
                       "page of its origin"},
    {"SharedWorker", "its script runs in another web process, shared by the origin's pages, as long as one of them lives"},
    {"BackgroundFetchAPI", "downloads that go on after the page has gone, reported to a service worker"},
    {"PushAPI", "messages that wake a service worker when no page of the origin is shown"},
    {"NotificationEvent", "a notification's click wakes a service worker"},
    {"Notifications", "notifications shown outside the page (no origin is granted them anyway)"},
    {"WebLocksAPI", "locks held across the pages of an origin, kept by the engine outside the page: one page can "
                    "hold another back"},
    {"BroadcastChannel", "messages to every page of the origin, through the engine's network process"},
};

// The result is borrowed from the list, so use it before the list is unreferenced; null means no
// identifier matched.
WebKitFeature* findFeature(WebKitFeatureList* features, const char* identifier) {
    for (gsize index = 0; index < webkit_feature_list_get_length(features); ++index) {
        WebKitFeature* feature = webkit_feature_list_get(features, index);
        if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0) return feature;
    }
    return nullptr;
}

} // namespace

// The span views static storage, so it stays valid after the call.
std::span<const EngineFeatures::Feature> EngineFeatures::switchedOff() { return kSwitchedOff; }

void EngineFeatures::restrictSettings(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (const Feature& off : kSwitchedOff)
        if (WebKitFeature* feature = findFeature(features, off.identifier))
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    webkit_feature_list_unref(features);
}

bool EngineFeatures::engineKnows(const char* identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    // Reduced to a bool while the list is still held, as the pointer must not outlive it.
    const bool known = findFeature(features, identifier) != nullptr;
    webkit_feature_list_unref(features);
    return known;
}

} // namespace platform

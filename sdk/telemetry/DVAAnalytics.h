#pragma once
// DVAAnalytics: the SDK's one bridge to the vendor's app-analytics
// framework, when the app carries it (see DVAStubsForDVXAnalytics for how it
// is found). Ad requests then carry the framework's app id, app instance id
// and an ad event id; impression and click pings whose URLs match
// server-given patterns carry the ad event id and are logged as analytics
// events; screens and ad unit exposure are reported to it. Everywhere else
// the SDK behaves as if the framework were absent.
//
// Threads: any. The bridge holds no state of its own after it is made (once);
// the framework's objects are called on the caller's thread.
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVAStubsForDVXAnalytics;

inline constexpr const char* kDVAAnalyticsEnabledKey = "/dovade/ads/zads:sai:enabled";
inline constexpr const char* kDVAAnalyticsImpressionPingSchemaKey = "/dovade/ads/zads:sai:impression_ping_schema";
inline constexpr const char* kDVAAnalyticsClickPingSchemaKey = "/dovade/ads/zads:sai:click_ping_schema";
// Event names: ad request, impression ping, click ping.
inline constexpr const char* kDVAAnalyticsAdRequestEvent = "_aq";
inline constexpr const char* kDVAAnalyticsImpressionEvent = "_ai";
inline constexpr const char* kDVAAnalyticsClickEvent = "_ac";

class DVAAnalytics : public platform::Object {
public:
    // nullptr unless "/dovade/ads/zads:sai:enabled" reads true (checked at
    // every call) and the framework answers what the bridge needs; the first
    // attempt fixes the answer for the process.
    static std::shared_ptr<DVAAnalytics> sharedInstance();

    // Asked of the framework at each call.
    std::optional<std::string> dovadeAppID() const;
    std::optional<std::string> appInstanceID() const;
    std::optional<std::string> adEventID() const;

    // Logs the event with origin "am" and {"_aeid": id} (plus "_r" = "1" for a click); nothing without an id.
    void logEventWithNameAdEventID(const std::string& name, const std::optional<std::string>& adEventID) const;
    void getScreenNameScreenClass(std::optional<std::string>* screenName, std::optional<std::string>* screenClass) const;
    void setScreenNameScreenClass(const std::optional<std::string>& screenName,
                                  const std::optional<std::string>& screenClass) const;
    void beginAdUnitExposure(const std::optional<std::string>& adUnitID) const;
    void endAdUnitExposure(const std::optional<std::string>& adUnitID) const;

    std::string className() const override { return "DVAAnalytics"; }

    // nullptr when the framework lacks the identifiers or the event log.
    static std::shared_ptr<DVAAnalytics> create();

private:
    DVAAnalytics() = default;

    std::shared_ptr<DVAStubsForDVXAnalytics> adExposureReporter_;
    std::shared_ptr<DVAStubsForDVXAnalytics> analyticsIdentifiers_;
    std::shared_ptr<DVAStubsForDVXAnalytics> analytics_;
    std::shared_ptr<DVAStubsForDVXAnalytics> screenViewReporter_;
};

// Adds "zmp_app_id", "zbs_aiid" and "zbs_aeid" when the bridge exists and has all three.
void DVAAnalyticsRequestParameters(platform::Dictionary& parameters);
// The ping URLs, each matching URL (by the event's pattern list) logged and
// given "zbs_aeid"; distinct URLs, in no particular order.
std::vector<platform::URLPtr> DVAAnalyticsPingURL(const std::vector<platform::URLPtr>& urls, const std::string& eventName);
// The same for URL texts (texts that are no URL are dropped).
std::vector<std::string> DVAAnalyticsPingURLString(const std::vector<std::string>& urlStrings,
                                                   const std::string& eventName);

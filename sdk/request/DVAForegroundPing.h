#pragma once
// DVAForegroundPing: the ping the SDK sends each time the application comes
// to the foreground (and once at start-up), when the ad servers switched it
// on. DVAApplication's will-enter-foreground handler sends it, through the
// door the start-up code sets at load (DVAApplication::setForegroundPingSender).
inline constexpr const char* kDVAForegroundPingEnabledKey = "/dovade/ads/foreground_ping_enabled";
inline constexpr const char* kDVAForegroundPingDelayKey = "/dovade/ads/foreground_ping_delay";
inline constexpr const char* kDVAForegroundPingURLKey = "/dovade/ads/foreground_ping_url";

class DVAForegroundPing {
public:
    // Main thread: when the standard user defaults' kDVAForegroundPingEnabledKey
    // is set, pings the template stored under kDVAForegroundPingURLKey,
    // expanded, after the delay stored under kDVAForegroundPingDelayKey (10 s
    // by default), retried under kDVAForegroundPingRetryGroupKey.
    static void send();
};

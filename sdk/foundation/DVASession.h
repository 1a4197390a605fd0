#pragma once
// DVASession: the identity of one application session, a random unsigned
// 64-bit number in decimal. The two functions below decide whether the app
// session has timed out since the user last engaged, and record engagement;
// they run on the main thread (the application's lifecycle handlers).
#include "platform/runtime/Object.h"

#include <string>

// Seconds since boot at the last engagement, in the standard user defaults.
inline constexpr const char* kDVALastUserEngagementBootTimeIntervalKey =
    "/dovade/ads/last_user_engagement_boot_time_interval";
// The session time-out in seconds, written by the SDK constants handler (no "/dovade/ads/" prefix).
inline constexpr const char* kDVAAppSessionTimeoutKey = "zads:app_activity_tracker:app_session_timeout_ms";
inline constexpr double kDVADefaultAppSessionTimeout = 300.0;

class DVASession : public platform::Object {
public:
    DVASession();
    const std::string& uniqueID() const { return uniqueID_; }

private:
    const std::string uniqueID_;
};

// True when the time since the last recorded engagement is not positive (a
// reboot or a clock set back) or, with an engagement recorded, exceeds the
// time-out.
bool DVAAppSessionTimedOut();
// Stores the current time since boot as the last engagement.
void DVARecordUserEngagementBootTime();

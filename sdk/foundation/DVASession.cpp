/*
 * Decides from two stored numbers, the last engagement and the time-out, whether the application
 * session is over, and gives each session object a random identity when it is built. Recording
 * engagement and testing for the time-out read the same boot-based clock, so their values can be
 * subtracted directly.
 */
#include "sdk/foundation/DVASession.h"

#include "platform/foundation/Random.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/DVABoundedNumber.h"
#include "sdk/foundation/DVATime.h"

#include <cstdint>
#include <cstring>

namespace {

std::string randomUniqueID() {
    unsigned char bytes[8];
    platform::Random::fill(bytes, sizeof bytes);
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, sizeof value);  // the device's byte order
    return std::to_string(value);
}

// Only a positive finite number (or numeric text) is a time-out; anything else gives the default.
double appSessionTimeout() {
    return DVABoundedNumberForDefaultsKey(kDVAAppSessionTimeoutKey, {}).value_or(kDVADefaultAppSessionTimeout);
}

} // namespace

DVASession::DVASession() : uniqueID_(randomUniqueID()) {}

bool DVAAppSessionTimedOut() {
    auto defaults = platform::UserDefaults::standard();
    double now = DVATime::sharedInstance()->timeIntervalSinceBoot();
    double last = defaults->doubleForKey(kDVALastUserEngagementBootTimeIntervalKey);
    double timeout = appSessionTimeout();
    double elapsed = now - last;
    // With the default of 300, an engagement at 1000 is still live at 1300 and timed out at 1301.
    // After a reboot the clock may read 50, giving -950, which counts as timed out. The test on
    // last keeps a zero, meaning no engagement, from timing out through a large elapsed value.
    return elapsed <= 0 || (last > 0 && elapsed > timeout);
}

void DVARecordUserEngagementBootTime() {
    platform::UserDefaults::standard()->setDoubleForKey(DVATime::sharedInstance()->timeIntervalSinceBoot(),
                                                        kDVALastUserEngagementBootTimeIntervalKey);
}

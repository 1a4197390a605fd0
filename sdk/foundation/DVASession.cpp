#include "sdk/foundation/DVASession.h"

#include "platform/foundation/Random.h"
#include "platform/foundation/UserDefaults.h"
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

double appSessionTimeout(const platform::UserDefaults& defaults) {
    platform::Value stored = defaults.objectForKey(kDVAAppSessionTimeoutKey);
    // Only numbers and numeric text are read; anything else keeps the default.
    if (stored.isNumber() || stored.isString()) return stored.doubleValue();
    return kDVADefaultAppSessionTimeout;
}

} // namespace

DVASession::DVASession() : uniqueID_(randomUniqueID()) {}

bool DVAAppSessionTimedOut() {
    auto defaults = platform::UserDefaults::standard();
    double now = DVATime::sharedInstance()->timeIntervalSinceBoot();
    double last = defaults->doubleForKey(kDVALastUserEngagementBootTimeIntervalKey);
    double timeout = appSessionTimeout(*defaults);
    double elapsed = now - last;
    return elapsed <= 0 || (last > 0 && elapsed > timeout);
}

void DVARecordUserEngagementBootTime() {
    platform::UserDefaults::standard()->setDoubleForKey(DVATime::sharedInstance()->timeIntervalSinceBoot(),
                                                        kDVALastUserEngagementBootTimeIntervalKey);
}

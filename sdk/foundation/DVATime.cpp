#include "sdk/foundation/DVATime.h"

#include "platform/dispatch/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "sdk/foundation/DVAAbsoluteTime.h"

namespace {

// The kernel's boot time on the wall clock, fixed when first read for a clock,
// so that the time since boot follows later changes of the wall clock.
double kernelBootWallTime(const std::shared_ptr<platform::Clock>& clock) {
    static std::mutex mutex;
    static std::weak_ptr<platform::Clock>& bootClock = *new std::weak_ptr<platform::Clock>();  // used until exit
    static double bootWall = 0;
    std::lock_guard lock(mutex);
    if (bootClock.lock() != clock) {
        bootClock = clock;
        bootWall = clock->wall() - clock->boot();
    }
    return bootWall;
}

} // namespace

std::shared_ptr<DVATime> DVATime::sharedInstance() {
    // Never destroyed, so work still queued at process exit finds it.
    static auto* instance = new std::shared_ptr<DVATime>(new DVATime());
    return *instance;
}

std::shared_ptr<DVATime> DVATime::create() { return std::shared_ptr<DVATime>(new DVATime()); }

DVATime::DVATime() : lockQueue_(platform::DispatchQueue::createSerial(kDVATimeQueueLabel)) {}

double DVATime::timeIntervalSinceBoot() const {
    auto clock = platform::Clock::current();
    if (!clock) return 0.0;
    return clock->wall() - kernelBootWallTime(clock);
}

double DVATime::cumulativeAwakeTimeInterval() const {
    return static_cast<double>(DVAAbsoluteAwakeTimeInMilliseconds()) / 1000.0;
}

void DVATime::setServerTimeFromResponseHeaders(const platform::Dictionary& headers) {
    const std::string* text = headers.get("date").asString();
    if (!text) return;
    // HTTP dates are English and in GMT whatever the device's locale and time zone.
    auto date = platform::dateFromHTTPDateString(*text);
    // A date at or before 1970 cannot be a server's clock; taking it would use
    // up the one setting and leave the server time unknown for good.
    if (date && date->secondsSince1970 > 0) setServerTimeIntervalSince1970(date->secondsSince1970);
}

void DVATime::setServerTimeIntervalSince1970(double serverTime) {
    std::call_once(serverTimeOnce_, [&] {
        double sinceBoot = timeIntervalSinceBoot();
        lockQueue_->async([stored = stored_, serverTime, sinceBoot] {
            stored->serverTimeIntervalSince1970 = serverTime;
            stored->timeIntervalSinceBootAtSetServerTime = sinceBoot;
        });
    });
}

bool DVATime::getServerTimeIntervalSince1970(double* out) const {
    if (!out) return false;
    double sinceBoot = timeIntervalSinceBoot();
    if (sinceBoot == 0.0) return false;
    double result = 0;
    lockQueue_->sync([&] {
        const Stored& s = *stored_;
        if (s.timeIntervalSinceBootAtSetServerTime > 0 && s.serverTimeIntervalSince1970 > 0) {
            result = s.serverTimeIntervalSince1970 + (sinceBoot - s.timeIntervalSinceBootAtSetServerTime);
        }
    });
    if (result == 0) return false;
    *out = result;
    return true;
}

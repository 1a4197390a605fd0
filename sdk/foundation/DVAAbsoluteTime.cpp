#include "sdk/foundation/DVAAbsoluteTime.h"

#include "platform/dispatch/Clock.h"

#include <cmath>
#include <mutex>

namespace {

// The monotonic clock is read as an integer count of nanosecond ticks, so
// that millisecond steps of the clock give exact millisecond steps here.
constexpr std::int64_t kTicksPerMillisecond = 1000000;

} // namespace

std::uint64_t DVAAbsoluteAwakeTimeInMilliseconds() {
    // Counted from the first reading of the clock in use. The program has one
    // clock; a test that installs another (its manual clock) starts a new count
    // from that clock's first reading, so a reading taken on an earlier clock
    // never makes the new clock's steps vanish.
    static std::mutex mutex;
    static std::weak_ptr<platform::Clock>& startClock = *new std::weak_ptr<platform::Clock>();  // used until exit
    static std::int64_t startTicks = 0;
    auto clock = platform::Clock::current();
    std::int64_t elapsed = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::int64_t ticks = std::llround(clock->monotonic() * 1e9);
        if (startClock.lock() != clock) {
            startClock = clock;
            startTicks = ticks;
        }
        elapsed = ticks - startTicks;
    }
    if (elapsed < 0) elapsed = 0;
    return static_cast<std::uint64_t>(elapsed / kTicksPerMillisecond) + 1;
}

platform::Value DVAAbsoluteTime::absoluteAwakeTimeInMilliseconds() {
    return platform::Value(static_cast<unsigned long long>(DVAAbsoluteAwakeTimeInMilliseconds()));
}

#include "sdk/foundation/DVAAbsoluteTime.h"

#include "platform/dispatch/Clock.h"

#include <cmath>
#include <mutex>

namespace {

// The monotonic clock as an integer count of nanosecond ticks, so that
// millisecond steps of the clock give exact millisecond steps here.
std::int64_t monotonicTicks() { return std::llround(platform::Clock::current()->monotonic() * 1e9); }

constexpr std::int64_t kTicksPerMillisecond = 1000000;

} // namespace

std::uint64_t DVAAbsoluteAwakeTimeInMilliseconds() {
    static std::once_flag once;
    static std::int64_t startTicks = 0;
    std::call_once(once, [] { startTicks = monotonicTicks(); });
    std::int64_t elapsed = monotonicTicks() - startTicks;
    // Only a different clock installed after the first reading can go back;
    // the reading then stays at its floor instead of wrapping around.
    if (elapsed < 0) elapsed = 0;
    return static_cast<std::uint64_t>(elapsed / kTicksPerMillisecond) + 1;
}

platform::Value DVAAbsoluteTime::absoluteAwakeTimeInMilliseconds() {
    return platform::Value(static_cast<unsigned long long>(DVAAbsoluteAwakeTimeInMilliseconds()));
}

#pragma once
// The SDK's monotonic millisecond clock, used for timings, refresh ages and
// events. Its first reading in a process is 1; it then grows by one per
// millisecond of the platform's monotonic clock.
#include "platform/foundation/Value.h"

#include <cstdint>

std::uint64_t DVAAbsoluteAwakeTimeInMilliseconds();

class DVAAbsoluteTime : public platform::Object {
public:
    // DVAAbsoluteAwakeTimeInMilliseconds as a number value.
    static platform::Value absoluteAwakeTimeInMilliseconds();
};

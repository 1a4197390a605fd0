#pragma once
// DVAQuickRepeatLimit: lets something that keeps going wrong be mended a few
// times in a row, not for ever. Each try within `interval` of the one before
// counts toward `limit`; a longer pause starts the count over. Used where a
// page that takes its web process down as soon as it loads would otherwise
// be loaded again, and take every page of that process down with it, again
// and again. Not thread-safe: each owner uses it from one thread or queue.
#include "sdk/foundation/DVAAbsoluteTime.h"

#include <cstdint>

class DVAQuickRepeatLimit {
public:
    DVAQuickRepeatLimit(std::uint32_t limit, std::uint64_t intervalMilliseconds)
        : limit_(limit), intervalMilliseconds_(intervalMilliseconds) {}

    // Whether one more try may go now (on DVAAbsoluteAwakeTimeInMilliseconds);
    // a try that may is counted.
    bool tryNow() {
        const std::uint64_t now = DVAAbsoluteAwakeTimeInMilliseconds();
        if (now - lastTry_ >= intervalMilliseconds_) tries_ = 0;
        if (tries_ >= limit_) return false;
        ++tries_;
        lastTry_ = now;
        return true;
    }

private:
    const std::uint32_t limit_;
    const std::uint64_t intervalMilliseconds_;
    std::uint32_t tries_ = 0;
    std::uint64_t lastTry_ = 0;
};

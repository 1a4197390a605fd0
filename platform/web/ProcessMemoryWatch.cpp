#include "platform/web/ProcessMemoryWatch.h"

#include "platform/web/WebProcessUsage.h"

#include <chrono>
#include <glib.h>
#include <optional>

namespace platform {

bool ProcessMemoryWatch::withinReachOfLimit(std::uint64_t bytes, double growthPerSecond, std::uint64_t limitBytes) {
    const double reach = growthPerSecond > 0 ? growthPerSecond * kReachSeconds : 0;
    return static_cast<double>(bytes) + reach >= static_cast<double>(limitBytes);
}

bool ProcessMemoryWatch::reachesLimit(int process, std::uint64_t residentBytes, std::uint64_t limitBytes) {
    Reading& last = reading_;
    if (process != last.process) last = Reading{process};
    // The growth since the last reading, per second of real time.
    const std::int64_t now = g_get_monotonic_time();
    const double resident = static_cast<double>(residentBytes);
    const double seconds = static_cast<double>(now - last.at) / 1e6;
    const double growthPerSecond =
        last.at && now > last.at ? (resident - static_cast<double>(last.resident)) / seconds : 0;
    last.resident = residentBytes;
    last.at = now;
    // The resident figure counts every shared page whole, so it is never
    // below the proportional one: far from the limit, that is the answer.
    if (!withinReachOfLimit(residentBytes, growthPerSecond, limitBytes)) return false;
    const auto exactInterval = std::chrono::duration_cast<std::chrono::microseconds>(kExactInterval).count();
    if (last.exact && now - last.exactAt < exactInterval) {
        // The exact figure of less than a second ago, carried forward by what the process took or gave back since.
        const double carried = static_cast<double>(last.exact) + resident - static_cast<double>(last.residentAtExact);
        if (!withinReachOfLimit(carried > 0 ? static_cast<std::uint64_t>(carried) : 0, growthPerSecond, limitBytes))
            return false;
    }
    const std::optional<std::uint64_t> exact = readProportionalSetBytes(process);
    if (!exact) return false;
    last.exact = *exact;
    last.residentAtExact = residentBytes;
    last.exactAt = now;
    return withinReachOfLimit(*exact, growthPerSecond, limitBytes);
}

} // namespace platform

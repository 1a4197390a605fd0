#pragma once
// ProcessMemoryWatch: one process of the engine's watched against a memory
// limit from here, as its readings come (four times a second: kInterval),
// for processes the engine's own check lags (see
// WebEngine::kDefaultWebProcessMemoryLimitMiB): a view's own web process
// (WebViewCore+Process.cpp) and the network processes
// (NetworkProcessWatch). A process has reached its limit once its
// proportional set size, grown as fast as over the last interval for
// kReachSeconds more, would pass it. Each reading is the resident figure, a
// counter the kernel keeps (tens of microseconds); that is never below the
// proportional one, which costs the kernel a walk of the process's page
// tables (milliseconds) and is read only when the resident figure comes
// within reach of the limit: at most once a second (kExactInterval), carried
// forward in between by the resident figure's growth, and once more before
// the answer that ends the process. A process that grows slowly or not at
// all keeps the whole limit.
//
// The thread that reads it owns it (the main thread, for both users).
#include "platform/dispatch/Seconds.h"

#include <cstdint>

namespace platform {

class ProcessMemoryWatch {
public:
    static constexpr Seconds kInterval{0.25};
    static constexpr Seconds kExactInterval{1.0};
    // How far ahead a process's growth is carried: the next reading, and two
    // more for readings that come late (a busy main loop). A page seen
    // growing 50 MB a second (filled arrays) is ended from about 350 MiB on
    // under a 384-MiB limit, one growing 170 MB a second (a huge canvas being
    // painted) from about 260 MiB.
    static constexpr double kReachSeconds = 0.75;
    // Whether a process of `bytes` growing by `growthPerSecond` (bytes a
    // second; none when zero or less) would pass `limitBytes` within
    // kReachSeconds. Any thread.
    static bool withinReachOfLimit(std::uint64_t bytes, double growthPerSecond, std::uint64_t limitBytes);

    // A reading of the process `process` (another process than the last one
    // read starts afresh), whose resident figure is `residentBytes` now:
    // whether it has reached `limitBytes` by the measure above.
    bool reachesLimit(int process, std::uint64_t residentBytes, std::uint64_t limitBytes);
    // Forgets the readings (the process ended).
    void reset() { reading_ = {}; }

private:
    // The figures of the process last read (times in GLib monotonic
    // microseconds; an exact figure of 0: none yet).
    struct Reading {
        int process = 0;
        std::uint64_t resident = 0;
        std::int64_t at = 0;
        std::uint64_t exact = 0;
        std::uint64_t residentAtExact = 0;
        std::int64_t exactAt = 0;
    } reading_;
};

} // namespace platform

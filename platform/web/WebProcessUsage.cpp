#include "platform/web/WebProcessUsage.h"

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace platform {

std::optional<WebProcessUsage> readWebProcessUsage(int processIdentifier) {
    if (processIdentifier <= 0) return std::nullopt;
    const std::string directory = "/proc/" + std::to_string(processIdentifier);
    std::ifstream stat(directory + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // "pid (name) state ppid ... utime stime ...": the name may hold spaces
    // and parentheses, so the fields are counted from its closing one.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    // A process id is reused once its process has gone: only our own live
    // web process counts.
    if (line.compare(open + 1, close - open - 1, "WebKitWebProces") != 0) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    long parent = 0;
    fields >> state >> parent;
    if (state == 'Z' || state == 'X' || parent != static_cast<long>(getpid())) return std::nullopt;
    // Fields 5 to 13 (pgrp ... cmajflt), then utime and stime (14, 15) in clock ticks.
    std::string skipped;
    for (int field = 5; field <= 13; ++field) fields >> skipped;
    unsigned long long userTicks = 0, systemTicks = 0;
    if (!(fields >> userTicks >> systemTicks)) return std::nullopt;
    std::ifstream statm(directory + "/statm");
    unsigned long long sizePages = 0, residentPages = 0;
    if (!(statm >> sizePages >> residentPages)) return std::nullopt;
    static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    static const long pageSize = sysconf(_SC_PAGESIZE);
    WebProcessUsage usage;
    usage.processIdentifier = processIdentifier;
    usage.cpuSeconds = static_cast<double>(userTicks + systemTicks) / static_cast<double>(ticksPerSecond);
    usage.residentBytes = static_cast<std::uint64_t>(residentPages) * static_cast<std::uint64_t>(pageSize);
    return usage;
}

std::optional<std::uint64_t> readProportionalSetBytes(int processIdentifier) {
    if (processIdentifier <= 0) return std::nullopt;
    // The sums over all of the process's mappings, one "Name: value kB" a line.
    std::ifstream rollup("/proc/" + std::to_string(processIdentifier) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind("Pss:", 0) != 0) continue;
        std::istringstream value(line.substr(4));
        unsigned long long kibibytes = 0;
        if (!(value >> kibibytes)) return std::nullopt;
        return static_cast<std::uint64_t>(kibibytes) * 1024;
    }
    return std::nullopt;
}

} // namespace platform

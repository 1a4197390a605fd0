#include "platform/web/WebProcessUsage.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

struct ProcessStatus {
    std::string name;
    char state = 0;
    long parent = 0;
    unsigned long long userTicks = 0;
    unsigned long long systemTicks = 0;
    unsigned long long startTicks = 0;  // since the machine's boot
};

std::optional<ProcessStatus> readStatus(int processIdentifier) {
    if (processIdentifier <= 0) return std::nullopt;
    std::ifstream stat("/proc/" + std::to_string(processIdentifier) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // "pid (name) state ppid ... utime stime ...": the name may hold spaces
    // and parentheses, so the fields are counted from its closing one.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    ProcessStatus status;
    status.name = line.substr(open + 1, close - open - 1);
    std::istringstream fields(line.substr(close + 1));
    fields >> status.state >> status.parent;
    // Fields 5 to 13 (pgrp ... cmajflt), then utime and stime (14, 15) in clock ticks.
    std::string skipped;
    for (int field = 5; field <= 13; ++field) fields >> skipped;
    if (!(fields >> status.userTicks >> status.systemTicks)) return std::nullopt;
    // Fields 16 to 21 (cutime ... itrealvalue), then starttime (22).
    for (int field = 16; field <= 21; ++field) fields >> skipped;
    if (!(fields >> status.startTicks)) return std::nullopt;
    return status;
}

// The usage of a process whose status was read; nullopt when it has ended.
std::optional<WebProcessUsage> usageOf(int processIdentifier, const ProcessStatus& status) {
    if (status.state == 'Z' || status.state == 'X') return std::nullopt;
    std::ifstream statm("/proc/" + std::to_string(processIdentifier) + "/statm");
    unsigned long long sizePages = 0, residentPages = 0;
    if (!(statm >> sizePages >> residentPages)) return std::nullopt;
    static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    static const long pageSize = sysconf(_SC_PAGESIZE);
    WebProcessUsage usage;
    usage.processIdentifier = processIdentifier;
    usage.cpuSeconds = static_cast<double>(status.userTicks + status.systemTicks) / static_cast<double>(ticksPerSecond);
    usage.residentBytes = static_cast<std::uint64_t>(residentPages) * static_cast<std::uint64_t>(pageSize);
    timespec sinceBoot{};
    clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    usage.ageSeconds = static_cast<double>(sinceBoot.tv_sec) + static_cast<double>(sinceBoot.tv_nsec) / 1e9 -
                       static_cast<double>(status.startTicks) / static_cast<double>(ticksPerSecond);
    return usage;
}

} // namespace

std::optional<WebProcessUsage> readWebProcessUsage(int processIdentifier) {
    const std::optional<ProcessStatus> status = readStatus(processIdentifier);
    // A process id is reused once its process has gone: only our own live
    // web process counts.
    if (!status || status->name != "WebKitWebProces" || status->parent != static_cast<long>(getpid()))
        return std::nullopt;
    return usageOf(processIdentifier, *status);
}

std::optional<WebProcessUsage> readProcessUsage(int processIdentifier, std::string_view name) {
    const std::optional<ProcessStatus> status = readStatus(processIdentifier);
    if (!status || status->name != name) return std::nullopt;
    return usageOf(processIdentifier, *status);
}

std::vector<int> descendantProcessIdentifiers(std::string_view name) {
    std::vector<int> found;
    // Each thread's children, breadth first from this process.
    std::vector<int> parents{static_cast<int>(getpid())};
    for (std::size_t next = 0; next < parents.size(); ++next) {
        const std::string tasks = "/proc/" + std::to_string(parents[next]) + "/task";
        DIR* directory = opendir(tasks.c_str());
        if (!directory) continue;
        while (dirent* task = readdir(directory)) {
            if (task->d_name[0] == '.') continue;
            std::ifstream children(tasks + "/" + task->d_name + "/children");
            for (int child; children >> child;) parents.push_back(child);
        }
        closedir(directory);
    }
    for (std::size_t index = 1; index < parents.size(); ++index) {
        std::ifstream comm("/proc/" + std::to_string(parents[index]) + "/comm");
        std::string processName;
        if (std::getline(comm, processName) && processName == name) found.push_back(parents[index]);
    }
    std::sort(found.begin(), found.end());
    return found;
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

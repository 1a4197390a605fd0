#include "platform/web/NetworkProcessWatch.h"

#include "platform/foundation/Text.h"
#include "platform/services/Log.h"
#include "platform/web/WebEngine.h"
#include "platform/web/WebProcessUsage.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <glib.h>

namespace platform {

namespace {

constexpr const char* kNetworkProcessName = "WebKitNetworkPr";
constexpr const char* kWebProcessName = "WebKitWebProces";
// The CPU is shared out once a second: every so many memory readings.
constexpr unsigned kTicksPerCPUShare = 4;

// The CPU seconds of each process of `processes` named `name` now, by id (a process gone meanwhile is left out).
std::map<int, double> cpuSeconds(const std::vector<int>& processes, const char* name) {
    std::map<int, double> seconds;
    for (int process : processes)
        if (auto usage = readProcessUsage(process, name)) seconds[process] = usage->cpuSeconds;
    return seconds;
}

} // namespace

NetworkProcessWatch& NetworkProcessWatch::shared() {
    static NetworkProcessWatch* watch = new NetworkProcessWatch();
    return *watch;
}

NetworkProcessWatch::NetworkProcessWatch() : memoryLimitBytes_(defaultMemoryLimitBytes()) {}

std::uint64_t NetworkProcessWatch::defaultMemoryLimitBytes() {
    return static_cast<std::uint64_t>(WebEngine::kNetworkProcessMemoryLimitMiB * WebEngine::kNetworkProcessKillThreshold)
           << 20;
}

std::vector<int> NetworkProcessWatch::networkProcessIdentifiers() {
    return descendantProcessIdentifiers(kNetworkProcessName);
}

void NetworkProcessWatch::start() {
    if (source_) return;
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(ProcessMemoryWatch::kInterval);
    source_ = g_timeout_add(static_cast<guint>(interval.count()), +[](gpointer) -> gboolean {
        NetworkProcessWatch::shared().tick();
        return G_SOURCE_CONTINUE;
    }, nullptr);
}

void NetworkProcessWatch::tick() {
    // The processes are looked for once a second; the memory of those found, each time.
    if (ticks_++ % kTicksPerCPUShare == 0) shareCPU();
    readMemory();
}

void NetworkProcessWatch::readMemory() {
    for (int process : networkProcesses_) {
        const std::optional<WebProcessUsage> usage = readProcessUsage(process, kNetworkProcessName);
        if (!usage || !memory_[process].reachesLimit(process, usage->residentBytes, memoryLimitBytes_)) continue;
        if (::kill(process, SIGKILL) != 0) continue;
        ++processesEnded_;
        memory_.erase(process);
        Log::write(format("The web engine's network process %@ reached its memory ceiling of %@ MiB and was ended; "
                          "the engine starts another for the next request.",
                          {std::to_string(process), std::to_string(memoryLimitBytes_ >> 20)}));
    }
}

void NetworkProcessWatch::shareCPU() {
    const std::vector<int> found = networkProcessIdentifiers();
    for (int process : networkProcesses_)
        if (!std::binary_search(found.begin(), found.end(), process)) {
            ++processesGone_;
            memory_.erase(process);
        }
    if (found != networkProcesses_ && !networkProcesses_.empty()) WebEngine::shared().networkProcessesChanged();
    networkProcesses_ = found;

    // What the network processes spent since the last reading (a process
    // first seen counts from now), and what each web process spent itself.
    const std::map<int, double> network = cpuSeconds(found, kNetworkProcessName);
    double networkSpent = 0;
    for (const auto& [process, seconds] : network)
        if (auto last = lastNetworkCPU_.find(process); last != lastNetworkCPU_.end())
            networkSpent += std::max(0.0, seconds - last->second);
    lastNetworkCPU_ = network;
    const std::map<int, double> web = cpuSeconds(descendantProcessIdentifiers(kWebProcessName), kWebProcessName);
    std::map<int, double> spent;
    double webSpent = 0;
    for (const auto& [process, seconds] : web)
        if (auto last = lastWebCPU_.find(process); last != lastWebCPU_.end()) {
            spent[process] = std::max(0.0, seconds - last->second);
            webSpent += spent[process];
        }
    lastWebCPU_ = web;
    // Shares of processes gone are dropped with them.
    std::erase_if(charged_, [&](const auto& entry) { return !web.count(entry.first); });
    if (networkSpent <= 0 || spent.empty()) return;
    for (const auto& [process, seconds] : spent)
        charged_[process] += webSpent > 0 ? networkSpent * seconds / webSpent
                                          : networkSpent / static_cast<double>(spent.size());
}

} // namespace platform

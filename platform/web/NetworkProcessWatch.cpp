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
// A process is not ended in its first seconds: the engine takes one that ends
// before it has told its id for a crash at launch, and ends this process over
// it. A process that starts grows fast (its libraries come in), which the
// watch would carry ahead under a low ceiling; and nothing fills a process
// past its ceiling in so short a time.
constexpr double kYoungestEnded = 3.0;
// How fast what a web process drove lately is forgotten: halved each second.
constexpr double kRecentShareDecay = 0.5;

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
        if (!usage || usage->ageSeconds < kYoungestEnded ||
            !memory_[process].reachesLimit(process, usage->residentBytes, memoryLimitBytes_))
            continue;
        if (::kill(process, SIGKILL) != 0) continue;
        ++processesEnded_;
        memory_.erase(process);
        // The web process that drove the network processes most lately is
        // taken for the one that filled it: its page is stopped for it.
        const auto most = std::max_element(recentShare_.begin(), recentShare_.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        const int blamed = most != recentShare_.end() && most->second > 0 ? most->first : 0;
        if (blamed) ++ceilingEnds_[blamed];
        Log::write(format("The web engine's network process %@ reached its memory ceiling of %@ MiB and was ended "
                          "(driven most lately by web process %@); the engine starts another for the next request.",
                          {std::to_string(process), std::to_string(memoryLimitBytes_ >> 20), std::to_string(blamed)}));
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

    // What the network processes spent since the last reading, and what each
    // web process spent itself (a process first seen started since the last
    // reading, or just before it: it counts from its start).
    const auto since = [](const std::map<int, double>& last, int process, double seconds) {
        auto found = last.find(process);
        return std::max(0.0, seconds - (found == last.end() ? 0.0 : found->second));
    };
    const std::map<int, double> network = cpuSeconds(found, kNetworkProcessName);
    double networkSpent = 0;
    for (const auto& [process, seconds] : network) networkSpent += since(lastNetworkCPU_, process, seconds);
    lastNetworkCPU_ = network;
    const std::map<int, double> web = cpuSeconds(descendantProcessIdentifiers(kWebProcessName), kWebProcessName);
    std::map<int, double> spent;
    double webSpent = 0;
    for (const auto& [process, seconds] : web) webSpent += spent[process] = since(lastWebCPU_, process, seconds);
    lastWebCPU_ = web;
    // Shares of processes gone are dropped with them.
    const auto gone = [&](const auto& entry) { return !web.count(entry.first); };
    std::erase_if(charged_, gone);
    std::erase_if(ceilingEnds_, gone);
    std::erase_if(recentShare_, gone);
    for (auto& [process, share] : recentShare_) share *= kRecentShareDecay;
    if (networkSpent <= 0 || spent.empty()) return;
    for (const auto& [process, seconds] : spent) {
        const double share = webSpent > 0 ? networkSpent * seconds / webSpent
                                          : networkSpent / static_cast<double>(spent.size());
        charged_[process] += share;
        recentShare_[process] += share;
    }
}

} // namespace platform

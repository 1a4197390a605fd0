#pragma once
// NetworkProcessWatch: the engine's network processes (one for each web
// context), seen from here. Every page of a context has its documents, the
// requests the engine loads itself, its cookies and what it stores (script
// cache, IndexedDB, local storage) handled there, so what a page makes that
// process do must be bounded and charged like what it does in its own web
// process:
//
// - Memory. The engine ends a network process past its ceiling
//   (WebEngine::kNetworkProcessMemoryLimitMiB times
//   kNetworkProcessKillThreshold), but its check lags as it does for web
//   processes: it reads the process's anonymous memory, about every other
//   second, so a page that filled the script cache at 50 MB a second took it
//   to 432-494 MiB before it was ended. Each network process is watched from
//   the main loop four times a second (ProcessMemoryWatch) and ended before
//   it passes the ceiling (never in its first seconds: the engine takes a
//   process that ends before it has told its id for one that crashed at
//   launch, and ends the app over it); the log says so. Its end fails what it
//   had under way (WebViewCore retries such a main-frame load once); the
//   engine starts a new one for the next request. The web process that drove
//   it most over the last seconds is taken for the one that filled it
//   (ceilingEndsBlamedOn): its page is stopped (the SDK's page budget).
// - CPU. A page keeps the network process busy from its own process (a cookie
//   a call, a store refused again and again), and the network process
//   cannot say for whom it works. Each second its CPU (all of the contexts'
//   network processes together) is shared out among the engine's web
//   processes in proportion to the CPU each spent itself in that second:
//   the page that drives the network process, busy itself driving it, takes
//   the most of it, and idle pages take next to nothing. A web process's
//   share so far is chargedCPUSeconds, which WebViewCore::webProcessUsage
//   adds to its usage, so the page's CPU budget (the SDK's heavy-ad rule)
//   counts it. It is an estimate: a page busy with work of its own while
//   another drives the network process takes part of the other's share.
//
// Main thread (a GLib source of the main loop, from WebEngine::start).
#include "platform/dispatch/Seconds.h"
#include "platform/web/ProcessMemoryWatch.h"

#include <cstdint>
#include <map>
#include <vector>

namespace platform {

class NetworkProcessWatch {
public:
    static NetworkProcessWatch& shared();

    // Starts the readings, once (the engine's start).
    void start();
    bool isRunning() const { return source_ != 0; }

    // The memory a network process may take (its proportional set size, by
    // ProcessMemoryWatch's measure): the engine's ceiling for it by default.
    // Tests lower it.
    std::uint64_t memoryLimitBytes() const { return memoryLimitBytes_; }
    void setMemoryLimitBytes(std::uint64_t bytes) { memoryLimitBytes_ = bytes; }
    static std::uint64_t defaultMemoryLimitBytes();
    // How many network processes this watch has ended at the ceiling.
    unsigned processesEnded() const { return processesEnded_; }
    // How many network processes have ended so far, whoever ended them.
    unsigned processesGone() const { return processesGone_; }

    // The network processes' CPU seconds charged to the web process
    // `webProcess` so far (0 for one never charged).
    double chargedCPUSeconds(int webProcess) const {
        auto found = charged_.find(webProcess);
        return found == charged_.end() ? 0 : found->second;
    }

    // How many network processes were ended at their ceiling while the web
    // process `webProcess` had driven them most over the last seconds (the
    // largest share of their CPU, halved each second since).
    unsigned ceilingEndsBlamedOn(int webProcess) const {
        auto found = ceilingEnds_.find(webProcess);
        return found == ceilingEnds_.end() ? 0 : found->second;
    }

    // The ids of the engine's network processes: this process's descendants
    // of that kind, in the order of their ids. Any thread.
    static std::vector<int> networkProcessIdentifiers();

private:
    NetworkProcessWatch();
    void tick();
    void readMemory();
    void shareCPU();

    unsigned source_ = 0;
    unsigned ticks_ = 0;
    std::uint64_t memoryLimitBytes_;
    unsigned processesEnded_ = 0;
    unsigned processesGone_ = 0;
    std::vector<int> networkProcesses_;  // as found at the last CPU reading
    std::map<int, ProcessMemoryWatch> memory_;
    // Each process's CPU seconds at the last reading, and each web process's share so far.
    std::map<int, double> lastNetworkCPU_;
    std::map<int, double> lastWebCPU_;
    std::map<int, double> charged_;
    std::map<int, double> recentShare_;
    std::map<int, unsigned> ceilingEnds_;
};

} // namespace platform

#pragma once
// WebProcessUsage: what a page's web process has taken from the machine, read
// from the kernel's account of the process. The figures are the whole
// process's: every page that shares it (viewsSharingProcess of ours), and all
// of its threads (the pages' workers run in the process too).
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

struct WebProcessUsage {
    int processIdentifier = 0;
    // User and system CPU time of all the process's threads since it started.
    double cpuSeconds = 0;
    // The memory the process holds in RAM now.
    std::uint64_t residentBytes = 0;
    // Our web views whose pages live in the process (this one included).
    std::size_t viewsSharingProcess = 1;
    // The process's CPU seconds when the view's page was made in it, before
    // any script of the page ran: what it took since is the page's (shared
    // with the others in it), its first task included.
    double cpuSecondsAtViewStart = 0;
};

// The usage of the engine's web process `processIdentifier`, a child of this
// process; nullopt when there is no such process (it ended, or the id names
// a process of another kind now). viewsSharingProcess is left at 1 and
// cpuSecondsAtViewStart at 0. Any thread.
std::optional<WebProcessUsage> readWebProcessUsage(int processIdentifier);

// The proportional set size of the process `processIdentifier` in bytes: its
// private memory in RAM, plus each page it shares (libraries, shared memory)
// divided by the processes that map it; nullopt when it cannot be read. It
// is at most the resident figure. Where residentBytes is a counter the
// kernel keeps, this one costs a walk of the process's page tables
// (milliseconds for a process of hundreds of megabytes), so it is read only
// when the resident figure comes near a bound. Any thread.
std::optional<std::uint64_t> readProportionalSetBytes(int processIdentifier);

} // namespace platform

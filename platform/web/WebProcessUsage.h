#pragma once
// WebProcessUsage: what a page's web process has taken from the machine, read
// from the kernel's account of the process. The figures are the whole
// process's: every page that shares it (viewsSharingProcess of ours), and all
// of its threads (the pages' workers run in the process too).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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
    // How long the process has run.
    double ageSeconds = 0;
    // The CPU seconds of the engine's network processes charged to this
    // process so far (NetworkProcessWatch): its share of their work; and how
    // many of them were ended at their memory ceiling while it drove them
    // most.
    double networkCPUSeconds = 0;
    unsigned networkCeilingEnds = 0;
};

// The usage of the engine's web process `processIdentifier`, a child of this
// process; nullopt when there is no such process (it ended, or the id names
// a process of another kind now). viewsSharingProcess is left at 1 and
// cpuSecondsAtViewStart at 0. Any thread.
std::optional<WebProcessUsage> readWebProcessUsage(int processIdentifier);

// The usage of the process `processIdentifier` whose name is `name` (the
// kernel's name of at most 15 characters: "WebKitNetworkPr"), whoever its
// parent; nullopt when there is no such process. Any thread.
std::optional<WebProcessUsage> readProcessUsage(int processIdentifier, std::string_view name);

// The ids of this process's descendants named `name` (as above), in the
// order of their ids: the engine's processes, its own children or those of a
// sandbox it starts them in. Cheap (the kernel's lists of children, not a
// look at every process). Any thread.
std::vector<int> descendantProcessIdentifiers(std::string_view name);

// The proportional set size of the process `processIdentifier` in bytes: its
// private memory in RAM, plus each page it shares (libraries, shared memory)
// divided by the processes that map it; nullopt when it cannot be read. It
// is at most the resident figure. Where residentBytes is a counter the
// kernel keeps, this one costs a walk of the process's page tables
// (milliseconds for a process of hundreds of megabytes), so it is read only
// when the resident figure comes near a bound. Any thread.
std::optional<std::uint64_t> readProportionalSetBytes(int processIdentifier);

} // namespace platform

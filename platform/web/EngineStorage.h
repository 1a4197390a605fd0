#pragma once
// EngineStorage: where the engine keeps what pages store (the script cache,
// IndexedDB, local storage) and how much of it a page may keep.
//
// The engine bounds that storage, per origin and in all, only where it lives
// on disk: in an ephemeral (memory-only) session its quota settings do
// nothing, and the data lives in the network process's memory, without end
// (one page of three that filled the script cache with answers it made itself
// put 848 MB there in a minute, and took the network process past its
// ceiling again and again; the per-origin ratio, set to a few megabytes, let
// 1.2 GB in). So each web context keeps its pages' data in a directory of its
// own under the app's temporary directory, made empty for this process
// (WebKit/<pid>/<context>; the directories of processes that are gone are
// removed at the next start), with the engine's quotas: kOriginQuotaBytes for
// each origin (for each frame's origin under each page's: a third-party
// frame has its own), past which a store is refused with the engine's
// QuotaExceededError, and kTotalQuotaBytes for all of them, past which the
// engine evicts the origins used least recently. What the pages of a run
// store is theirs for the run, as in a session that keeps nothing: cookies
// stay in the network process's memory, and the HTTP cache is off (the
// contexts' cache model). Where no such directory can be made, the context
// keeps an ephemeral session, unbounded (the network process's memory watch,
// NetworkProcessWatch, still holds it to its ceiling).
//
// Why these figures: an ad keeps a few small entries (a frequency cap, an
// id, a few cached scripts or pictures of a few hundred kB); 8 MiB for an
// origin is many times that, and 32 MiB in all holds a few such origins at
// their quota while the app's container stays small.
//
// Main thread.
#include <cstdint>
#include <string>

typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;

namespace platform {

class EngineStorage {
public:
    static constexpr std::uint64_t kOriginQuotaBytes = std::uint64_t{8} << 20;
    static constexpr std::uint64_t kTotalQuotaBytes = std::uint64_t{32} << 20;

    // A data manager for the context named `contextName` (a path component):
    // its directory, fresh for this process, with the quotas above; an
    // ephemeral one where none can be made. The caller owns the reference.
    static WebKitWebsiteDataManager* makeDataManager(const std::string& contextName);
    // The directory of this process's context `contextName` (not made by this call).
    static std::string directory(const std::string& contextName);
    // The share of the volume holding `directory` that `bytes` are, as the
    // engine's quota settings take it; 0 when the volume cannot be read.
    static double volumeRatio(const std::string& directory, std::uint64_t bytes);
};

} // namespace platform

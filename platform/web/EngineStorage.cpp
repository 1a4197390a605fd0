/*
 * Builds the data manager behind a web context. The quotas are byte counts but the engine takes
 * fractions of a volume, so the directory has to exist before its volume can be measured. Any
 * failure on that path ends in an ephemeral manager. Paths carry the process id, which is also
 * what the sweep of old directories reads back.
 */
#include "platform/web/EngineStorage.h"

#include "platform/foundation/AppContainer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sys/statvfs.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace platform {

namespace {

std::string storageRoot() { return AppContainer::temporaryDirectory() + "/WebKit"; }

// The directories of processes that are gone (and one left by an earlier
// process with this one's id), once a process.
void removeDirectoriesOfEndedProcesses() {
    static bool done = false;
    // The sweep also deletes this process's own id, so a second run would wipe the directories of
    // contexts already made.
    if (std::exchange(done, true)) return;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(storageRoot(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const long process = std::strtol(name.c_str(), nullptr, 10);
        // An id of 0 is settled before kill, which would take it for the caller's process group.
        // Only ESRCH proves a process gone; EPERM means it runs under another user, so its
        // directory stays.
        const bool gone = process <= 0 || process == static_cast<long>(getpid()) ||
                          (::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH);
        std::error_code ignored;
        if (gone) std::filesystem::remove_all(entry.path(), ignored);
    }
}

} // namespace

std::string EngineStorage::directory(const std::string& contextName) {
    return storageRoot() + "/" + std::to_string(getpid()) + "/" + contextName;
}

double EngineStorage::volumeRatio(const std::string& directory, std::uint64_t bytes) {
    struct statvfs volume {};
    if (::statvfs(directory.c_str(), &volume) != 0) return 0;
    // f_blocks counts units of f_frsize. On a 64 GiB volume, 8 MiB gives 8 / 65536, about 0.00012.
    const double capacity = static_cast<double>(volume.f_blocks) * static_cast<double>(volume.f_frsize);
    return capacity > 0 ? std::min(1.0, static_cast<double>(bytes) / capacity) : 0;
}

WebKitWebsiteDataManager* EngineStorage::makeDataManager(const std::string& contextName) {
    removeDirectoriesOfEndedProcesses();
    const std::string path = directory(contextName);
    std::error_code error;
    std::filesystem::remove_all(path, error);
    // This call overwrites the error left by remove_all, so only a failed creation leads to the
    // ephemeral manager.
    std::filesystem::create_directories(path, error);
    const double origin = error ? 0 : volumeRatio(path, kOriginQuotaBytes);
    const double total = error ? 0 : volumeRatio(path, kTotalQuotaBytes);
    if (origin <= 0 || total <= 0) return webkit_website_data_manager_new_ephemeral();
    return WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                    path.c_str(), "base-cache-directory", path.c_str(),
                                                    "origin-storage-ratio", origin, "total-storage-ratio", total,
                                                    nullptr));
}

} // namespace platform

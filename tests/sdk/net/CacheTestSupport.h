/*
 * Each callback passes through one private recorder, so the event list and the main-thread flag
 * are updated together, and done() and succeeded() are worked out from those records rather than
 * kept as state. The file helpers stand apart from the delegate and take full paths.
 */
#pragma once
// Shared pieces of the cache tests: a delegate that records every callback
// in order, and file helpers for the SDK's cache directory.
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Error.h"
#include "sdk/net/DVAResourceCache.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace cachetest {

class RecordingCacheDelegate : public DVAResourceCacheDelegate {
public:
    std::vector<std::string> events;
    std::vector<platform::Error> errors;
    bool allOnMainThread = true;
    std::function<void()> onStart;

    bool done() const { return succeeded() || !errors.empty(); }
    // Looks at the last event only: any callback recorded after "succeeded" makes this false
    // again, while a recorded error keeps done() true for good.
    bool succeeded() const { return !events.empty() && events.back() == "succeeded"; }

    void resourceCacheDidStartCaching(const std::shared_ptr<DVAResourceCache>&) override {
        note("started");
        // The hook runs after "started" is recorded, so it can already see that event; calling an
        // empty std::function would throw.
        if (onStart) onStart();
    }
    void resourceCacheDidReceiveResponse(const std::shared_ptr<DVAResourceCache>&) override { note("response"); }
    void resourceCacheDidSucceededCaching(const std::shared_ptr<DVAResourceCache>&) override { note("succeeded"); }
    void resourceCacheDidFailCachingWithError(const std::shared_ptr<DVAResourceCache>&,
                                              const platform::Error& error) override {
        note("failed");
        errors.push_back(error);
    }

private:
    void note(std::string event) {
        // Only ever cleared: one callback off the main thread marks the whole recording.
        if (!platform::RunLoop::isMainThread()) allOnMainThread = false;
        events.push_back(std::move(event));
    }
};

inline std::string cacheDirectory() { return platform::AppContainer::cachesDirectory() + "/ZiZad"; }

inline bool fileExists(const std::string& path) {
    std::error_code ignored;
    // Examines the link itself, so a dangling symbolic link counts as existing; a failed lookup
    // gives false.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

inline std::optional<std::string> fileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives nullopt, while an empty one gives an empty string.
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

} // namespace cachetest

#pragma once
// DVAVersionedCache: one downloaded file and the server version it belongs
// to, kept across launches. The current file is read into memory at
// creation; an update downloads through a DVAResourceCache only when the
// version differs, into a file of that version's own, then switches to it,
// records {"url", "version", "length"} in the standard user defaults and
// deletes the previous version's file. A failed update leaves the current
// version as it was. A recorded file that is gone, empty or of another length
// than recorded (being downloaded again by another process of the app, or
// left half-written by one) is no version: the cache starts empty. Callers may call from any thread; completion blocks always run on
// the main thread, asynchronously. The state lives on a serial queue
// (platform::assertIsCurrent checks it where the state is reset).
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "sdk/net/DVAResourceCache.h"

#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The largest file the cache reads into memory: many times a script it keeps
// (the event-logging script is some tens of kilobytes). A larger download
// fails the update and is deleted; a larger recorded file is no version.
inline constexpr std::int64_t kDVAVersionedCacheMaxBytes = 4 * 1024 * 1024;
inline constexpr const char* kDVAVersionedCacheQueueLabel = "com.dovade.zizad.versioned-cache";
inline constexpr const char* kDVAVersionedCacheUserDefaultsKeyPrefix = "/dovade/ads/versioned-cache";

class DVAVersionedCache : public platform::Object, public DVAResourceCacheDelegate {
public:
    // Called with nullopt on success.
    using CompletionBlock = std::function<void(const std::optional<platform::Error>& error)>;

    // Loads the version recorded for the identifier, when its file can still be
    // read and is not empty.
    static std::shared_ptr<DVAVersionedCache> createWithCacheID(std::string_view cacheID);

    std::string className() const override { return "DVAVersionedCache"; }

    // Downloads `url` as `version` unless that version is held already or
    // an update is in progress (both reported through the block). A file
    // without a version is never taken as held: it downloads at every update.
    void updateWithURLVersionCompletionBlock(const platform::URLPtr& url, const std::optional<std::string>& version,
                                             CompletionBlock completionBlock);

    std::optional<platform::Data> cacheData() const;
    std::optional<std::string> version() const;
    // The hashed identifier and the user-defaults key of the stored record.
    const std::string& cacheID() const { return cacheID_; }
    const std::string& userDefaultsKey() const { return userDefaultsKey_; }

    void resourceCacheDidSucceededCaching(const std::shared_ptr<DVAResourceCache>& cache) override;
    void resourceCacheDidFailCachingWithError(const std::shared_ptr<DVAResourceCache>& cache,
                                              const platform::Error& error) override;

private:
    explicit DVAVersionedCache(std::string_view cacheID);

    // On the lock queue (checked).
    void resetState();
    // Off the lock queue: resets the state on it, then hands the completion block to the main thread.
    void resetStateAndNotifyCompletionBlockWithError(std::optional<platform::Error> error);
    static void executeCompletionBlockOnMainThreadWithError(CompletionBlock completionBlock,
                                                            std::optional<platform::Error> error);

    const std::string cacheID_;
    const std::string userDefaultsKey_;
    const std::shared_ptr<platform::DispatchQueue> lockQueue_;
    // Guarded by lockQueue_.
    platform::URLPtr cacheURL_;
    std::optional<platform::Data> cacheData_;
    std::optional<std::string> version_;
    std::shared_ptr<DVAResourceCache> resourceCache_;
    std::optional<std::string> newVersion_;
    CompletionBlock completionBlock_;
    bool loading_ = false;
};

#pragma once
// DVAPrecacheZMSGHandler: "precache" lets an ad page download one resource
// into a file of its own ahead of use, watch the progress and abort.
// "src" (an http or https URL) names the resource and starts the download
// unless one is under way (a later "src" then only replaces the address the
// events report); "abort" (any value) stops it and deletes the file. The page
// hears each step as the script event "onPrecacheEvent" with "bytesLoaded",
// "totalBytes" (the response's length, -1 when the server gives none),
// "event" ("precacheProgress", "precacheComplete", "precacheCanceled"), "src"
// and "cachedSrc" (the file's URL; "" when none).
//
// Each download gets a fresh directory under the SDK's temporary directory;
// the file's name there is the handler's own ("precache" with an extension
// chosen by the response's MIME type), never taken from the page or the
// server. Only 2xx answers are stored; redirects may lead to http(s) only.
// A finished file stays until "abort" or the handler's end, which delete the
// directory; a download that failed keeps its partial file until then too.
//
// Threads: messages, preload, abort and the clean-up on the main thread
// (platform::assertIsMainThread). The connection's callbacks run on the
// handler's serial operation queue; the state they share with the main
// thread (addresses, the file, the expected length) is guarded by mutex_.
// Events reach the page from the main queue, in the order they were made.
// The clean-up waits for queued callbacks before it closes the file.
#include "platform/dispatch/Mutex.h"
#include "platform/net/URLConnection.h"
#include "sdk/web/DVAZMSGHandler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class FileHandle;
class OperationQueue;
}

inline constexpr const char* kDVAPrecacheEventName = "onPrecacheEvent";
inline constexpr const char* kDVAPrecacheProgressEvent = "precacheProgress";
inline constexpr const char* kDVAPrecacheCompleteEvent = "precacheComplete";
inline constexpr const char* kDVAPrecacheCanceledEvent = "precacheCanceled";
// The cache file's name in its directory, before the extension.
inline constexpr const char* kDVAPrecacheFileName = "precache";

class DVAPrecacheZMSGHandler : public DVAZMSGHandler, public platform::URLConnectionDelegate {
public:
    static std::shared_ptr<DVAPrecacheZMSGHandler> create() {
        return std::shared_ptr<DVAPrecacheZMSGHandler>(new DVAPrecacheZMSGHandler());
    }
    // Stops the download and deletes its directory (waits for nothing: no
    // callback runs while the handler is being destroyed).
    ~DVAPrecacheZMSGHandler() override;

    // Whether the loader may download the URL: http or https with a host.
    static bool isDownloadableURL(const platform::URLPtr& url);
    // The cache file's name for a MIME type ("precache.mp4" for "video/mp4";
    // "precache" for a type not in the handler's table).
    static std::string cacheFileNameForMIMEType(const std::string& MIMEType);

    const DVAZMSGActionTable* actionBlockDictionary() const override;
    void adViewDidReceivePrecacheNotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);

    // Starts the download of the source; nothing without a source or while one runs.
    void preload();
    // Cleans up and tells the page "precacheCanceled".
    void abort();
    // Stops the download, closes and deletes the file and its directory;
    // answers the bytes the file held.
    std::int64_t lastBytesAfterCleanUp();
    void dispatchPrecacheEventWithBytesLoadedTotalBytesEvent(std::uint64_t bytesLoaded, std::int64_t totalBytes,
                                                             const std::string& event);

    // State, for the page's events and for tests.
    platform::URLPtr sourceURL() const;
    platform::URLPtr cachedURL() const;
    bool hasStartedPreloading() const { return hasStartedPreloading_; }

    // Connection callbacks (the handler's operation queue).
    std::optional<platform::URLRequest> connectionWillSendRequestRedirectResponse(
        const platform::URLConnectionPtr& connection, const platform::URLRequest& request,
        const platform::URLResponsePtr& redirectResponse) override;
    void connectionDidReceiveResponse(const platform::URLConnectionPtr& connection,
                                      const platform::URLResponsePtr& response) override;
    void connectionDidReceiveData(const platform::URLConnectionPtr& connection, const platform::Data& data) override;
    // Nothing of a precache goes into the URL cache.
    std::optional<platform::CachedURLResponse> connectionWillCacheResponse(
        const platform::URLConnectionPtr& connection, const platform::CachedURLResponse& cachedResponse) override {
        return std::nullopt;
    }
    void connectionDidFinishLoading(const platform::URLConnectionPtr& connection) override;
    void connectionDidFailWithError(const platform::URLConnectionPtr& connection, const platform::Error& error) override;

    std::string className() const override { return "DVAPrecacheZMSGHandler"; }

    // Opens the cache file for writing in place of FileHandle::forWritingAtPath
    // (tests stand in a file that cannot be flushed); empty restores it.
    using CacheFileOpener = std::function<std::shared_ptr<platform::FileHandle>(const std::string& path,
                                                                                platform::Error* error)>;
    static void setCacheFileOpenerForTesting(CacheFileOpener opener);

private:
    DVAPrecacheZMSGHandler() = default;

    // Closes the file and deletes the download's directory (mutex_ held).
    void removeCacheFilesLocked() REQUIRES(mutex_);
    std::uint64_t fileOffsetLocked() const REQUIRES(mutex_);
    // True (and *error) when the cache file is no longer at its path.
    bool cacheFileGoneLocked(platform::Error* error) const REQUIRES(mutex_);

    mutable platform::Mutex mutex_;
    std::weak_ptr<DVAAdView> adView_ GUARDED_BY(mutex_);
    platform::URLPtr sourceURL_ GUARDED_BY(mutex_);
    platform::URLPtr cachedURL_ GUARDED_BY(mutex_);
    std::string cacheDirectory_ GUARDED_BY(mutex_);  // the download's own directory; "" when none
    std::shared_ptr<platform::FileHandle> cacheFileHandle_ GUARDED_BY(mutex_);
    std::int64_t expectedDataLength_ GUARDED_BY(mutex_) = 0;

    // Main thread.
    bool hasStartedPreloading_ = false;
    platform::URLConnectionPtr preloadConnection_;
    std::shared_ptr<platform::OperationQueue> cacheOperationQueue_;
};

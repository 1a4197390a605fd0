#pragma once
// DVAResourceCache: downloads one URL request into "<hash>.zcache" in the
// SDK's cache directory, appending each chunk to the file as it arrives and
// posting DVAResourceCacheDidUpdateCacheNotification after every append, so
// a reader can follow the file while it grows. One object downloads once.
//
// The connection is scheduled on the main run loop, so the callbacks, the
// file writes and the notification all happen on the main thread. Delegate
// calls are queued to the main thread; each carries the request id current
// when it was queued and is dropped when `cancel` has raised it since.
// While caching, the cache is registered with DVAResourceCachesStatus under
// its file URL, which lets only one cache write a given file at a time, and
// holds a lock on the file, which keeps the caches of other processes of the
// app (a relaunch while the old process still runs) from replacing it: they
// fail to start as a second cache of this process does.
// Any failure (a response of status 400 or more, a write error, a lost
// connection, a cancel, a resource past the limits below) deletes the
// partial file and is reported once.
//
// Limits: a file takes at most `fileBytes` (a resource that says it is
// larger fails at its response, one that turns out larger at the chunk that
// passes the limit), and the cache directory at most `totalBytes`: the files
// found there at the start (those no download is writing) and what every
// download of the process has written so far. 100 MiB fits an ad's video of
// the highest quality served; 500 MiB, a handful of them with the scripts
// and images beside; a full directory fails new bytes until the SDK core
// page's clean-up (or the removal of a resource) makes room.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/runtime/Object.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

inline constexpr const char* kDVAResourceCacheQueueLabel = "com.dovade.zizad.resource-cache";
inline constexpr const char* DVAResourceCacheDidUpdateCacheNotification = "DVAResourceCacheDidUpdateCacheNotification";
// The extension of every cache file.
inline constexpr const char* kDVAZCacheFileExtension = "zcache";

enum DVAResourceCachingState : unsigned {
    DVAResourceCachingStateNotStarted = 0,
    DVAResourceCachingStateCaching = 1,
    DVAResourceCachingStateFailed = 2,
    DVAResourceCachingStateSucceeded = 3,
};

class DVAResourceCache;

struct DVAResourceCacheLimits {
    std::int64_t fileBytes = 100LL * 1024 * 1024;
    std::int64_t totalBytes = 500LL * 1024 * 1024;
};

// Every method is optional and is called on the main thread.
class DVAResourceCacheDelegate {
public:
    virtual ~DVAResourceCacheDelegate() = default;
    virtual void resourceCacheDidStartCaching(const std::shared_ptr<DVAResourceCache>& cache) {}
    virtual void resourceCacheDidReceiveResponse(const std::shared_ptr<DVAResourceCache>& cache) {}
    virtual void resourceCacheDidSucceededCaching(const std::shared_ptr<DVAResourceCache>& cache) {}
    virtual void resourceCacheDidFailCachingWithError(const std::shared_ptr<DVAResourceCache>& cache,
                                                      const platform::Error& error) {}
};

class DVAResourceCache : public platform::Object, public platform::URLConnectionDelegate {
public:
    // nullptr without an error when the request has no URL or the identifier
    // is empty; nullptr with the directory's error when the SDK's cache
    // directory cannot be made.
    static std::shared_ptr<DVAResourceCache> createWithURLRequest(const platform::URLRequest& request,
                                                                  const std::string& cacheID, platform::Error* error);
    ~DVAResourceCache() override;

    std::string className() const override { return "DVAResourceCache"; }

    // The limits every cache of the process applies from its next chunk
    // (tests make them small).
    static DVAResourceCacheLimits limits();
    static void setLimits(DVAResourceCacheLimits limits);

    // Starts the download; a second call does nothing. When the file is
    // already being written by another cache, or the empty file or the
    // connection cannot be made, the failure is reported to the delegate
    // (the other cache's registration and file are left alone).
    void start();
    // Stops a download in progress: queued notifications are dropped, the
    // partial file is deleted and one failure is reported. Nothing after
    // success or failure.
    void cancel();

    std::shared_ptr<DVAResourceCacheDelegate> delegate() const;
    void setDelegate(std::weak_ptr<DVAResourceCacheDelegate> delegate);

    const std::string& cacheID() const { return cacheID_; }
    const platform::URLRequest& request() const { return request_; }
    const platform::URLPtr& fileURL() const { return fileURL_; }
    // The header fields of the redirect responses and of the final response,
    // merged in arrival order (later values win).
    platform::Dictionary responseHeaders() const;
    unsigned cachingState() const;
    bool cachingSucceeded() const { return cachingState() == DVAResourceCachingStateSucceeded; }
    int requestID() const;
    platform::URLConnectionPtr connection() const;
    bool hasBeenUsed() const;

    // Connection callbacks; those of any connection but the current one are ignored.
    std::optional<platform::URLRequest> connectionWillSendRequestRedirectResponse(
        const platform::URLConnectionPtr& connection, const platform::URLRequest& request,
        const platform::URLResponsePtr& redirectResponse) override;
    void connectionDidReceiveResponse(const platform::URLConnectionPtr& connection,
                                      const platform::URLResponsePtr& response) override;
    void connectionDidReceiveData(const platform::URLConnectionPtr& connection, const platform::Data& data) override;
    void connectionDidFinishLoading(const platform::URLConnectionPtr& connection) override;
    void connectionDidFailWithError(const platform::URLConnectionPtr& connection, const platform::Error& error) override;

private:
    DVAResourceCache(platform::URLRequest request, std::string cacheID, platform::URLPtr fileURL);
    std::shared_ptr<DVAResourceCache> self();
    bool isCurrentConnection(const platform::URLConnectionPtr& connection) const;
    void mergeResponseHeaders(const platform::HTTPHeaderFields& fields);

    void cachingHasSucceeded();
    void cachingHasFailedWithError(const platform::Error& error);
    // A start that could not begin: reported once; the registration is
    // released and the empty file deleted only when this cache made them.
    void startHasFailedWithError(const platform::Error& error, bool holdsRegistration, bool madeFile);
    bool appendDataToFile(const platform::Data& data);
    bool appendDataToFileWithError(const platform::Data& data, platform::Error* error);
    // Makes the file empty and holds it for this download; *heldElsewhere
    // when another process's download holds it.
    bool createEmptyFileWithError(platform::Error* error, bool* heldElsewhere);
    // Lets the file go (at success or failure), for another download to replace.
    void releaseFile();

    using DelegateCall = void (*)(DVAResourceCacheDelegate&, const std::shared_ptr<DVAResourceCache>&,
                                  const platform::Error*);
    void notifyForRequestID(int requestID, DelegateCall call, std::optional<platform::Error> error = {});
    void notifyCachingStartedWithRequestID(int requestID);
    void notifyCachingHasReceivedResponseWithRequestID(int requestID);
    void notifyCachingSucceededWithRequestID(int requestID);
    void notifyCachingFailedForRequestIDWithError(int requestID, const platform::Error& error);

    const std::shared_ptr<platform::DispatchQueue> lockQueue_;
    const platform::URLRequest request_;
    const std::string cacheID_;
    const platform::URLPtr fileURL_;
    // Guarded by lockQueue_.
    platform::Dictionary responseHeaders_;
    std::weak_ptr<DVAResourceCacheDelegate> delegate_;
    platform::URLConnectionPtr connection_;
    unsigned cachingState_ = DVAResourceCachingStateNotStarted;
    int requestID_ = 0;
    bool hasBeenUsed_ = false;
    int fileLock_ = -1;  // an open descriptor of the file, locked while caching
    // Bytes appended to the file (counted in the process's bytes in flight
    // until the download ends), and the size of the directory's other files
    // at the start.
    std::atomic<std::int64_t> written_{0};
    std::int64_t usageAtStart_ = 0;
    // Takes this download's bytes out of the process's bytes in flight.
    void stopCountingWrittenBytes();
    std::optional<platform::Error> limitErrorForMoreBytes(std::int64_t count) const;
};

// The only way cache files are deleted. Accepts a file URL without query or
// fragment whose standardised, symlink-resolved path names a regular file
// (or link) directly inside the SDK's cache directory with the extension
// "zcache"; anything else is refused with an internal request error (code
// 11). A file that does not exist counts as deleted.
bool DVARemoveZCacheFileAtURL(const platform::URLPtr& fileURL, platform::Error* error);

// The stable 32-bit hash of a string's UTF-8 bytes (MurmurHash3, seed 0) in
// lower-case hexadecimal without leading zeros; the same in every process.
std::string dva_stableHashString(std::string_view text);

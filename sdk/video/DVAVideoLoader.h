#pragma once
// DVAVideoLoader: turns one video URL into a player item. An http or https
// URL is handed to the media framework as it is. A "zcache" URL names a
// resource that the SDK core caches into a local file: the loader asks for
// that file and plays it while it is still being downloaded, serving it to
// the player under the private scheme "dva-stream" through the asset's
// resource loader. A read of bytes the file does not hold yet waits until the
// resource cache reports new data. Reads are answered with at most the bytes
// they asked for.
//
// A read that waits is ended with an error when the cache that writes the
// file goes away or ends without success, when no cache is writing the file,
// or when no new data arrives within the wait limit (`setMaximumWait`), so
// a stalled download never leaves the player waiting for ever.
//
// Only http, https and zcache sources are accepted (a zcache URL's inner URL
// only http or https); others fail with code 11.
//
// A loader is used once: one `loadURL` per object. Start and failure are each
// announced at most once, on the main queue.
//
// Threading: `loadURL` and `cancel` on the main thread; the resource
// loader's messages on the global high-priority queue; the cache's
// notifications on the main thread. The waiting list is guarded by a mutex.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/media/AssetResourceLoader.h"
#include "platform/media/PlayerItem.h"
#include "platform/media/URLAsset.h"
#include "platform/runtime/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class DVAVideoLoader;
class DVAZCacheURLLoader;

inline constexpr const char* kDVAVideoLoaderStreamScheme = "dva-stream";
// How long a read may wait for new data, by default (seconds).
inline constexpr double kDVAVideoLoaderDefaultMaximumWait = 30.0;

// Both sent on the main queue.
class DVAVideoLoaderDelegate {
public:
    virtual ~DVAVideoLoaderDelegate() = default;
    // The loader's player item is ready to be put into a player.
    virtual void videoLoaderDidStartedLoadingURL(const std::shared_ptr<DVAVideoLoader>& loader,
                                                 const platform::URLPtr& url) = 0;
    virtual void videoLoaderDidFailToLoadURLWithError(const std::shared_ptr<DVAVideoLoader>& loader,
                                                      const platform::URLPtr& url,
                                                      const std::optional<platform::Error>& error) = 0;
};

class DVAVideoLoader : public platform::Object,
                       public platform::AssetResourceLoaderDelegate {
public:
    // Answers where the cached file of a zcache URL is: once, on any thread,
    // with the file URL, the content type, the content length and an error
    // (the file URL is present exactly when the error is not).
    using ZCacheCompletion = std::function<void(const platform::URLPtr& fileURL,
                                                const std::optional<std::string>& contentType,
                                                std::int64_t contentLength,
                                                const std::optional<platform::Error>& error)>;
    using ZCacheResolver = std::function<void(const platform::URLPtr& zcacheURL, ZCacheCompletion completion)>;

    static std::shared_ptr<DVAVideoLoader> create();
    // By default a DVAZCacheURLLoader asks the SDK core; set before `loadURL`.
    void setZCacheResolver(ZCacheResolver resolver) { zcacheResolver_ = std::move(resolver); }
    ~DVAVideoLoader() override;

    // Starts the one load.
    void loadURL(const platform::URLPtr& url);
    // Ends all waiting reads with code 11 and stops watching the cache.
    void cancel();

    const platform::PlayerItemPtr& playerItem() const { return playerItem_; }
    bool hasBeenUsed() const { return hasBeenUsed_; }
    const platform::URLPtr& sourceURL() const { return sourceURL_; }
    std::shared_ptr<DVAVideoLoaderDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DVAVideoLoaderDelegate> delegate) { delegate_ = std::move(delegate); }

    // Seconds a waiting read may go without new data before it fails.
    void setMaximumWait(double seconds);
    std::size_t pendingRequestCount() const;

    // The resource loader's messages.
    bool resourceLoaderShouldWaitForLoadingOfRequestedResource(
        const std::shared_ptr<platform::AssetResourceLoader>& loader,
        const platform::AssetResourceLoadingRequestPtr& request) override;
    void resourceLoaderDidCancelLoadingRequest(const std::shared_ptr<platform::AssetResourceLoader>& loader,
                                               const platform::AssetResourceLoadingRequestPtr& request) override;
    // The cache wrote another chunk (or finished); main thread.
    void resourceCacheDidUpdateCacheNotification();

    // The stream URL under which a cache file is served.
    static platform::URLPtr streamURLForFileURL(const platform::URLPtr& fileURL);
    // Whether a source is one the loader accepts (http, https, or a zcache
    // URL whose inner URL is http or https).
    static bool isAcceptedSourceURL(const platform::URLPtr& url);

    std::string className() const override { return "DVAVideoLoader"; }

private:
    DVAVideoLoader();

    struct Processed {
        bool complete = false;
        std::optional<platform::Error> error;
    };
    std::shared_ptr<DVAVideoLoader> self();
    void loadZCacheURL();
    void serveFile(const platform::URLPtr& fileURL, const std::optional<std::string>& contentType,
                   std::int64_t contentLength);
    Processed processRequest(const platform::AssetResourceLoadingRequestPtr& request);
    void observeResourceCacheUpdates();
    // Serves what the file holds to the waiting reads, and settles them when
    // the cache is done or gone.
    void serveWaitingRequests();
    void stopObservingResourceCacheUpdates();
    void scheduleWaitCheck();
    void checkWaitingRequests(std::uint64_t generation);
    // Requests that can get no more bytes (the cache is done or gone):
    // finished at the end of a complete file, failed otherwise.
    void settleWaitingRequestsLocked(bool cacheSucceeded, std::optional<platform::Error>* failure);
    void cancelLocked();
    void stopObservingLocked();
    void notifyStarted();
    void notifyFailed(const platform::URLPtr& url, const std::optional<platform::Error>& error);

    platform::URLPtr sourceURL_;
    std::shared_ptr<DVAZCacheURLLoader> zcacheURLLoader_;
    ZCacheResolver zcacheResolver_;
    bool hasNotifiedVideoLoadingStarted_ = false;  // main thread
    bool hasNotifiedVideoLoadingFailed_ = false;   // main thread
    platform::URLPtr fileURL_;
    std::optional<std::string> contentType_;
    std::int64_t contentLength_ = 0;
    std::shared_ptr<platform::URLAsset> cachedResourceAsset_;
    bool hasBeenUsed_ = false;
    platform::PlayerItemPtr playerItem_;
    std::weak_ptr<DVAVideoLoaderDelegate> delegate_;

    mutable std::mutex mutex_;
    std::vector<platform::AssetResourceLoadingRequestPtr> pendingRequests_;  // guarded by mutex_
    bool isObservingResourceCache_ = false;                                  // guarded by mutex_
    bool cancelled_ = false;                                                 // guarded by mutex_
    double maximumWait_ = kDVAVideoLoaderDefaultMaximumWait;                 // guarded by mutex_
    std::uint64_t dataGeneration_ = 0;  // bumps on each new chunk; guarded by mutex_
    bool waitCheckScheduled_ = false;   // guarded by mutex_
    std::uint64_t waitGeneration_ = 0;  // the chunk count when the wait began; guarded by mutex_
    double waitStarted_ = 0;            // monotonic seconds; guarded by mutex_
    platform::ObjectPtr cacheObservation_;  // guarded by mutex_
};

/*
 * Turns one source URL into a player item and, for a zcache source, feeds the player from a file
 * that may still be growing. A lookup finds the file, the asset is given a private-scheme URL, and
 * the player's reads come back here as loading requests. A read that the file can't fill yet joins
 * a waiting list, which is tried again on cache notifications and watched by a repeating timer.
 * The list, the cancelled flag and the wait clock share one non-recursive mutex, so helpers ending
 * in "Locked" expect it held. Announcements to the delegate go through the main queue.
 */
#include "sdk/video/DVAVideoLoader.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "sdk/net/DVAResourceCache.h"
#include "sdk/net/DVAResourceCachesStatus.h"
#include "sdk/net/DVAZCacheURLLoader.h"
#include "sdk/values/DVARequestError.h"

#include <algorithm>
#include <fstream>

namespace {

// How often a waiting read looks at its cache when no chunk arrives (seconds).
constexpr double kWaitCheckInterval = 1.0;
// A read is answered in pieces of at most this many bytes: a read that asks
// for a whole clip costs no more memory here than one piece.
constexpr std::int64_t kReadPieceBytes = 1024 * 1024;

// Gives the loader's own failures one shared code, so they differ by message alone; errors from
// the file system are passed on as they come.
platform::Error loaderError(const std::string& message) {
    return DVARequestError::errorWithCodeCustomMessage(kDVAErrorInternalError, message);
}

// A null URL, or one without a scheme or a host, is answered with false, so callers need no null
// check of their own.
bool isWebScheme(const platform::URLPtr& url) {
    return url && url->scheme() && (*url->scheme() == "http" || *url->scheme() == "https") && url->host();
}

std::string urlText(const platform::URLPtr& url) { return url ? url->absoluteString() : std::string("(null)"); }

} // namespace

// The constructor is private, which rules out std::make_shared here. Creation through a shared_ptr
// is what lets self() work later.
std::shared_ptr<DVAVideoLoader> DVAVideoLoader::create() {
    return std::shared_ptr<DVAVideoLoader>(new DVAVideoLoader());
}

DVAVideoLoader::DVAVideoLoader() = default;

DVAVideoLoader::~DVAVideoLoader() {
    // What cancel does, for the loader's own state: the reads it holds end,
    // and the cache is no longer watched.
    std::lock_guard lock(mutex_);
    // Usable during destruction because it never calls self(): shared_from_this() throws once the
    // last owner is gone.
    cancelLocked();
}

std::shared_ptr<DVAVideoLoader> DVAVideoLoader::self() {
    return std::static_pointer_cast<DVAVideoLoader>(shared_from_this());
}

// The zcache wrapper is taken off once and the inner URL must then be a web URL. A zcache URL
// around a file URL, or around another zcache URL, is therefore refused.
bool DVAVideoLoader::isAcceptedSourceURL(const platform::URLPtr& url) {
    if (isWebScheme(url)) return true;
    if (!url || url->scheme() != kDVAZCacheURLScheme) return false;
    return isWebScheme(DVAURLFromZCacheURL(url));
}

platform::URLPtr DVAVideoLoader::streamURLForFileURL(const platform::URLPtr& fileURL) {
    if (!fileURL || !fileURL->path()) return nullptr;
    return platform::URL::create(std::string(kDVAVideoLoaderStreamScheme) + "://" + *fileURL->path());
}

// Zero, a negative number or NaN fails the comparison and restores the default of 30 seconds, so
// the wait can't be switched off here.
void DVAVideoLoader::setMaximumWait(double seconds) {
    std::lock_guard lock(mutex_);
    maximumWait_ = seconds > 0 ? seconds : kDVAVideoLoaderDefaultMaximumWait;
}

std::size_t DVAVideoLoader::pendingRequestCount() const {
    std::lock_guard lock(mutex_);
    return pendingRequests_.size();
}

// ---- Loading ----

void DVAVideoLoader::loadURL(const platform::URLPtr& url) {
    platform::assertIsMainThread();
    if (hasBeenUsed_) {
        notifyFailed(url, loaderError("Video loader already used."));
        return;
    }
    // Set before the source is checked, so a refused URL uses up the loader as well.
    hasBeenUsed_ = true;
    sourceURL_ = url;
    if (!isAcceptedSourceURL(url)) {
        notifyFailed(url, loaderError("Video source URL " + urlText(url) +
                                      " is not supported: only http, https and zcache sources can be played."));
        return;
    }
    if (url->scheme() == kDVAZCacheURLScheme) {
        loadZCacheURL();
        return;
    }
    // Web sources need no resource loader, so the waiting list and the cache watching stay idle
    // for them. The item is stored before the announcement because the delegate fetches it through
    // playerItem().
    playerItem_ = platform::PlayerItem::create(url);
    notifyStarted();
}

// Asks where the cached file is, through the injected resolver if there is one, else through a
// DVAZCacheURLLoader. The shared completion holds the loader weakly, so a slow lookup doesn't keep
// a dropped loader alive.
void DVAVideoLoader::loadZCacheURL() {
    std::weak_ptr<DVAVideoLoader> weakSelf = self();
    ZCacheCompletion completion = [weakSelf](const platform::URLPtr& fileURL,
                                             const std::optional<std::string>& contentType,
                                             std::int64_t contentLength, const std::optional<platform::Error>& error) {
        // The answer may arrive on any thread, while the asset and the player item are set up on
        // the main one.
        platform::DispatchQueue::main()->async([weakSelf, fileURL, contentType, contentLength, error] {
            auto self = weakSelf.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->mutex_);
                // A cancel may have come between the request and this turn; going on would build
                // an item for a load that has ended.
                if (self->cancelled_) return;
            }
            // An answer that carries both a file and an error counts as a failure.
            if (fileURL && !error) self->serveFile(fileURL, contentType, contentLength);
            else self->notifyFailed(self->sourceURL_, error);
        });
    };
    if (zcacheResolver_) {
        zcacheResolver_(sourceURL_, std::move(completion));
        return;
    }
    // Kept in a member so that the lookup object outlives this call; cancelLocked() lets go of it.
    zcacheURLLoader_ = DVAZCacheURLLoader::create();
    zcacheURLLoader_->loadZCacheURLWithCompletionBlock(
        sourceURL_, [completion](const platform::URLPtr&, const platform::URLPtr& fileURL,
                                 const std::optional<std::string>& contentType, std::int64_t contentLength,
                                 const std::optional<platform::Error>& error) {
            completion(fileURL, contentType, contentLength, error);
        });
}

void DVAVideoLoader::serveFile(const platform::URLPtr& fileURL, const std::optional<std::string>& contentType,
                               std::int64_t contentLength) {
    auto streamURL = streamURLForFileURL(fileURL);
    if (!streamURL) {
        notifyFailed(sourceURL_, loaderError("Video loader got no cached file for " + urlText(sourceURL_)));
        return;
    }
    {
        // These fields are read from the resource loader's queue, so they are written under the
        // mutex, and before the delegate is attached below and reads can begin.
        std::lock_guard lock(mutex_);
        fileURL_ = fileURL;
        contentType_ = contentType;
        contentLength_ = contentLength;
        pendingRequests_.clear();
    }
    cachedResourceAsset_ = platform::URLAsset::create(streamURL);
    // The media framework can't load the private scheme by itself. The delegate therefore has to
    // be in place before an item is made from the asset and starts asking for bytes.
    cachedResourceAsset_->resourceLoader()->setDelegate(
        std::static_pointer_cast<platform::AssetResourceLoaderDelegate>(self()),
        platform::DispatchQueue::global(platform::DispatchQueue::Priority::High));
    playerItem_ = platform::PlayerItem::createWithAsset(cachedResourceAsset_);
    notifyStarted();
}

// ---- Announcements ----

void DVAVideoLoader::notifyStarted() {
    std::weak_ptr<DVAVideoLoader> weakSelf = self();
    platform::DispatchQueue::main()->async([weakSelf] {
        auto self = weakSelf.lock();
        if (!self || self->hasNotifiedVideoLoadingStarted_) return;
        self->hasNotifiedVideoLoadingStarted_ = true;
        if (auto delegate = self->delegate()) delegate->videoLoaderDidStartedLoadingURL(self, self->sourceURL_);
    });
}

// The flag is tested inside the block, on the main queue, so several failures queued from
// different threads still lead to one announcement.
void DVAVideoLoader::notifyFailed(const platform::URLPtr& url, const std::optional<platform::Error>& error) {
    std::weak_ptr<DVAVideoLoader> weakSelf = self();
    platform::DispatchQueue::main()->async([weakSelf, url, error] {
        auto self = weakSelf.lock();
        if (!self || self->hasNotifiedVideoLoadingFailed_) return;
        self->hasNotifiedVideoLoadingFailed_ = true;
        if (auto delegate = self->delegate()) delegate->videoLoaderDidFailToLoadURLWithError(self, url, error);
    });
}

// ---- Serving reads ----

DVAVideoLoader::Processed DVAVideoLoader::processRequest(const platform::AssetResourceLoadingRequestPtr& request) {
    Processed result;
    if (auto* information = request->contentInformationRequest()) {
        information->setContentType(platform::preferredTypeIdentifierForMIMEType(contentType_.value_or("")));
        // This is the full length given by the lookup, not the present size of the file, so the
        // player can plan reads beyond what has been downloaded.
        information->setContentLength(contentLength_);
        information->setByteRangeAccessSupported(true);
    }
    auto* data = request->dataRequest();
    if (!data) return result;

    const std::string path = request->URL() && request->URL()->path() ? *request->URL()->path() : std::string();
    platform::Error attributesError;
    auto attributes = platform::FileManager::defaultManager()->attributesOfItemAtPath(path, &attributesError);
    if (!attributes) {
        result.error = attributesError;
        return result;
    }
    const auto size = static_cast<std::int64_t>(attributes->fileSize);
    const std::int64_t end = data->requestedOffset() + data->requestedLength();
    // A request that was partly answered goes on from where it stopped. Asked for 500 bytes at
    // 1000 and given 200, it has a current offset of 1200 and an end of 1500, so 300 bytes are
    // left.
    const std::int64_t offset = data->currentOffset() != 0 ? data->currentOffset() : data->requestedOffset();
    std::int64_t read = 0;
    // A file that doesn't reach the offset yet is no error: nothing is read and the request stays
    // incomplete.
    if (size > offset && end > offset) {
        // Never more than the read asked for: up to its end, and what the file holds.
        const std::int64_t wanted = std::min(end - offset, size - offset);
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            result.error = platform::Error::withDescription(
                "NSCocoaErrorDomain", 257, "The file \"" + path + "\" couldn't be opened.");
            return result;
        }
        file.seekg(offset);
        // With pieces of 1 MiB, a read of 2.5 MiB is answered as 1, 1 and 0.5 MiB.
        while (read < wanted) {
            platform::Data bytes(static_cast<std::size_t>(std::min(wanted - read, kReadPieceBytes)));
            file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // Reaching the end of the file also sets the fail bit, so a short read is told from a
            // real error by eof().
            if (!file && !file.eof()) {
                result.error = loaderError("Video loader encountered error while reading cached file " +
                                           urlText(request->URL()));
                return result;
            }
            bytes.resize(static_cast<std::size_t>(file.gcount()));
            // The file ended sooner than its attributes said; without this exit the loop would
            // never advance.
            if (bytes.empty()) break;
            read += static_cast<std::int64_t>(bytes.size());
            data->respondWithData(bytes);
        }
    }
    // With offset 1200 and end 1500, a file of 1400 bytes yields 200, and 1400 < 1500 means wait.
    // Once the file has 1500 bytes, the next pass starts at 1400, yields 100 and completes.
    result.complete = offset + read >= end;
    return result;
}

// Tries the read at once and parks it if bytes are missing. False declines a request of another
// scheme; true means that the request has been taken on, even if it has already been finished with
// an error.
bool DVAVideoLoader::resourceLoaderShouldWaitForLoadingOfRequestedResource(
    const std::shared_ptr<platform::AssetResourceLoader>&, const platform::AssetResourceLoadingRequestPtr& request) {
    if (!request || !request->URL() || request->URL()->scheme() != kDVAVideoLoaderStreamScheme) return false;
    std::optional<platform::Error> failure;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            request->finishLoadingWithError(loaderError("Video loading has been explicitly canceled."));
            return true;
        }
        auto processed = processRequest(request);
        if (processed.complete) {
            request->finishLoading();
        } else if (processed.error) {
            request->finishLoadingWithError(*processed.error);
            cancelLocked();
            failure = processed.error;
        } else {
            // The wait clock belongs to the whole list: the first waiting read starts it, and
            // reads that join later share it.
            if (pendingRequests_.empty()) {
                waitStarted_ = platform::Clock::current()->monotonic();
                waitGeneration_ = dataGeneration_;
            }
            pendingRequests_.push_back(request);
        }
    }
    // Done after the lock is released, because observeResourceCacheUpdates() takes the same mutex.
    // It returns at once when nothing is waiting.
    if (failure) notifyFailed(sourceURL_, failure);
    else observeResourceCacheUpdates();
    return true;
}

void DVAVideoLoader::resourceLoaderDidCancelLoadingRequest(const std::shared_ptr<platform::AssetResourceLoader>&,
                                                           const platform::AssetResourceLoadingRequestPtr& request) {
    std::lock_guard lock(mutex_);
    // The player gave this read up, so it is dropped without being finished. Once the last one
    // goes, there is no reason to listen to the cache.
    pendingRequests_.erase(std::remove(pendingRequests_.begin(), pendingRequests_.end(), request),
                           pendingRequests_.end());
    if (pendingRequests_.empty()) stopObservingLocked();
}

// ---- Watching the cache ----

void DVAVideoLoader::observeResourceCacheUpdates() {
    platform::URLPtr fileURL;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || pendingRequests_.empty()) return;
        fileURL = fileURL_;
    }
    auto cache = DVAResourceCachesStatus::sharedInstance()->resourceCacheForFileURL(fileURL);
    bool startedObserving = false;
    if (cache && !cache->cachingSucceeded()) {
        std::lock_guard lock(mutex_);
        // Checked again because the mutex was free during the cache lookup, when a cancel or
        // another read's call may have come in.
        if (!isObservingResourceCache_ && !cancelled_) {
            isObservingResourceCache_ = true;
            startedObserving = true;
            std::weak_ptr<DVAVideoLoader> weakSelf = self();
            cacheObservation_ = platform::NotificationCenter::defaultCenter()->addObserverForName(
                DVAResourceCacheDidUpdateCacheNotification, cache.get(), nullptr,
                [weakSelf](const platform::Notification&) {
                    if (auto self = weakSelf.lock()) self->resourceCacheDidUpdateCacheNotification();
                });
        }
    }
    if (!cache || cache->cachingSucceeded()) {
        // No chunk will come: serve what the file holds now.
        resourceCacheDidUpdateCacheNotification();
        return;
    }
    // The waiting reads found the file short before the cache was watched: a
    // chunk the cache appended in between posted its notification to no one,
    // and no later one may come (it may have been the last). Now that every
    // further chunk is heard, look at the file once more.
    if (startedObserving) serveWaitingRequests();
    scheduleWaitCheck();
}

void DVAVideoLoader::resourceCacheDidUpdateCacheNotification() {
    {
        std::lock_guard lock(mutex_);
        // Counts as new data for checkWaitingRequests(), which restarts the wait clock when the
        // number has moved.
        ++dataGeneration_;
    }
    serveWaitingRequests();
}

void DVAVideoLoader::serveWaitingRequests() {
    std::optional<platform::Error> failure;
    platform::URLPtr fileURL;
    {
        std::lock_guard lock(mutex_);
        fileURL = fileURL_;
    }
    auto cache = DVAResourceCachesStatus::sharedInstance()->resourceCacheForFileURL(fileURL);
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        std::vector<platform::AssetResourceLoadingRequestPtr> completed;
        // Walks a copy because the failure branch erases from the list itself.
        for (const auto& request : std::vector(pendingRequests_)) {
            auto processed = processRequest(request);
            if (processed.error) {
                request->finishLoadingWithError(*processed.error);
                // Taken off the list before cancelLocked(), which ends whatever is still listed
                // and would otherwise finish this request a second time.
                pendingRequests_.erase(std::remove(pendingRequests_.begin(), pendingRequests_.end(), request),
                                       pendingRequests_.end());
                cancelLocked();
                failure = processed.error;
                break;
            }
            if (processed.complete) completed.push_back(request);
        }
        if (!failure) {
            for (const auto& request : completed) {
                pendingRequests_.erase(std::remove(pendingRequests_.begin(), pendingRequests_.end(), request),
                                       pendingRequests_.end());
                request->finishLoading();
            }
            // With the cache done (or gone) no further chunk comes: the rest
            // cannot wait.
            if (!cache || cache->cachingSucceeded()) settleWaitingRequestsLocked(cache != nullptr, &failure);
            if (failure) cancelLocked();
            if (pendingRequests_.empty()) stopObservingLocked();
        }
    }
    // The error was kept in a local so that it can be announced after the mutex is released.
    if (failure) notifyFailed(sourceURL_, failure);
}

// Expects the mutex held. A successful cache proves the file complete; without one, the size must
// reach a known length. With a length of 5000, a file of 5000 bytes ends the reads normally and
// one of 4200 fails them. An unknown length (0) proves nothing, so the reads fail.
void DVAVideoLoader::settleWaitingRequestsLocked(bool cacheSucceeded, std::optional<platform::Error>* failure) {
    if (pendingRequests_.empty()) return;
    std::int64_t size = -1;
    if (fileURL_ && fileURL_->path())
        if (auto attributes = platform::FileManager::defaultManager()->attributesOfItemAtPath(*fileURL_->path()))
            size = static_cast<std::int64_t>(attributes->fileSize);
    const bool fileComplete = cacheSucceeded || (size >= 0 && contentLength_ > 0 && size >= contentLength_);
    // Emptied first, so that the cancelLocked() that follows a failure finds no request to end
    // twice.
    auto requests = std::move(pendingRequests_);
    pendingRequests_.clear();
    if (fileComplete) {
        // A read past the end of a complete file ends with what there was.
        for (const auto& request : requests) request->finishLoading();
        return;
    }
    const auto error = loaderError("Video download of " + urlText(sourceURL_) +
                                   " ended before the requested bytes arrived.");
    for (const auto& request : requests) request->finishLoadingWithError(error);
    *failure = error;
}

// Covers what notifications can't tell: a cache that vanished or a download that stalled. The flag
// keeps one timer pending at a time, and a wait limit under a second shortens the interval, so a
// limit of 0.25 is checked after 0.25 seconds.
void DVAVideoLoader::scheduleWaitCheck() {
    std::uint64_t generation = 0;
    double interval = kWaitCheckInterval;
    {
        std::lock_guard lock(mutex_);
        if (waitCheckScheduled_ || cancelled_) return;
        waitCheckScheduled_ = true;
        generation = dataGeneration_;
        interval = std::min(kWaitCheckInterval, maximumWait_);
    }
    std::weak_ptr<DVAVideoLoader> weakSelf = self();
    platform::DispatchQueue::main()->after(platform::Seconds(interval), [weakSelf, generation] {
        auto self = weakSelf.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            // Cleared before the check, which may need to schedule the next one.
            self->waitCheckScheduled_ = false;
        }
        self->checkWaitingRequests(generation);
    });
}

void DVAVideoLoader::checkWaitingRequests(std::uint64_t generation) {
    platform::URLPtr fileURL;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || pendingRequests_.empty()) return;
        fileURL = fileURL_;
    }
    (void)generation;
    auto cache = DVAResourceCachesStatus::sharedInstance()->resourceCacheForFileURL(fileURL);
    if (!cache || cache->cachingSucceeded()) {
        // The download is over (done, failed or cancelled): settle now.
        resourceCacheDidUpdateCacheNotification();
        return;
    }
    std::optional<platform::Error> failure;
    {
        std::lock_guard lock(mutex_);
        // Data came since the last look, so the clock restarts now. With a limit of 30, a chunk
        // noticed at second 110 moves the deadline to 140; the failure comes with the first check
        // at or after that.
        if (waitGeneration_ != dataGeneration_) {
            waitGeneration_ = dataGeneration_;
            waitStarted_ = platform::Clock::current()->monotonic();
        }
        if (platform::Clock::current()->monotonic() - waitStarted_ >= maximumWait_) {
            const auto error = loaderError("Video download of " + urlText(sourceURL_) + " stalled.");
            // Ended here with the stall error and then cleared, because cancelLocked() would
            // report them as cancelled.
            for (const auto& request : pendingRequests_) request->finishLoadingWithError(error);
            pendingRequests_.clear();
            cancelLocked();
            failure = error;
        }
    }
    if (failure) {
        notifyFailed(sourceURL_, failure);
        return;
    }
    scheduleWaitCheck();
}

// ---- Stopping ----

void DVAVideoLoader::stopObservingResourceCacheUpdates() {
    std::lock_guard lock(mutex_);
    stopObservingLocked();
}

// Expects the mutex held and may be called repeatedly. Clearing the flag lets a later waiting read
// start listening again.
void DVAVideoLoader::stopObservingLocked() {
    if (cacheObservation_) platform::NotificationCenter::defaultCenter()->removeObserver(cacheObservation_.get());
    cacheObservation_ = nullptr;
    isObservingResourceCache_ = false;
}

void DVAVideoLoader::cancel() {
    std::lock_guard lock(mutex_);
    cancelLocked();
}

// Expects the mutex held. The cancelled flag is never reset, so the loader stays ended. A second
// call finds an empty list and finishes nothing twice.
void DVAVideoLoader::cancelLocked() {
    stopObservingLocked();
    cancelled_ = true;
    // Detaches the loader from the asset so that new reads are no longer sent here.
    if (cachedResourceAsset_)
        cachedResourceAsset_->resourceLoader()->setDelegate({}, platform::DispatchQueue::global(
                                                                    platform::DispatchQueue::Priority::High));
    auto requests = std::move(pendingRequests_);
    pendingRequests_.clear();
    for (const auto& request : requests)
        request->finishLoadingWithError(loaderError("Video loading has been explicitly canceled."));
    zcacheURLLoader_ = nullptr;
}

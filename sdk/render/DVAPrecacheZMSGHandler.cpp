#include "sdk/render/DVAPrecacheZMSGHandler.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UUID.h"
#include "platform/net/HTTPURLResponse.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/net/DVANSURLRequestUtilities.h"
#include "sdk/render/DVAAdView.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

namespace {
constexpr const char* kCacheQueueName = "com.dovade.zizad.precache";
// What a download may have brought that its page's count does not have yet:
// the connection reads no further until the main queue has counted it (a
// download over the loopback outran a busy main thread by 13 MiB).
constexpr std::size_t kChargeWindowHighMark = 1024 * 1024;
constexpr std::size_t kChargeWindowLowMark = 256 * 1024;

// Extensions the cache file gets by MIME type, so that players that go by
// the name recognise the file.
constexpr std::array<std::pair<const char*, const char*>, 12> kExtensions{{
    {"video/mp4", "mp4"},
    {"video/webm", "webm"},
    {"video/quicktime", "mov"},
    {"video/x-m4v", "m4v"},
    {"video/mp2t", "ts"},
    {"audio/mpeg", "mp3"},
    {"audio/mp4", "m4a"},
    {"image/jpeg", "jpg"},
    {"image/png", "png"},
    {"image/gif", "gif"},
    {"text/html", "html"},
    {"application/javascript", "js"},
}};

std::string absoluteStringOrEmpty(const platform::URLPtr& url) { return url ? url->absoluteString() : std::string(); }

DVAPrecacheZMSGHandler::CacheFileOpener& cacheFileOpener() {
    static DVAPrecacheZMSGHandler::CacheFileOpener opener;
    return opener;
}

std::mutex gLimitsMutex;
DVAPrecacheLimits gLimits;
// The bytes in the files of every handler, against the total bound.
std::atomic<std::uint64_t> gHeldBytes{0};

// Counts `bytes` against the total bound unless they would pass it.
bool reserveTotal(std::uint64_t bytes, std::uint64_t bound) {
    std::uint64_t held = gHeldBytes.load();
    do {
        if (held > bound || bytes > bound - held) return false;
    } while (!gHeldBytes.compare_exchange_weak(held, held + bytes));
    return true;
}
} // namespace

void DVAPrecacheZMSGHandler::setLimits(const DVAPrecacheLimits& limits) {
    std::lock_guard lock(gLimitsMutex);
    gLimits = limits;
}

DVAPrecacheLimits DVAPrecacheZMSGHandler::limits() {
    std::lock_guard lock(gLimitsMutex);
    return gLimits;
}

std::uint64_t DVAPrecacheZMSGHandler::totalHeldBytes() { return gHeldBytes.load(); }

void DVAPrecacheZMSGHandler::setCacheFileOpenerForTesting(CacheFileOpener opener) {
    cacheFileOpener() = std::move(opener);
}

DVAPrecacheZMSGHandler::~DVAPrecacheZMSGHandler() {
    // A callback holds the handler while it runs, so none runs now.
    if (preloadConnection_) preloadConnection_->cancel();
    if (cacheOperationQueue_) cacheOperationQueue_->cancelAllOperations();
    if (cacheFileHandle_) cacheFileHandle_->closeFile();
    if (!cacheDirectory_.empty()) platform::FileManager::defaultManager()->removeItemAtPath(cacheDirectory_);
    gHeldBytes -= heldBytes_;
}

bool DVAPrecacheZMSGHandler::isDownloadableURL(const platform::URLPtr& url) {
    if (!url || !url->host() || url->host()->empty()) return false;
    const std::string scheme = platform::asciiLowercased(url->scheme().value_or(""));
    return scheme == "http" || scheme == "https";
}

std::string DVAPrecacheZMSGHandler::cacheFileNameForMIMEType(const std::string& MIMEType) {
    const std::string type = platform::asciiLowercased(MIMEType);
    for (const auto& [mime, extension] : kExtensions)
        if (type == mime) return std::string(kDVAPrecacheFileName) + "." + extension;
    return kDVAPrecacheFileName;
}

const DVAZMSGActionTable* DVAPrecacheZMSGHandler::actionBlockDictionary() const {
    static const DVAZMSGActionTable table{
        {"precache", action(&DVAPrecacheZMSGHandler::adViewDidReceivePrecacheNotification)}};
    return &table;
}

void DVAPrecacheZMSGHandler::adViewDidReceivePrecacheNotification(const DVAAdViewPtr& adView,
                                                                  const platform::Dictionary& parameters) {
    platform::assertIsMainThread();
    const platform::Value* src = parameters.find("src");
    bool usableSource = false;
    {
        platform::MutexLocker lock(mutex_);
        // Events go to the first ad view that asked, for as long as it lives.
        if (!adView_.lock()) {
            adView_ = adView;
            hadAdView_ = adView != nullptr;
            pageLog_ = DVAAdView::pageLogLimitOf(adView);
        }
        if (src) {
            auto url = src->isString() ? platform::URL::create(*src->asString()) : nullptr;
            usableSource = isDownloadableURL(url);
            if (usableSource) sourceURL_ = url;
        }
    }
    if (src && !usableSource)
        DVAAdView::pageLogLimitOf(adView)->log("Precache source is no http(s) URL; ignored: ", src->stringValue());
    if (parameters.contains("abort")) abort();
    else if (usableSource) preload();
}

void DVAPrecacheZMSGHandler::preload() {
    platform::assertIsMainThread();
    if (hasStartedPreloading_) return;
    auto source = sourceURL();
    if (!source) return;
    auto request = dva_requestForURL(source, std::nullopt, std::nullopt, std::nullopt);
    if (!request) return;
    auto self = std::static_pointer_cast<DVAPrecacheZMSGHandler>(shared_from_this());
    std::uint64_t download;
    double seconds;
    {
        platform::MutexLocker lock(mutex_);
        limits_ = limits();
        download = ++download_;
        seconds = limits_.seconds;
        ended_ = progressSent_ = progressDue_ = progressTimerSet_ = false;
        if (slotAllowanceLocked() < 1) {
            // The slot's pages have taken all they may for now: asking again goes nowhere near the network.
            hasStartedPreloading_ = true;
            cancelPastBoundLocked("slot");
            return;
        }
    }
    cacheOperationQueue_ = platform::OperationQueue::create(kCacheQueueName, 1);
    preloadConnection_ = platform::URLConnection::create(*request, self, false);
    preloadConnection_->setDelegateQueue(cacheOperationQueue_);
    preloadConnection_->setReceiveWindow(kChargeWindowHighMark, kChargeWindowLowMark);
    preloadConnection_->start();
    hasStartedPreloading_ = true;
    platform::DispatchQueue::main()->after(platform::Seconds(seconds),
                                           [weak = std::weak_ptr<DVAPrecacheZMSGHandler>(self), download] {
        if (auto handler = weak.lock()) handler->downloadTimeIsUp(download);
    });
}

void DVAPrecacheZMSGHandler::downloadTimeIsUp(std::uint64_t download) {
    platform::assertIsMainThread();
    {
        platform::MutexLocker lock(mutex_);
        if (download != download_ || ended_) return;
        pageLog_->log("Precache stopped, not finished in time: ", absoluteStringOrEmpty(sourceURL_));
    }
    abort();
}

void DVAPrecacheZMSGHandler::adViewPageWillGo(const DVAAdViewPtr& adView) {
    platform::assertIsMainThread();
    {
        platform::MutexLocker lock(mutex_);
        if (!adView || adView_.lock() != adView) return;
        // Counted for the page that goes, or not at all.
        uncharged_ = 0;
    }
    lastBytesAfterCleanUp();
}

void DVAPrecacheZMSGHandler::abort() {
    platform::assertIsMainThread();
    const std::int64_t bytes = lastBytesAfterCleanUp();
    platform::MutexLocker lock(mutex_);
    endLocked(static_cast<std::uint64_t>(bytes), kDVAPrecacheCanceledEvent);
}

std::int64_t DVAPrecacheZMSGHandler::lastBytesAfterCleanUp() {
    platform::assertIsMainThread();
    if (preloadConnection_) {
        preloadConnection_->cancel();
        preloadConnection_ = nullptr;
    }
    if (cacheOperationQueue_) {
        // Callbacks already queued or running finish first; none writes to a closed file.
        cacheOperationQueue_->cancelAllOperations();
        cacheOperationQueue_->waitUntilAllOperationsAreFinished();
        cacheOperationQueue_ = nullptr;
    }
    std::uint64_t bytes;
    {
        platform::MutexLocker lock(mutex_);
        bytes = fileOffsetLocked();
        removeCacheFilesLocked();
        // The download's timers find another number; its connection takes nothing back.
        ++download_;
        unreleased_ = 0;
    }
    hasStartedPreloading_ = false;
    return static_cast<std::int64_t>(bytes);
}

void DVAPrecacheZMSGHandler::dispatchPrecacheEventWithBytesLoadedTotalBytesEvent(std::uint64_t bytesLoaded,
                                                                                 std::int64_t totalBytes,
                                                                                 const std::string& event) {
    platform::MutexLocker lock(mutex_);
    postEventLocked(bytesLoaded, totalBytes, event);
}

void DVAPrecacheZMSGHandler::postEventLocked(std::uint64_t bytesLoaded, std::int64_t totalBytes, const std::string& event) {
    platform::Dictionary info{
        {"bytesLoaded", static_cast<std::int64_t>(bytesLoaded)},
        {"totalBytes", totalBytes},
        {"event", event},
        {"src", absoluteStringOrEmpty(sourceURL_)},
        {"cachedSrc", absoluteStringOrEmpty(cachedURL_)},
    };
    // Always through the main queue, and queued with the lock held, so that
    // events land in the order they were made, on whichever thread.
    platform::DispatchQueue::main()->async([adView = adView_, info = std::move(info)] {
        if (auto view = adView.lock()) view->postJSNotificationUserInfo(kDVAPrecacheEventName, info);
    });
}

void DVAPrecacheZMSGHandler::progressLocked(std::uint64_t bytesLoaded) {
    if (ended_) return;
    const double now = platform::Clock::current()->monotonic();
    if (!progressTimerSet_ && (!progressSent_ || now - lastProgressTime_ >= limits_.progressInterval)) {
        progressSent_ = true;
        lastProgressTime_ = now;
        postEventLocked(bytesLoaded, expectedDataLength_, kDVAPrecacheProgressEvent);
        return;
    }
    progressDue_ = true;
    if (progressTimerSet_) return;
    progressTimerSet_ = true;
    const double wait = std::max(0.0, lastProgressTime_ + limits_.progressInterval - now);
    auto self = std::static_pointer_cast<DVAPrecacheZMSGHandler>(shared_from_this());
    platform::DispatchQueue::main()->after(platform::Seconds(wait),
                                           [weak = std::weak_ptr<DVAPrecacheZMSGHandler>(self), download = download_] {
        if (auto handler = weak.lock()) handler->sendDueProgress(download);
    });
}

void DVAPrecacheZMSGHandler::sendDueProgress(std::uint64_t download) {
    platform::MutexLocker lock(mutex_);
    if (download != download_) return;
    progressTimerSet_ = false;
    if (!progressDue_ || ended_) return;
    progressDue_ = false;
    lastProgressTime_ = platform::Clock::current()->monotonic();
    postEventLocked(fileOffsetLocked(), expectedDataLength_, kDVAPrecacheProgressEvent);
}

void DVAPrecacheZMSGHandler::endLocked(std::uint64_t bytesLoaded, const std::string& event) {
    // The last progress is always sent, before the end.
    if (progressDue_ && !ended_) postEventLocked(bytesLoaded, expectedDataLength_, kDVAPrecacheProgressEvent);
    progressDue_ = false;
    ended_ = true;
    postEventLocked(bytesLoaded, expectedDataLength_, event);
}

const char* DVAPrecacheZMSGHandler::boundPassedByLocked(std::uint64_t bytes) {
    if (bytes > limits_.fileBytes || fileOffsetLocked() > limits_.fileBytes - bytes) return "file";
    if (static_cast<double>(bytes) > slotAllowanceLocked()) {
        // Spent: the later downloads stop before they start, until it has filled again.
        slotLeft_ = 0;
        return "slot";
    }
    if (!reserveTotal(bytes, limits_.totalBytes)) return "total";
    heldBytes_ += bytes;
    slotLeft_ -= static_cast<double>(bytes);
    return nullptr;
}

double DVAPrecacheZMSGHandler::slotAllowanceLocked() {
    const double now = platform::Clock::current()->monotonic();
    const auto burst = static_cast<double>(limits_.slotBytes);
    slotLeft_ = slotTakenAt_ < 0 ? burst : std::min(burst, slotLeft_ + std::max(0.0, now - slotTakenAt_) * limits_.slotBytesPerSecond);
    slotTakenAt_ = now;
    return slotLeft_;
}

void DVAPrecacheZMSGHandler::scheduleChargeLocked() {
    if (chargeQueued_) return;
    chargeQueued_ = true;
    platform::DispatchQueue::main()->async(
        [weak = std::weak_ptr<DVAPrecacheZMSGHandler>(std::static_pointer_cast<DVAPrecacheZMSGHandler>(shared_from_this()))] {
            if (auto handler = weak.lock()) handler->chargePage();
        });
}

void DVAPrecacheZMSGHandler::chargePage() {
    platform::assertIsMainThread();
    std::shared_ptr<DVAAdView> adView;
    std::uint64_t bytes, released;
    {
        platform::MutexLocker lock(mutex_);
        chargeQueued_ = false;
        bytes = std::exchange(uncharged_, 0);
        released = std::exchange(unreleased_, 0);
        adView = adView_.lock();
    }
    // Counted before the connection may bring more.
    if (adView && bytes) adView->countDownloadForPage(bytes);
    if (preloadConnection_ && released) preloadConnection_->releaseReceivedBytes(released);
}

void DVAPrecacheZMSGHandler::cancelPastBoundLocked(const char* bound) {
    pageLog_->log("Precache stopped past the " + std::string(bound) + " bound of its downloads: ",
                  absoluteStringOrEmpty(sourceURL_));
    const std::uint64_t bytes = fileOffsetLocked();
    removeCacheFilesLocked();
    cachedURL_ = nullptr;
    endLocked(bytes, kDVAPrecacheCanceledEvent);
}

platform::URLPtr DVAPrecacheZMSGHandler::sourceURL() const {
    platform::MutexLocker lock(mutex_);
    return sourceURL_;
}

platform::URLPtr DVAPrecacheZMSGHandler::cachedURL() const {
    platform::MutexLocker lock(mutex_);
    return cachedURL_;
}

std::optional<platform::URLRequest> DVAPrecacheZMSGHandler::connectionWillSendRequestRedirectResponse(
    const platform::URLConnectionPtr&, const platform::URLRequest& request, const platform::URLResponsePtr& redirectResponse) {
    // A redirect to anything but http(s) ends the load with the redirect
    // response, which is no 2xx answer and so is not stored.
    if (redirectResponse && !isDownloadableURL(request.URL())) return std::nullopt;
    return request;
}

void DVAPrecacheZMSGHandler::connectionDidReceiveResponse(const platform::URLConnectionPtr& connection,
                                                          const platform::URLResponsePtr& response) {
    bool stored = false;
    {
        platform::MutexLocker lock(mutex_);
        // A response that comes again starts the file again, in a new directory.
        removeCacheFilesLocked();
        cachedURL_ = nullptr;
        expectedDataLength_ = response ? response->expectedContentLength() : -1;
        auto http = std::dynamic_pointer_cast<const platform::HTTPURLResponse>(response);
        const bool success = response && (!http || (http->statusCode() >= 200 && http->statusCode() < 300));
        // A length past the file bound is not waited for.
        const bool fits = expectedDataLength_ < 0 || static_cast<std::uint64_t>(expectedDataLength_) <= limits_.fileBytes;
        if (success && !fits) {
            cancelPastBoundLocked("file");
        } else if (success) {
            platform::Error error;
            auto temporary = DVADevice::sharedInstance()->temporaryDirectoryURLWithCreationError(true, &error);
            const std::optional<std::string> base = temporary ? temporary->path() : std::nullopt;
            auto files = platform::FileManager::defaultManager();
            if (base) {
                const std::string directory = *base + "/" + platform::UUID().uuidString();
                if (files->createDirectoryAtPath(directory, true, &error)) {
                    cacheDirectory_ = directory;
                    const std::string path = directory + "/" + cacheFileNameForMIMEType(response->MIMEType());
                    cachedURL_ = platform::URL::fileURL(path);
                    if (files->writeData(std::string_view(), path, false, &error))
                        cacheFileHandle_ = cacheFileOpener() ? cacheFileOpener()(path, &error)
                                                             : platform::FileHandle::forWritingAtPath(path, &error);
                }
            }
            stored = cacheFileHandle_ != nullptr;
            if (stored) {
                progressLocked(0);
            } else {
                cachedURL_ = nullptr;
                DVALogWithLevel(kDVALogLevelPublic, "Precache file could not be made: %@", error.description());
            }
        }
        // Nothing of this answer can be kept: stop it rather than download into nowhere.
        if (!stored && !ended_) endLocked(fileOffsetLocked(), kDVAPrecacheCanceledEvent);
    }
    if (!stored) connection->cancel();
}

void DVAPrecacheZMSGHandler::connectionDidReceiveData(const platform::URLConnectionPtr& connection,
                                                      const platform::Data& data) {
    bool stop = false;
    {
        platform::MutexLocker lock(mutex_);
        // Handed back to the connection once the page's count has it (chargePage).
        unreleased_ += data.size();
        scheduleChargeLocked();
        if (ended_ || !cacheFileHandle_) return;
        if (hadAdView_ && adView_.expired()) {
            // The ad view that asked is gone, and with it the page: nobody waits for the file.
            removeCacheFilesLocked();
            ended_ = stop = true;
        } else if (const char* bound = boundPassedByLocked(data.size())) {
            cancelPastBoundLocked(bound);
            stop = true;
        } else {
            platform::Error error;
            if (cacheFileHandle_->writeData(data, &error) && !cacheFileGoneLocked(&error)) {
                uncharged_ += data.size();
                progressLocked(cacheFileHandle_->seekToEndOfFile());
            } else {
                // A file that cannot take the data (a full disk), or that is
                // no longer there to be used, ends the download.
                DVALogWithLevel(kDVALogLevelPublic, "Precache file write failed: %@", error.description());
                const std::uint64_t bytes = cacheFileHandle_->offsetInFile();
                cacheFileHandle_->closeFile();
                cacheFileHandle_ = nullptr;
                endLocked(bytes, kDVAPrecacheCanceledEvent);
                stop = true;
            }
        }
    }
    if (stop) connection->cancel();
}

void DVAPrecacheZMSGHandler::connectionDidFinishLoading(const platform::URLConnectionPtr&) {
    platform::MutexLocker lock(mutex_);
    if (ended_) return;
    std::uint64_t bytes = 0;
    bool complete = false;
    if (cacheFileHandle_) {
        bytes = cacheFileHandle_->offsetInFile();
        // A file that cannot be flushed (a full disk or a failing device
        // may tell only now) may not hold what was written to it.
        platform::Error error;
        const bool flushed = cacheFileHandle_->synchronizeFile(&error);
        cacheFileHandle_->closeFile();
        cacheFileHandle_ = nullptr;
        complete = flushed && !cacheFileGoneLocked(&error);
        if (!complete) DVALogWithLevel(kDVALogLevelPublic, "Precache file write failed: %@", error.description());
    }
    // Without a file nothing was kept: no completion to announce.
    endLocked(bytes, complete ? kDVAPrecacheCompleteEvent : kDVAPrecacheCanceledEvent);
}

void DVAPrecacheZMSGHandler::connectionDidFailWithError(const platform::URLConnectionPtr&, const platform::Error&) {
    platform::MutexLocker lock(mutex_);
    if (!ended_) endLocked(fileOffsetLocked(), kDVAPrecacheCanceledEvent);
}

void DVAPrecacheZMSGHandler::removeCacheFilesLocked() {
    gHeldBytes -= heldBytes_;
    heldBytes_ = 0;
    if (cacheFileHandle_) {
        cacheFileHandle_->closeFile();
        cacheFileHandle_ = nullptr;
    }
    auto files = platform::FileManager::defaultManager();
    if (!cacheDirectory_.empty()) {
        files->removeItemAtPath(cacheDirectory_);
        cacheDirectory_.clear();
    } else if (cachedURL_ && cachedURL_->path()) {
        files->removeItemAtPath(*cachedURL_->path());
    }
}

// The folder of the SDK's temporary files is emptied by another process of
// the app starting up, and by the system: the bytes written since went into
// a file no one can open.
bool DVAPrecacheZMSGHandler::cacheFileGoneLocked(platform::Error* error) const {
    const auto path = cachedURL_ ? cachedURL_->path() : std::nullopt;
    if (!path || platform::FileManager::defaultManager()->fileExistsAtPath(*path)) return false;
    platform::setError(error, platform::fileErrorFromErrno(ENOENT, *path, true));
    return true;
}

std::uint64_t DVAPrecacheZMSGHandler::fileOffsetLocked() const {
    return cacheFileHandle_ ? cacheFileHandle_->offsetInFile() : 0;
}

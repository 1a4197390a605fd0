#include "sdk/render/DVAPrecacheZMSGHandler.h"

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

#include <array>
#include <cerrno>
#include <utility>

namespace {
constexpr const char* kCacheQueueName = "com.dovade.zizad.precache";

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
} // namespace

void DVAPrecacheZMSGHandler::setCacheFileOpenerForTesting(CacheFileOpener opener) {
    cacheFileOpener() = std::move(opener);
}

DVAPrecacheZMSGHandler::~DVAPrecacheZMSGHandler() {
    // A callback holds the handler while it runs, so none runs now.
    if (preloadConnection_) preloadConnection_->cancel();
    if (cacheOperationQueue_) cacheOperationQueue_->cancelAllOperations();
    if (cacheFileHandle_) cacheFileHandle_->closeFile();
    if (!cacheDirectory_.empty()) platform::FileManager::defaultManager()->removeItemAtPath(cacheDirectory_);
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
        if (!adView_.lock()) adView_ = adView;
        if (src) {
            auto url = src->isString() ? platform::URL::create(*src->asString()) : nullptr;
            usableSource = isDownloadableURL(url);
            if (usableSource) sourceURL_ = url;
        }
    }
    if (src && !usableSource) {
        // The page's text, cut short: a page must not fill the log.
        std::string shown = src->stringValue();
        if (shown.size() > 200) shown = shown.substr(0, 200) + "…";
        DVALogWithLevel(kDVALogLevelPublic, "Precache source is no http(s) URL; ignored: %@", shown);
    }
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
    cacheOperationQueue_ = platform::OperationQueue::create(kCacheQueueName, 1);
    auto self = std::static_pointer_cast<DVAPrecacheZMSGHandler>(shared_from_this());
    preloadConnection_ = platform::URLConnection::create(*request, self, false);
    preloadConnection_->setDelegateQueue(cacheOperationQueue_);
    preloadConnection_->start();
    hasStartedPreloading_ = true;
}

void DVAPrecacheZMSGHandler::abort() {
    platform::assertIsMainThread();
    const std::int64_t bytes = lastBytesAfterCleanUp();
    std::int64_t expected;
    {
        platform::MutexLocker lock(mutex_);
        expected = expectedDataLength_;
    }
    dispatchPrecacheEventWithBytesLoadedTotalBytesEvent(static_cast<std::uint64_t>(bytes), expected,
                                                        kDVAPrecacheCanceledEvent);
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
    }
    hasStartedPreloading_ = false;
    return static_cast<std::int64_t>(bytes);
}

void DVAPrecacheZMSGHandler::dispatchPrecacheEventWithBytesLoadedTotalBytesEvent(std::uint64_t bytesLoaded,
                                                                                 std::int64_t totalBytes,
                                                                                 const std::string& event) {
    std::weak_ptr<DVAAdView> adView;
    platform::Dictionary info;
    {
        platform::MutexLocker lock(mutex_);
        adView = adView_;
        info = platform::Dictionary{
            {"bytesLoaded", static_cast<std::int64_t>(bytesLoaded)},
            {"totalBytes", totalBytes},
            {"event", event},
            {"src", absoluteStringOrEmpty(sourceURL_)},
            {"cachedSrc", absoluteStringOrEmpty(cachedURL_)},
        };
    }
    // Always through the main queue, so that an event made on the main thread
    // (abort) lands after those the callbacks made before it.
    platform::DispatchQueue::main()->async([adView, info = std::move(info)] {
        if (auto view = adView.lock()) view->postJSNotificationUserInfo(kDVAPrecacheEventName, info);
    });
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
    std::uint64_t bytes = 0;
    std::int64_t expected = 0;
    bool stored = false;
    {
        platform::MutexLocker lock(mutex_);
        // A response that comes again starts the file again, in a new directory.
        removeCacheFilesLocked();
        cachedURL_ = nullptr;
        auto http = std::dynamic_pointer_cast<const platform::HTTPURLResponse>(response);
        const bool success = response && (!http || (http->statusCode() >= 200 && http->statusCode() < 300));
        if (success) {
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
            if (cacheFileHandle_) {
                expectedDataLength_ = response->expectedContentLength();
                stored = true;
            } else {
                cachedURL_ = nullptr;
                DVALogWithLevel(kDVALogLevelPublic, "Precache file could not be made: %@", error.description());
            }
        } else {
            expectedDataLength_ = response ? response->expectedContentLength() : -1;
        }
        expected = expectedDataLength_;
        bytes = fileOffsetLocked();
    }
    if (stored) {
        dispatchPrecacheEventWithBytesLoadedTotalBytesEvent(0, expected, kDVAPrecacheProgressEvent);
        return;
    }
    // Nothing of this answer can be kept: stop it rather than download into nowhere.
    connection->cancel();
    dispatchPrecacheEventWithBytesLoadedTotalBytesEvent(bytes, expected, kDVAPrecacheCanceledEvent);
}

void DVAPrecacheZMSGHandler::connectionDidReceiveData(const platform::URLConnectionPtr& connection,
                                                      const platform::Data& data) {
    std::uint64_t bytes = 0;
    std::int64_t expected;
    bool failed = false;
    {
        platform::MutexLocker lock(mutex_);
        expected = expectedDataLength_;
        if (cacheFileHandle_) {
            platform::Error error;
            if (cacheFileHandle_->writeData(data, &error) && !cacheFileGoneLocked(&error)) {
                bytes = cacheFileHandle_->seekToEndOfFile();
            } else {
                // A file that cannot take the data (a full disk), or that is
                // no longer there to be used, ends the download.
                DVALogWithLevel(kDVALogLevelPublic, "Precache file write failed: %@", error.description());
                bytes = cacheFileHandle_->offsetInFile();
                cacheFileHandle_->closeFile();
                cacheFileHandle_ = nullptr;
                failed = true;
            }
        }
    }
    if (failed) {
        connection->cancel();
        dispatchPrecacheEventWithBytesLoadedTotalBytesEvent(bytes, expected, kDVAPrecacheCanceledEvent);
        return;
    }
    dispatchPrecacheEventWithBytesLoadedTotalBytesEvent(bytes, expected, kDVAPrecacheProgressEvent);
}

void DVAPrecacheZMSGHandler::connectionDidFinishLoading(const platform::URLConnectionPtr&) {
    std::uint64_t bytes = 0;
    std::int64_t expected;
    bool complete = false;
    {
        platform::MutexLocker lock(mutex_);
        expected = expectedDataLength_;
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
    }
    // Without a file nothing was kept: no completion to announce.
    dispatchPrecacheEventWithBytesLoadedTotalBytesEvent(bytes, expected,
                                                        complete ? kDVAPrecacheCompleteEvent : kDVAPrecacheCanceledEvent);
}

void DVAPrecacheZMSGHandler::connectionDidFailWithError(const platform::URLConnectionPtr&, const platform::Error&) {
    std::uint64_t bytes;
    std::int64_t expected;
    {
        platform::MutexLocker lock(mutex_);
        bytes = fileOffsetLocked();
        expected = expectedDataLength_;
    }
    dispatchPrecacheEventWithBytesLoadedTotalBytesEvent(bytes, expected, kDVAPrecacheCanceledEvent);
}

void DVAPrecacheZMSGHandler::removeCacheFilesLocked() {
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

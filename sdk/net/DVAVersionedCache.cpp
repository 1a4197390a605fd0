#include "sdk/net/DVAVersionedCache.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UUID.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/URLRequest.h"
#include "sdk/foundation/DVAInternalErrorAdditions.h"

namespace {

platform::Error internalError(std::string message) {
    return dva_errorWithCodeDescription(DVAInternalErrorCodeInternalError, std::move(message));
}

// The file's contents, when the URL names a readable local file of at most
// kDVAVersionedCacheMaxBytes; `tooLarge` tells when the file was larger.
std::optional<platform::Data> contentsOfFileURL(const platform::URLPtr& url, bool* tooLarge = nullptr) {
    if (tooLarge) *tooLarge = false;
    if (!url || !url->isFileURL() || !url->path()) return std::nullopt;
    const std::string path = *url->path();
    const auto over = [&](std::int64_t size) {
        if (size <= kDVAVersionedCacheMaxBytes) return false;
        if (tooLarge) *tooLarge = true;
        return true;
    };
    auto attributes = platform::FileManager::defaultManager()->attributesOfItemAtPath(path);
    if (attributes && over(static_cast<std::int64_t>(attributes->fileSize))) return std::nullopt;
    auto contents = platform::FileManager::defaultManager()->contentsAtPath(path);
    // Grown since it was looked at: no more is held than the limit.
    if (contents && over(static_cast<std::int64_t>(contents->size()))) return std::nullopt;
    return contents;
}

} // namespace

DVAVersionedCache::DVAVersionedCache(std::string_view cacheID)
    : cacheID_(dva_stableHashString(cacheID)),
      userDefaultsKey_(std::string(kDVAVersionedCacheUserDefaultsKeyPrefix) + ":" + cacheID_),
      lockQueue_(platform::DispatchQueue::createSerial(kDVAVersionedCacheQueueLabel)) {
    auto record = platform::UserDefaults::standard()->dictionaryForKey(userDefaultsKey_);
    if (!record) return;
    const auto* urlText = (*record)["url"].asString();
    auto url = urlText ? platform::URL::create(*urlText) : nullptr;
    auto contents = contentsOfFileURL(url);
    // An emptied file holds nothing of the version it was recorded for; kept,
    // it would stand for that version until the server names another. Nor
    // does a file of another length than the one recorded: another process
    // of the app (started before the record was made) downloads the same
    // version again into it, which begins with an empty file, or was ended
    // half-way through that.
    const platform::Value* length = record->find("length");
    if (!contents || contents->empty() ||
        (length && length->isInteger() && length->integerValue() != static_cast<std::int64_t>(contents->size()))) {
        // The record goes too, and reaches the disk before any download
        // starts: the same version downloads again into the file it names,
        // and a process ended half-way must not leave the next launch a
        // record that vouches for the part written.
        auto defaults = platform::UserDefaults::standard();
        defaults->removeObjectForKey(userDefaultsKey_);
        defaults->synchronize();
        return;
    }
    cacheURL_ = std::move(url);
    cacheData_ = std::move(contents);
    if (const auto* version = (*record)["version"].asString()) version_ = *version;
}

std::shared_ptr<DVAVersionedCache> DVAVersionedCache::createWithCacheID(std::string_view cacheID) {
    return std::shared_ptr<DVAVersionedCache>(new DVAVersionedCache(cacheID));
}

std::optional<platform::Data> DVAVersionedCache::cacheData() const {
    std::optional<platform::Data> result;
    lockQueue_->sync([&] { result = cacheData_; });
    return result;
}

std::optional<std::string> DVAVersionedCache::version() const {
    std::optional<std::string> result;
    lockQueue_->sync([&] { result = version_; });
    return result;
}

void DVAVersionedCache::updateWithURLVersionCompletionBlock(const platform::URLPtr& url,
                                                            const std::optional<std::string>& version,
                                                            CompletionBlock completionBlock) {
    if (version && this->version() == version) {
        executeCompletionBlockOnMainThreadWithError(std::move(completionBlock),
                                                    internalError("Cache version hasn't changed."));
        return;
    }
    std::optional<platform::Error> error;
    std::shared_ptr<DVAResourceCache> resourceCache;
    auto self = std::static_pointer_cast<DVAVersionedCache>(shared_from_this());
    lockQueue_->sync([&] {
        if (loading_) {
            error = internalError("A cache update is already on progress.");
            return;
        }
        resetState();
        // A download without a version gets a file of its own as well, so that
        // one that fails never takes the current file with it.
        const std::string fileVersion = version ? *version : platform::UUID().uuidString();
        platform::Error creationError;
        resourceCache = DVAResourceCache::createWithURLRequest(platform::URLRequest(url), cacheID_ + "." + fileVersion,
                                                               &creationError);
        if (!resourceCache) {
            error = creationError.domain.empty()
                        ? internalError("Failed to create resourcecache object for updating versioned cache.")
                        : creationError;
            return;
        }
        loading_ = true;
        completionBlock_ = completionBlock;
        newVersion_ = version;
        resourceCache_ = resourceCache;
        resourceCache->setDelegate(self);
    });
    if (error) {
        executeCompletionBlockOnMainThreadWithError(std::move(completionBlock), std::move(error));
        return;
    }
    resourceCache->start();
}

void DVAVersionedCache::resourceCacheDidSucceededCaching(const std::shared_ptr<DVAResourceCache>& cache) {
    bool tooLarge = false;
    auto contents = contentsOfFileURL(cache->fileURL(), &tooLarge);
    if (tooLarge) {
        DVARemoveZCacheFileAtURL(cache->fileURL(), nullptr);
        resetStateAndNotifyCompletionBlockWithError(internalError(
            "Downloaded file is larger than " + std::to_string(kDVAVersionedCacheMaxBytes) + " bytes."));
        return;
    }
    if (!contents) {
        resetStateAndNotifyCompletionBlockWithError(internalError("Downloaded file is corrupted."));
        return;
    }
    platform::URLPtr previousURL;
    platform::Dictionary record;
    lockQueue_->sync([&] {
        if (cacheURL_ && cacheURL_->absoluteString() != cache->fileURL()->absoluteString()) previousURL = cacheURL_;
        cacheURL_ = cache->fileURL();
        version_ = newVersion_;
        cacheData_ = std::move(contents);
        record.set("url", cacheURL_->absoluteString());
        if (version_) record.set("version", *version_);
        record.set("length", static_cast<std::int64_t>(cacheData_->size()));
    });
    platform::UserDefaults::standard()->setObjectForKey(record, userDefaultsKey_);
    if (previousURL) DVARemoveZCacheFileAtURL(previousURL, nullptr);
    resetStateAndNotifyCompletionBlockWithError(std::nullopt);
}

void DVAVersionedCache::resourceCacheDidFailCachingWithError(const std::shared_ptr<DVAResourceCache>&,
                                                             const platform::Error& error) {
    resetStateAndNotifyCompletionBlockWithError(error);
}

void DVAVersionedCache::resetState() {
    platform::assertIsCurrent(*lockQueue_);
    newVersion_.reset();
    completionBlock_ = nullptr;
    loading_ = false;
    if (auto cache = std::move(resourceCache_)) {
        resourceCache_.reset();
        cache->setDelegate({});
        cache->cancel();
    }
}

void DVAVersionedCache::resetStateAndNotifyCompletionBlockWithError(std::optional<platform::Error> error) {
    CompletionBlock completionBlock;
    lockQueue_->sync([&] {
        completionBlock = std::move(completionBlock_);
        resetState();
    });
    executeCompletionBlockOnMainThreadWithError(std::move(completionBlock), std::move(error));
}

void DVAVersionedCache::executeCompletionBlockOnMainThreadWithError(CompletionBlock completionBlock,
                                                                   std::optional<platform::Error> error) {
    if (!completionBlock) return;
    platform::DispatchQueue::main()->async(
        [completionBlock = std::move(completionBlock), error = std::move(error)] { completionBlock(error); });
}

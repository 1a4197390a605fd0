/*
 * Keeps a map from a file URL's text to the cache writing that file, and touches it only on one
 * serial queue. A download takes its entry before it writes and gives it up when it ends; lookups
 * in between return the registered object. Taking and looking up wait for the queue, while giving
 * up returns at once.
 */
#include "sdk/net/DVAResourceCachesStatus.h"

#include "sdk/net/DVAResourceCache.h"

DVAResourceCachesStatus::DVAResourceCachesStatus()
    : queue_(platform::DispatchQueue::createSerial(kDVAResourceCachesStatusQueueLabel)) {}

std::shared_ptr<DVAResourceCachesStatus> DVAResourceCachesStatus::sharedInstance() {
    // Lives to the end of the process: downloads may still finish during exit.
    static auto* instance = new std::shared_ptr<DVAResourceCachesStatus>(new DVAResourceCachesStatus());
    return *instance;
}

bool DVAResourceCachesStatus::lockCachingWithResourceCache(const std::shared_ptr<DVAResourceCache>& cache) {
    if (!cache || !cache->fileURL()) return false;
    const std::string key = cache->fileURL()->absoluteString();
    bool locked = false;
    // An existing entry is left untouched and gives false, so check and insertion are one step;
    // the same cache asking twice is refused too.
    queue_->sync([&] { locked = resourceCaches_.emplace(key, cache).second; });
    return locked;
}

// Erases by URL without comparing caches, so only the holder of the entry may call this.
void DVAResourceCachesStatus::resourceCacheStoppedCaching(const std::shared_ptr<DVAResourceCache>& cache) {
    if (!cache || !cache->fileURL()) return;
    auto self = std::static_pointer_cast<DVAResourceCachesStatus>(shared_from_this());
    queue_->async([self, key = cache->fileURL()->absoluteString()] {
        std::shared_ptr<DVAResourceCache> released;
        if (auto found = self->resourceCaches_.find(key); found != self->resourceCaches_.end()) {
            // Moved out first, so that erasing the entry cannot drop the last reference on this
            // queue.
            released = std::move(found->second);
            self->resourceCaches_.erase(found);
        }
        // The cache may go away here; let it do so on the main thread, where
        // its connection lives.
        if (released) platform::DispatchQueue::main()->async([released = std::move(released)] {});
    });
}

std::shared_ptr<DVAResourceCache> DVAResourceCachesStatus::resourceCacheForFileURL(const platform::URLPtr& fileURL) {
    if (!fileURL) return nullptr;
    std::shared_ptr<DVAResourceCache> cache;
    queue_->sync([&] {
        if (auto found = resourceCaches_.find(fileURL->absoluteString()); found != resourceCaches_.end())
            cache = found->second;
    });
    return cache;
}

bool DVAResourceCachesStatus::isCachingInProgressForFileURL(const platform::URLPtr& fileURL) {
    return resourceCacheForFileURL(fileURL) != nullptr;
}

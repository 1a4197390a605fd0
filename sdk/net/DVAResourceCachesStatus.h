#pragma once
// DVAResourceCachesStatus: the process-wide registry of the resource caches
// that are writing, keyed by their file URL's absolute string, so that only
// one cache writes a given file at a time. A registered cache is held until
// it stops caching. Locks are decided synchronously on the registry's serial
// queue; releases are queued.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Object.h"

#include <map>
#include <memory>
#include <string>

inline constexpr const char* kDVAResourceCachesStatusQueueLabel = "com.dovade.zizad.resource-caches-status";

class DVAResourceCache;

class DVAResourceCachesStatus : public platform::Object {
public:
    static std::shared_ptr<DVAResourceCachesStatus> sharedInstance();

    std::string className() const override { return "DVAResourceCachesStatus"; }

    // Registers the cache under its file URL; false when it has none or
    // another cache is registered there.
    bool lockCachingWithResourceCache(const std::shared_ptr<DVAResourceCache>& cache);
    // Removes the entry for the cache's file URL.
    void resourceCacheStoppedCaching(const std::shared_ptr<DVAResourceCache>& cache);
    std::shared_ptr<DVAResourceCache> resourceCacheForFileURL(const platform::URLPtr& fileURL);
    // False for a null URL.
    bool isCachingInProgressForFileURL(const platform::URLPtr& fileURL);

private:
    DVAResourceCachesStatus();

    const std::shared_ptr<platform::DispatchQueue> queue_;
    std::map<std::string, std::shared_ptr<DVAResourceCache>> resourceCaches_;  // guarded by queue_
};

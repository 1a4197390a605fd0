#pragma once
// DVAInterstitialPool: the prefetched interstitials of one request key of the
// interstitial cache, oldest first. The pool adds one entry per `fill` while
// it holds fewer than its depth, drops entries older than its time limit and
// hands out its oldest entry. Its delegate (the cache's refill policy) hears
// every addition and removal and answers with further fills.
//
// Threads: the list, the request and the delegate live on the pool's serial
// queue "com.dovade.zizad.interstitial-pool"; getters wait on it, setters,
// fills and expiry run asynchronously. Entries are made on the main thread.
// Delegate calls go out on the default-priority global queue. Entries the
// pool lets go of are released on the main queue (their slots belong there).
#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/Object.h"
#include "sdk/ad/DVARequest.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DVAInterstitialCacheEntry;
class DVAInterstitialPool;

inline constexpr const char* kDVAInterstitialPoolMaxPoolDepthKey = "/dovade/ads/zads:interstitial_ad_pool:max_pool_depth";
inline constexpr const char* kDVAInterstitialPoolTimeLimitKey = "/dovade/ads/zads:interstitial_ad_pool:time_limit_sec";
inline constexpr std::int64_t kDVAInterstitialPoolDefaultDepth = 2;
inline constexpr double kDVAInterstitialPoolDefaultTimeLimit = 1200.0;
// Bounds that keep a mistaken setting from turning prefetching into a stream
// of ad requests: the depth is at most 5, and a positive time limit is at
// least 60 seconds (0 or less still turns expiry off).
inline constexpr std::int64_t kDVAInterstitialPoolMaxDepth = 5;
inline constexpr double kDVAInterstitialPoolMinTimeLimit = 60.0;

// Told of the pool's changes, on a global queue. Both optional.
class DVAInterstitialPoolDelegate {
public:
    virtual ~DVAInterstitialPoolDelegate() = default;
    virtual bool interstitialPoolDidAddEntry(const std::shared_ptr<DVAInterstitialPool>&) { return false; }
    virtual bool interstitialPoolDidRemoveEntry(const std::shared_ptr<DVAInterstitialPool>&) { return false; }
};

class DVAInterstitialPool : public platform::Object {
public:
    // Copies the request; nullptr without a request.
    static std::shared_ptr<DVAInterstitialPool> createWithRequest(const DVARequestPtr& request, const std::string& adUnitID);
    ~DVAInterstitialPool() override;
    std::string className() const override { return "DVAInterstitialPool"; }

    DVARequestPtr request() const;
    // New entries are built from a copy of this request.
    void setRequest(const DVARequestPtr& request);
    std::shared_ptr<DVAInterstitialPoolDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<DVAInterstitialPoolDelegate>& delegate);
    const std::string& adUnitID() const { return adUnitID_; }

    // Any thread: adds one entry when the pool holds fewer than its depth.
    virtual void fill();
    // The oldest entry, removed from the pool (loaded or still loading), or nullptr.
    std::shared_ptr<DVAInterstitialCacheEntry> nextEntry();
    std::size_t entryCount() const;

    // The settings as used, read from the standard user defaults and bounded.
    static std::int64_t maxPoolDepth();
    static double timeLimit();

protected:
    DVAInterstitialPool(DVARequestPtr request, std::string adUnitID);

private:
    // On the pool's queue.
    void addCacheEntryWithTimeoutMaxCount(double timeout, std::int64_t maxCount);
    void scheduleTimeoutCacheEntry(double timeout, const std::shared_ptr<DVAInterstitialCacheEntry>& entry);
    void removeObject(const std::shared_ptr<DVAInterstitialCacheEntry>& entry);
    void tellDelegate(bool (DVAInterstitialPoolDelegate::*method)(const std::shared_ptr<DVAInterstitialPool>&));
    std::shared_ptr<DVAInterstitialPool> selfPool() {
        return std::static_pointer_cast<DVAInterstitialPool>(shared_from_this());
    }

    std::vector<std::shared_ptr<DVAInterstitialCacheEntry>> entries_;
    DVARequestPtr request_;
    std::shared_ptr<DVAInterstitialPoolDelegate> delegate_;
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    const std::string adUnitID_;
};

#pragma once
// DVAContentHashing: the periodic walk of the screen's view tree whose texts
// become content fingerprints for ad requests. While it runs, the top view
// controller's view tree is walked every kDVATraversalIntervalKey seconds (10
// by default); the text of its web views (UIKit flavour: each page is asked
// for it without waiting, and one that has not answered 2 s after the walk's
// last visit adds nothing) and text views, in visiting order, becomes one
// DVAContent per walk, hashed on the serial queue
// kDVAContentHashingQueueLabel, and the contents with a fingerprint join a
// queue of the last kDVAContentQueueMaximumCapacityKey walks (10 by default).
// The ad servers switch it on and off (kDVAContentURLEnabledKey, read at
// start-up and by the ad fetcher). One process-wide object; main thread.
#include "platform/dispatch/DispatchQueue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class DVAContent;
class DVAContentQueue;
class DVAScheduler;

// Standard user-defaults keys.
inline constexpr const char* kDVAContentURLEnabledKey = "/dovade/ads/content_url_enabled";
inline constexpr const char* kDVAContentQueueMaximumCapacityKey = "/dovade/ads/content_queue_maximum_capacity";
inline constexpr const char* kDVATraversalIntervalKey = "/dovade/ads/traversal_interval";
inline constexpr const char* kDVAContentHashingQueueLabel = "com.dovade.zizad.content-hashing";

class DVAContentHashing {
public:
    static std::shared_ptr<DVAContentHashing> sharedInstance();

    // Starting while it runs does nothing; a new start begins a new queue.
    void startContentHashing();
    // Stops the walks; the queue and its contents stay.
    void stopContentHashing();
    bool isContentHashing() const { return scheduler_ != nullptr; }
    // The fingerprint of the queued content with the highest score, whose
    // score then drops by the served penalty; nullopt when there is none.
    std::optional<std::string> fingerprintWithServedPenaltyDeduction();
    const std::shared_ptr<DVAContentQueue>& contentQueue() const { return contentQueue_; }
    // Test support: hears, on the hashing queue, the content of each finished
    // walk and whether it joined the queue; empty to stop.
    static void setContentWalkObserverForTesting(
        std::function<void(const std::shared_ptr<DVAContent>&, bool queued)> observer);

private:
    DVAContentHashing() = default;

    // The scheduler exists exactly while it runs.
    std::shared_ptr<DVAContentQueue> contentQueue_;
    std::shared_ptr<DVAScheduler> scheduler_;
    std::shared_ptr<platform::DispatchQueue> contentHashingQueue_;
};

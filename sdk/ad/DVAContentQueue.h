#pragma once
// DVAContentQueue: the recent finished contents of content collection, at
// most `size` of them, keyed by their walk's sequence number and dropped
// oldest first. A new content first pushes out the older ones with the same
// fingerprint (deduplicate), so the queue holds distinct fingerprints. Ad
// requests take the fingerprint of the content with the highest score.
//
// Threads: any. The queue's table is guarded by its own mutex, so the
// content-hashing queue may add to it while the main thread reads the best
// content. Contents are complete before they are enqueued.
#include "platform/dispatch/Mutex.h"
#include "platform/runtime/Object.h"
#include "sdk/ad/DVAContent.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVAContentQueue : public platform::Object {
public:
    static std::shared_ptr<DVAContentQueue> createWithQueueSize(std::uint32_t size);

    // Nothing for a null content or a capacity of 0; a full queue first drops its oldest content.
    void enqueueContent(const DVAContentPtr& content);
    // Removes, of the given content and each other queued content with the
    // same fingerprint, the one with the smaller sequence number.
    void deduplicate(const DVAContentPtr& content);
    // The first content met with the greatest score above 0, or nullptr.
    DVAContentPtr contentWithHighestScore() const;
    DVAContentPtr contentWithSequenceNumber(std::uint32_t sequenceNumber) const;
    // The best content's fingerprint after its served penalty, in one step
    // under the lock; nullopt when no content has a score above 0.
    std::optional<std::string> fingerprintWithServedPenaltyDeduction();

    std::uint32_t size() const { return size_; }
    std::size_t count() const;
    // The sequence numbers in the order they were enqueued, oldest first.
    std::vector<std::uint32_t> sequenceNumbers() const;

    std::string className() const override { return "DVAContentQueue"; }

private:
    explicit DVAContentQueue(std::uint32_t size) : size_(size) {}
    DVAContentPtr contentWithHighestScoreLocked() const REQUIRES(mutex_);
    void removeLocked(std::uint32_t sequenceNumber) REQUIRES(mutex_);

    const std::uint32_t size_;
    mutable platform::Mutex mutex_;
    std::map<std::uint32_t, DVAContentPtr> contents_ GUARDED_BY(mutex_);
    std::vector<std::uint32_t> sequenceNumbers_ GUARDED_BY(mutex_);
};

#pragma once
// DVAStatisticDictionary: thread-safe counters, lists and values of the
// application or of one ad, reported with ad requests.
//
// Every change runs asynchronously on the dictionary's own serial queue and
// returns at once; reads are synchronous on that queue, so they see every
// change the same thread queued before. A change may ask that the delegate be
// told: all such requests that pile up on the queue before the notification
// step runs are coalesced into one didUpdateStatisticDictionary call,
// delivered on the queue the delegate names. didFinishModifying freezes the
// dictionary: later changes are dropped and the delegate is let go. The
// statistics belong to the serial queue (platform::assertIsCurrent checks it
// where the notification step is queued); the delegate is guarded by a mutex.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Shared by the statistic dictionaries and the statistics core.
inline constexpr const char* kDVAStatisticsQueueLabel = "com.dovade.zizad.statistics";

class DVAStatisticDictionary;

class DVAStatisticDictionaryDelegate {
public:
    virtual ~DVAStatisticDictionaryDelegate() = default;
    // The queue on which the delegate wants to be told; nullptr: it is not told.
    virtual std::shared_ptr<platform::DispatchQueue> notificationQueue() = 0;
    // Runs on notificationQueue().
    virtual void didUpdateStatisticDictionary(const std::shared_ptr<DVAStatisticDictionary>& dictionary) = 0;
};

class DVAStatisticDictionary : public platform::Object {
public:
    // Empty statistics on a new serial queue with `label`; the delegate is held weakly.
    static std::shared_ptr<DVAStatisticDictionary> createWithQueueLabel(
        const std::string& label, std::weak_ptr<DVAStatisticDictionaryDelegate> delegate = {});
    // The same with the label kDVAStatisticsQueueLabel.
    static std::shared_ptr<DVAStatisticDictionary> createWithDelegate(
        std::weak_ptr<DVAStatisticDictionaryDelegate> delegate);
    static std::shared_ptr<DVAStatisticDictionary> create();

    std::string className() const override { return "DVAStatisticDictionary"; }
    // "<DVAStatisticDictionary: 0x…>\nqueue: <label>\nstatistics: <pretty JSON>".
    std::string description() const override;

    std::shared_ptr<DVAStatisticDictionaryDelegate> delegate() const;
    void setDelegate(std::weak_ptr<DVAStatisticDictionaryDelegate> delegate);
    const std::shared_ptr<platform::DispatchQueue>& serialQueue() const { return serialQueue_; }
    bool allowDictionaryModification() const { return allowDictionaryModification_; }

    // Stops all changes (those already queued run first), waits until the
    // delegate's queue has delivered what was queued there, and drops the
    // delegate. Blocks: never call it on the serial queue or the delegate's queue.
    void didFinishModifying();

    // ---- Changes (asynchronous) ----
    // A null value removes the key.
    void setObjectForKeyShouldNotifyDelegate(platform::Value value, const std::string& key, bool notify);
    void setObjectForKeyedSubscript(platform::Value value, const std::string& key);
    // Adds to the number under the key (0 when absent); a value that is not a number is left alone.
    void addNumberToNumberForKeyShouldNotifyDelegate(std::int64_t number, const std::string& key, bool notify);
    void incrementNumberForKeyShouldNotifyDelegate(const std::string& key, bool notify);
    void decrementNumberForKeyShouldNotifyDelegate(const std::string& key, bool notify);
    // Appends to the array under the key (a new one when absent); a value that is not an array is left alone.
    void addObjectToArrayWithKeyShouldNotifyDelegate(platform::Value object, const std::string& key, bool notify);

    // ---- Reads (synchronous) ----
    // The value under the key; null when absent.
    platform::Value objectForKeyedSubscript(const std::string& key) const;
    // A copy of all statistics.
    platform::Dictionary dictionary() const;

private:
    DVAStatisticDictionary(const std::string& label, std::weak_ptr<DVAStatisticDictionaryDelegate> delegate);
    std::shared_ptr<DVAStatisticDictionary> self();
    // Queues `change` on the serial queue; it is dropped once modification has ended.
    void dispatchAsyncShouldNotifyDelegate(bool notify, std::function<void(platform::Dictionary&)> change);
    // On the serial queue (checked): queues one notification step covering every change already waiting.
    void enqueueNotificationBlock();

    platform::Dictionary statistics_;              // serial queue only
    std::atomic<bool> allowDictionaryModification_{true};  // written on the serial queue
    bool hasEnqueuedNotificationBlock_ = false;    // serial queue only
    std::weak_ptr<DVAStatisticDictionaryDelegate> delegate_ GUARDED_BY(delegateLock_);
    mutable platform::Mutex delegateLock_;
    std::shared_ptr<platform::DispatchQueue> serialQueue_;
};

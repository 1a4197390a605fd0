/*
 * Funnels each change through one private helper onto a serial queue, where the statistics and the
 * pending-notification flag can be used without a lock. A change that asks for notification queues
 * a second step behind the changes already waiting, and that step hops to the delegate's queue for
 * the call. Reads wait on the same serial queue and return copies. Ending modification closes the
 * queue to changes, lets pending notifications through, and only then releases the delegate.
 */
#include "sdk/foundation/DVAStatisticDictionary.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/foundation/DVAJSONAdditions.h"

#include <cstdio>

std::shared_ptr<DVAStatisticDictionary> DVAStatisticDictionary::createWithQueueLabel(
    const std::string& label, std::weak_ptr<DVAStatisticDictionaryDelegate> delegate) {
    return std::shared_ptr<DVAStatisticDictionary>(new DVAStatisticDictionary(label, std::move(delegate)));
}

std::shared_ptr<DVAStatisticDictionary> DVAStatisticDictionary::createWithDelegate(
    std::weak_ptr<DVAStatisticDictionaryDelegate> delegate) {
    return createWithQueueLabel(kDVAStatisticsQueueLabel, std::move(delegate));
}

std::shared_ptr<DVAStatisticDictionary> DVAStatisticDictionary::create() { return createWithDelegate({}); }

DVAStatisticDictionary::DVAStatisticDictionary(const std::string& label,
                                               std::weak_ptr<DVAStatisticDictionaryDelegate> delegate)
    : delegate_(std::move(delegate)), serialQueue_(platform::DispatchQueue::createSerial(label)) {}

std::shared_ptr<DVAStatisticDictionary> DVAStatisticDictionary::self() {
    return std::static_pointer_cast<DVAStatisticDictionary>(shared_from_this());
}

std::string DVAStatisticDictionary::description() const {
    // This read waits on the serial queue, so a description must not be requested from a block
    // running on that queue: it would wait for itself.
    const platform::Dictionary statistics = dictionary();
    auto json = dva_JSONStringPretty(statistics, true, nullptr);
    // Statistics that cannot be written as JSON are still shown, in the value's own description.
    const std::string text = json ? *json : platform::Value(statistics).description();
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + address + ">\nqueue: " + serialQueue_->label() + "\nstatistics: " + text;
}

std::shared_ptr<DVAStatisticDictionaryDelegate> DVAStatisticDictionary::delegate() const {
    platform::MutexLocker lock(delegateLock_);
    // The strong reference returned keeps the delegate alive after the mutex is released, so
    // callers can use it without holding the lock.
    return delegate_.lock();
}

void DVAStatisticDictionary::setDelegate(std::weak_ptr<DVAStatisticDictionaryDelegate> delegate) {
    platform::MutexLocker lock(delegateLock_);
    delegate_ = std::move(delegate);
}

void DVAStatisticDictionary::dispatchAsyncShouldNotifyDelegate(bool notify,
                                                               std::function<void(platform::Dictionary&)> change) {
    serialQueue_->async([self = self(), notify, change = std::move(change)] {
        // Checked when the block runs, not when it is queued, so a change queued behind the freeze
        // is dropped as well.
        if (!self->allowDictionaryModification_) return;
        change(self->statistics_);
        // The change reports no outcome, so the delegate is told even when the change left the
        // value alone, as when adding to something that is not a number.
        if (notify && !self->hasEnqueuedNotificationBlock_) self->enqueueNotificationBlock();
    });
}

void DVAStatisticDictionary::enqueueNotificationBlock() {
    platform::assertIsCurrent(*serialQueue_);
    // Three notifying changes queued together give one call: the first sets this flag and puts the
    // step behind the other two, which find the flag set and add nothing.
    hasEnqueuedNotificationBlock_ = true;
    serialQueue_->async([self = self()] {
        // Cleared before the delegate is looked up, so that every early return below leaves the
        // flag ready and the next notifying change can queue a new step.
        self->hasEnqueuedNotificationBlock_ = false;
        auto delegate = self->delegate();
        if (!delegate) return;
        auto queue = delegate->notificationQueue();
        if (!queue) return;
        queue->async([self] {
            // The delegate may have gone or changed since the step was queued.
            if (auto current = self->delegate()) current->didUpdateStatisticDictionary(self);
        });
    });
}

void DVAStatisticDictionary::didFinishModifying() {
    // Being serial, the queue runs the changes queued earlier before this block turns modification
    // off.
    serialQueue_->sync([this] { allowDictionaryModification_ = false; });
    // A second pass is needed because a change that ran just before the freeze may have queued its
    // notification step behind the first block. This block comes after that step, so the delivery
    // is already on the delegate's queue when the empty block is sent there to wait for it.
    serialQueue_->sync([this] {
        auto delegate = this->delegate();
        if (!delegate) return;
        if (auto queue = delegate->notificationQueue()) queue->sync([] {});
    });
    // Must come last: a delivery looks the delegate up again when it runs and would find none if
    // it were released sooner.
    setDelegate({});
}

void DVAStatisticDictionary::setObjectForKeyShouldNotifyDelegate(platform::Value value, const std::string& key,
                                                                 bool notify) {
    dispatchAsyncShouldNotifyDelegate(notify, [value = std::move(value), key](platform::Dictionary& statistics) {
        if (value.isNull()) {
            statistics.remove(key);
        } else {
            statistics.set(key, value);
        }
    });
}

void DVAStatisticDictionary::setObjectForKeyedSubscript(platform::Value value, const std::string& key) {
    setObjectForKeyShouldNotifyDelegate(std::move(value), key, false);
}

void DVAStatisticDictionary::addNumberToNumberForKeyShouldNotifyDelegate(std::int64_t number, const std::string& key,
                                                                         bool notify) {
    dispatchAsyncShouldNotifyDelegate(notify, [number, key](platform::Dictionary& statistics) {
        const platform::Value* current = statistics.find(key);
        if (current && !current->isNumber()) return;
        // An absent key counts from 0 and there is no lower bound: decrementing a missing key
        // stores -1, and adding -1 to 4 stores 3.
        const std::int64_t base = current ? current->integerValue() : 0;
        statistics.set(key, platform::Value(static_cast<long long>(base + number)));
    });
}

void DVAStatisticDictionary::incrementNumberForKeyShouldNotifyDelegate(const std::string& key, bool notify) {
    addNumberToNumberForKeyShouldNotifyDelegate(1, key, notify);
}

void DVAStatisticDictionary::decrementNumberForKeyShouldNotifyDelegate(const std::string& key, bool notify) {
    addNumberToNumberForKeyShouldNotifyDelegate(-1, key, notify);
}

void DVAStatisticDictionary::addObjectToArrayWithKeyShouldNotifyDelegate(platform::Value object,
                                                                         const std::string& key, bool notify) {
    dispatchAsyncShouldNotifyDelegate(notify, [object = std::move(object), key](platform::Dictionary& statistics) {
        platform::Value* current = statistics.find(key);
        if (!current) {
            statistics.set(key, platform::Value(platform::Array{object}));
        } else if (platform::Array* array = current->asArray()) {
            array->push_back(object);
        }
    });
}

platform::Value DVAStatisticDictionary::objectForKeyedSubscript(const std::string& key) const {
    platform::Value result;
    // Writing to the local by reference works because sync returns only after the block has run.
    serialQueue_->sync([&] { result = statistics_.get(key); });
    return result;
}

platform::Dictionary DVAStatisticDictionary::dictionary() const {
    platform::Dictionary result;
    serialQueue_->sync([&] { result = statistics_; });
    return result;
}

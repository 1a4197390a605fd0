/*
 * Gates the base class's refill behind two tests: no ad request is running and the set of
 * buffering players is empty. Notifications, pool registration and entry removal all end in
 * `fillPools`, which tests the request count at once and the player set later on the buffering
 * queue. A refill that fails a test is dropped, not remembered, so a later trigger has to bring it
 * back.
 */
#include "sdk/formats/DVAInterstitialPoolRefillWhenIdlePolicy.h"

#include "platform/foundation/NotificationCenter.h"
#include "sdk/foundation/DVAApplication.h"

DVAInterstitialPoolRefillWhenIdlePolicy::DVAInterstitialPoolRefillWhenIdlePolicy()
    : bufferLockQueue_(platform::DispatchQueue::createSerial("com.dovade.zizad.interstitial-pool-idle-refill-policy")) {}

std::shared_ptr<DVAInterstitialPoolRefillWhenIdlePolicy> DVAInterstitialPoolRefillWhenIdlePolicy::create() {
    std::shared_ptr<DVAInterstitialPoolRefillWhenIdlePolicy> policy(new DVAInterstitialPoolRefillWhenIdlePolicy());
    std::weak_ptr<DVAInterstitialPoolRefillWhenIdlePolicy> weakPolicy = policy;
    auto center = platform::NotificationCenter::defaultCenter();
    policy->videoBufferingStopObserver_ = center->addObserverForName(
        kDVAVideoPlayerDidStopBufferingNotification, nullptr, nullptr, [weakPolicy](const platform::Notification& note) {
            auto policy = weakPolicy.lock();
            if (!policy) return;
            // The address serves only as a set key and is not dereferenced, so the block need not
            // keep the player alive.
            const void* player = note.object.get();
            std::weak_ptr<DVAInterstitialPoolRefillWhenIdlePolicy> weak = policy;
            policy->bufferLockQueue_->async([weak, player] {
                if (auto policy = weak.lock()) policy->bufferingVideoPlayerIdentifiers_.erase(player);
            });
            // Must follow the erase above: both go through the same serial queue, so the emptiness
            // test sees this player gone. With players A and B buffering, A's stop leaves B in the
            // set and nothing fills; B's stop empties it and the pools fill.
            policy->fillPools();
        });
    policy->videoBufferingStartObserver_ = center->addObserverForName(
        kDVAVideoPlayerWillStartBufferingNotification, nullptr, nullptr, [weakPolicy](const platform::Notification& note) {
            auto policy = weakPolicy.lock();
            if (!policy) return;
            const void* player = note.object.get();
            std::weak_ptr<DVAInterstitialPoolRefillWhenIdlePolicy> weak = policy;
            policy->bufferLockQueue_->async([weak, player] {
                if (auto policy = weak.lock()) policy->bufferingVideoPlayerIdentifiers_.insert(player);
            });
        });
    policy->adRequestCountObserver_ = center->addObserverForName(
        DVAApplicationStatisticsCurrentAdRequestCountChangedNotification, nullptr, nullptr,
        [weakPolicy](const platform::Notification&) {
            if (auto policy = weakPolicy.lock()) policy->fillPools();
        });
    return policy;
}

DVAInterstitialPoolRefillWhenIdlePolicy::~DVAInterstitialPoolRefillWhenIdlePolicy() {
    auto center = platform::NotificationCenter::defaultCenter();
    for (const auto& observer : {adRequestCountObserver_, videoBufferingStartObserver_, videoBufferingStopObserver_})
        if (observer) center->removeObserver(observer.get());
}

void DVAInterstitialPoolRefillWhenIdlePolicy::addPool(const std::shared_ptr<DVAInterstitialPool>& pool) {
    // The base call comes first so that the pool is already queued for insertion when the refill
    // reaches the base's queue.
    DVAInterstitialPoolGroupRefillPolicy::addPool(pool);
    fillPools();
}

bool DVAInterstitialPoolRefillWhenIdlePolicy::interstitialPoolDidRemoveEntry(const std::shared_ptr<DVAInterstitialPool>&) {
    fillPools();
    return true;
}

void DVAInterstitialPoolRefillWhenIdlePolicy::fillPools() {
    if (DVAApplication::sharedInstance()->currentAdRequestCount() > 0) return;
    std::weak_ptr<DVAInterstitialPoolRefillWhenIdlePolicy> weakSelf =
        std::static_pointer_cast<DVAInterstitialPoolRefillWhenIdlePolicy>(shared_from_this());
    bufferLockQueue_->async([weakSelf] {
        auto self = weakSelf.lock();
        // The qualified name calls the base version directly. A plain `fillPools()` would come
        // back to this override and queue itself again without ever filling a pool.
        if (self && self->bufferingVideoPlayerIdentifiers_.empty()) self->DVAInterstitialPoolGroupRefillPolicy::fillPools();
    });
}

std::size_t DVAInterstitialPoolRefillWhenIdlePolicy::bufferingVideoPlayerCount() const {
    std::size_t count = 0;
    bufferLockQueue_->sync([&] { count = bufferingVideoPlayerIdentifiers_.size(); });
    return count;
}

/*
 * Keeps weak references to pools in a set touched only on one serial queue, and asks the pools
 * still alive to fill. Adding and filling just enqueue blocks that hold the policy weakly, so a
 * block that runs after the policy is gone does nothing. A pool added before a `fillPools` from
 * the same thread is in the set when that fill runs.
 */
#include "sdk/formats/DVAInterstitialPoolGroupRefillPolicy.h"

#include <vector>

DVAInterstitialPoolGroupRefillPolicy::DVAInterstitialPoolGroupRefillPolicy()
    : lockQueue_(platform::DispatchQueue::createSerial("com.dovade.zizad.interstitial-pool-refill-policy")) {}

void DVAInterstitialPoolGroupRefillPolicy::addPool(const std::shared_ptr<DVAInterstitialPool>& pool) {
    auto reference = DVAWeakReference::create(pool);
    if (!reference) return;
    std::weak_ptr<platform::Object> weakSelf = shared_from_this();
    lockQueue_->async([weakSelf, reference] {
        auto self = std::static_pointer_cast<DVAInterstitialPoolGroupRefillPolicy>(weakSelf.lock());
        if (self) self->pools_.insert(reference);
    });
}

void DVAInterstitialPoolGroupRefillPolicy::fillPools() {
    std::weak_ptr<platform::Object> weakSelf = shared_from_this();
    lockQueue_->async([weakSelf] {
        auto self = std::static_pointer_cast<DVAInterstitialPoolGroupRefillPolicy>(weakSelf.lock());
        if (!self) return;
        // Dead references are gathered here and erased after the loop, because erasing inside it
        // would invalidate the iterator.
        std::vector<DVAWeakReferencePtr> gone;
        for (const auto& reference : self->pools_) {
            if (auto pool = std::static_pointer_cast<DVAInterstitialPool>(reference->weakObject())) pool->fill();
            else gone.push_back(reference);
        }
        for (const auto& reference : gone) self->pools_.erase(reference);
    });
}

std::size_t DVAInterstitialPoolGroupRefillPolicy::poolReferenceCount() const {
    std::size_t count = 0;
    lockQueue_->sync([&] { count = pools_.size(); });
    return count;
}

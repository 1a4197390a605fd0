#pragma once
// DVAInterstitialPoolGroupRefillPolicy: the base of the policies that fill
// all their pools at once. It holds the pools weakly (the cache owns them) on
// its serial queue "com.dovade.zizad.interstitial-pool-refill-policy"; a pool
// the cache let go of drops out at the next `fillPools`. The base itself is
// never made: its constructor is reached only through a subclass.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/Object.h"
#include "sdk/formats/DVAInterstitialPoolRefilling.h"
#include "sdk/foundation/DVAWeakReference.h"

#include <memory>

class DVAInterstitialPoolGroupRefillPolicy : public platform::Object, public DVAInterstitialPoolRefilling {
public:
    // Remembers the pool (once) asynchronously; does not fill it.
    void addPool(const std::shared_ptr<DVAInterstitialPool>& pool) override;
    // Any thread: asynchronously, `fill` on every pool still alive.
    virtual void fillPools();
    // The number of references held (gone pools included until the next fillPools); waits on the queue.
    std::size_t poolReferenceCount() const;

protected:
    DVAInterstitialPoolGroupRefillPolicy();

private:
    DVAWeakReferenceSet pools_;
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
};

#pragma once
// DVAInterstitialPoolRefillWhenIdlePolicy: fills all pools when a pool is
// registered, an entry is removed, a video player stops buffering or the
// number of running ad requests changes — but only while no ad request runs
// and no video player buffers, so prefetching keeps away from the user's own
// ad traffic and video playback.
//
// Threads: notification blocks run on the posting threads; the buffering
// players (by identity, never retained) live on the serial queue
// "com.dovade.zizad.interstitial-pool-idle-refill-policy".
#include "sdk/formats/DVAInterstitialPoolGroupRefillPolicy.h"

#include <unordered_set>

class DVAInterstitialPoolRefillWhenIdlePolicy : public DVAInterstitialPoolGroupRefillPolicy {
public:
    static std::shared_ptr<DVAInterstitialPoolRefillWhenIdlePolicy> create();
    ~DVAInterstitialPoolRefillWhenIdlePolicy() override;
    std::string className() const override { return "DVAInterstitialPoolRefillWhenIdlePolicy"; }
    const char* policyClassName() const override { return "DVAInterstitialPoolRefillWhenIdlePolicy"; }

    void addPool(const std::shared_ptr<DVAInterstitialPool>& pool) override;
    bool interstitialPoolDidRemoveEntry(const std::shared_ptr<DVAInterstitialPool>&) override;
    // Fills only while no ad request runs and no player buffers.
    void fillPools() override;
    // The number of players buffering now (waits on the buffering queue).
    std::size_t bufferingVideoPlayerCount() const;

private:
    DVAInterstitialPoolRefillWhenIdlePolicy();
    platform::ObjectPtr adRequestCountObserver_;
    platform::ObjectPtr videoBufferingStartObserver_;
    platform::ObjectPtr videoBufferingStopObserver_;
    std::unordered_set<const void*> bufferingVideoPlayerIdentifiers_;
    std::shared_ptr<platform::DispatchQueue> bufferLockQueue_;
};

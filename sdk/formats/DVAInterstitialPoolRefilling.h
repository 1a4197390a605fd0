#pragma once
// DVAInterstitialPoolRefilling: a refill policy of the interstitial cache. The
// cache keeps one policy, makes it the delegate of every pool and registers
// every pool with it (`addPool`); the policy decides when the pools `fill`.
// Pools call the delegate methods on a global queue, so a policy never
// assumes the main thread.
#include "sdk/formats/DVAInterstitialPool.h"

#include <memory>

inline constexpr const char* kDVAInterstitialPoolRefillPolicyKey = "/dovade/ads/zads:interstitial_ad_pool:refill_policy";
inline constexpr const char* kDVAVideoPlayerWillStartBufferingNotification = "DVAVideoPlayerWillStartBufferingNotification";
inline constexpr const char* kDVAVideoPlayerDidStopBufferingNotification = "DVAVideoPlayerDidStopBufferingNotification";

class DVAInterstitialPoolRefilling : public DVAInterstitialPoolDelegate {
public:
    virtual void addPool(const std::shared_ptr<DVAInterstitialPool>& pool) = 0;
    // The policy's class name (the cache keeps the policy while the setting names the same class).
    virtual const char* policyClassName() const = 0;
};

/*
 * Passes the start and reward notifications of a rewarded video, on the main thread, to a delegate
 * that implements the rewarded interface, and answers false when the delegate does not.
 */
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/formats/DVAInterstitial.h"
#include "sdk/values/DVAAdReward.h"

bool DVAInterstitial::showsRewardBasedVideoAd() const {
    // Decided by registered class, not by interface: a null delegate, or one that is not a
    // platform::Object, gives no.
    auto owner = std::dynamic_pointer_cast<platform::Object>(delegate());
    return owner && platform::isKindOfClass(owner.get(), "DVARewardBasedVideoAd");
}

bool DVAInterstitial::rewardBasedVideoAdZMSGHandlerDidReceiveStartVideoNotification(
    const std::shared_ptr<DVARewardBasedVideoAdZMSGHandler>&) {
    platform::assertIsMainThread();
    auto rewarded = std::dynamic_pointer_cast<DVAInterstitialRewardBasedVideoAdDelegate>(delegate());
    if (!rewarded) return false;
    rewarded->interstitialDidStartPlayingRewardBasedVideoAd(selfInterstitial());
    return true;
}

bool DVAInterstitial::rewardBasedVideoAdZMSGHandlerDidReceiveRewardNotificationWithRewardItem(
    const std::shared_ptr<DVARewardBasedVideoAdZMSGHandler>&, const std::shared_ptr<DVAAdReward>& reward) {
    platform::assertIsMainThread();
    auto rewarded = std::dynamic_pointer_cast<DVAInterstitialRewardBasedVideoAdDelegate>(delegate());
    if (!rewarded) return false;
    // The ad's own reward takes precedence; the one in the notification counts when there is no ad
    // or the ad carries none.
    const auto& ad = slot_ ? slot_->ad() : nullptr;
    const std::shared_ptr<DVAAdReward> granted = ad && ad->reward() ? ad->reward() : reward;
    rewarded->interstitialDidRewardUserWithReward(selfInterstitial(), granted);
    return true;
}

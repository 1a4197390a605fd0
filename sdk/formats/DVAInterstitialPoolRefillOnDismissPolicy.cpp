/*
 * Links the group refill to the dismissal notification for the lifetime of the policy: `create`
 * registers the observer, the destructor removes it.
 */
#include "sdk/formats/DVAInterstitialPoolRefillOnDismissPolicy.h"

#include "platform/foundation/NotificationCenter.h"
#include "sdk/request/DVASlot.h"

std::shared_ptr<DVAInterstitialPoolRefillOnDismissPolicy> DVAInterstitialPoolRefillOnDismissPolicy::create() {
    std::shared_ptr<DVAInterstitialPoolRefillOnDismissPolicy> policy(new DVAInterstitialPoolRefillOnDismissPolicy());
    std::weak_ptr<DVAInterstitialPoolRefillOnDismissPolicy> weakPolicy = policy;
    // Registered here and not in the constructor, because the weak pointer needs an owning shared
    // pointer first. A strong capture would let the observer keep the policy alive.
    policy->dismissalObserver_ = platform::NotificationCenter::defaultCenter()->addObserverForName(
        kDVAAdModalViewControllerDidDismissFullScreenNotification, nullptr, nullptr,
        [weakPolicy](const platform::Notification&) {
            if (auto policy = weakPolicy.lock()) policy->fillPools();
        });
    return policy;
}

DVAInterstitialPoolRefillOnDismissPolicy::~DVAInterstitialPoolRefillOnDismissPolicy() {
    if (dismissalObserver_) platform::NotificationCenter::defaultCenter()->removeObserver(dismissalObserver_.get());
}

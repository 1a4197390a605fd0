#pragma once
// DVARewardBasedVideoAdZMSGHandler: "reward" from a rewarded video page.
// "action" "video_start" tells the ad view's reward-based video delegate that
// the video started; "action" "grant" hands it the reward ("type", "amount"
// as a decimal; an amount that reads as no number is not-a-number). Other
// actions, and an ad view without such a delegate, do nothing. Main thread.
#include "sdk/web/DVAZMSGHandler.h"

#include <memory>

class DVAAdReward;
class DVARewardBasedVideoAdZMSGHandler;

// Implemented by the full-screen reward format; every operation is optional
// (answers true when handled).
class DVARewardBasedVideoAdZMSGHandlerDelegate {
public:
    virtual ~DVARewardBasedVideoAdZMSGHandlerDelegate() = default;
    virtual bool rewardBasedVideoAdZMSGHandlerDidReceiveStartVideoNotification(
        const std::shared_ptr<DVARewardBasedVideoAdZMSGHandler>& handler) {
        return false;
    }
    virtual bool rewardBasedVideoAdZMSGHandlerDidReceiveRewardNotificationWithRewardItem(
        const std::shared_ptr<DVARewardBasedVideoAdZMSGHandler>& handler, const std::shared_ptr<DVAAdReward>& reward) {
        return false;
    }
};

class DVARewardBasedVideoAdZMSGHandler : public DVAZMSGHandler {
public:
    static std::shared_ptr<DVARewardBasedVideoAdZMSGHandler> create() {
        return std::shared_ptr<DVARewardBasedVideoAdZMSGHandler>(new DVARewardBasedVideoAdZMSGHandler());
    }

    const DVAZMSGActionTable* actionBlockDictionary() const override;
    void adViewDidReceiveRewardBasedVideoAdAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveStartVideoAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveGrantRewardAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    std::string className() const override { return "DVARewardBasedVideoAdZMSGHandler"; }

private:
    DVARewardBasedVideoAdZMSGHandler() = default;
};

#pragma once
// A reward-based video ad's publisher delegate that records every call by
// short name, in order ("received", "failed", "open", "start", "close",
// "leave"; a reward as "reward <type> <amount>"), keeps the load failures'
// errors and notes whether every call came on the main thread.
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Error.h"
#include "sdk/formats/DVARewardBasedVideoAd.h"
#include "sdk/values/DVAAdReward.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace rewardtest {

class RewardRecorder : public DVARewardBasedVideoAdDelegate {
public:
    void rewardBasedVideoAdDidRewardUserWithReward(const std::shared_ptr<DVARewardBasedVideoAd>&,
                                                   const std::shared_ptr<DVAAdReward>& reward) override {
        add("reward " + reward->type().value_or("(none)") + " " + reward->amount().stringValue());
    }
    bool rewardBasedVideoAdDidFailToLoadWithError(const std::shared_ptr<DVARewardBasedVideoAd>&,
                                                  const platform::Error& error) override {
        failures.push_back(error);
        return add("failed");
    }
    bool rewardBasedVideoAdDidReceiveAd(const std::shared_ptr<DVARewardBasedVideoAd>&) override {
        return add("received");
    }
    bool rewardBasedVideoAdDidOpen(const std::shared_ptr<DVARewardBasedVideoAd>&) override { return add("open"); }
    bool rewardBasedVideoAdDidStartPlaying(const std::shared_ptr<DVARewardBasedVideoAd>&) override {
        return add("start");
    }
    bool rewardBasedVideoAdDidClose(const std::shared_ptr<DVARewardBasedVideoAd>&) override { return add("close"); }
    bool rewardBasedVideoAdWillLeaveApplication(const std::shared_ptr<DVARewardBasedVideoAd>&) override {
        return add("leave");
    }

    bool add(const std::string& event) {
        events.push_back(event);
        onMainThread = onMainThread && platform::RunLoop::isMainThread();
        return true;
    }
    long count(const std::string& event) const { return std::count(events.begin(), events.end(), event); }
    long countStarting(const std::string& prefix) const {
        return std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    }
    // Loads answered, either way.
    long answers() const { return count("received") + count("failed"); }

    std::vector<std::string> events;
    std::vector<platform::Error> failures;
    bool onMainThread = true;
};

} // namespace rewardtest

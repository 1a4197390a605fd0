/*
 * Builds a shared reward from a type and a decimal amount, and describes it amount first, with
 * "(null)" standing in for a missing type.
 */
#include "sdk/formats/DVAAdReward.h"

std::shared_ptr<DVAAdReward> DVAAdReward::createWithRewardTypeRewardAmount(std::optional<std::string> rewardType,
                                                                           platform::Decimal rewardAmount) {
    return std::make_shared<DVAAdReward>(std::move(rewardType), rewardAmount);
}

std::string DVAAdReward::description() const {
    return "<DVAAdReward: " + amount_.stringValue() + " " + type_.value_or("(null)") + ">";
}

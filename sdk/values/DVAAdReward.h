#pragma once
// DVAAdReward: the reward a user earns by watching a reward-based video ad:
// its type (a publisher-defined word such as "coins") and its amount, an
// exact decimal (not-a-number when the page or the response gave none that
// reads as one). Immutable once made; any thread.
#include "platform/foundation/Decimal.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <memory>
#include <optional>
#include <string>

class DVAAdReward : public platform::Object {
public:
    static std::shared_ptr<DVAAdReward> createWithRewardTypeRewardAmount(std::optional<std::string> rewardType,
                                                                         platform::Decimal rewardAmount);
    // The reward an ad response names: "rb_type" (a string) and "rb_amount"
    // (a number, taken with the same decimal value); nullptr unless both are so.
    static std::shared_ptr<DVAAdReward> createWithRewardDictionary(const platform::Dictionary& dictionary);

    const std::optional<std::string>& type() const { return type_; }
    const platform::Decimal& amount() const { return amount_; }

    std::string className() const override { return "DVAAdReward"; }
    std::string description() const override;

private:
    DVAAdReward(std::optional<std::string> rewardType, platform::Decimal rewardAmount)
        : type_(std::move(rewardType)), amount_(rewardAmount) {}

    const std::optional<std::string> type_;
    const platform::Decimal amount_;
};

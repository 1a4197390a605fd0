/*
 * Builds immutable reward values from explicit arguments or from an ad response's dictionary, with
 * the dictionary route checking its entries before using the same factory.
 */
#include "sdk/values/DVAAdReward.h"

std::shared_ptr<DVAAdReward> DVAAdReward::createWithRewardTypeRewardAmount(std::optional<std::string> rewardType,
                                                                           platform::Decimal rewardAmount) {
    return std::shared_ptr<DVAAdReward>(new DVAAdReward(std::move(rewardType), rewardAmount));
}

std::string DVAAdReward::description() const {
    // A reward without a type prints "(null)" in its place.
    return "<DVAAdReward: " + amount_.stringValue() + " " + type_.value_or("(null)") + ">";
}

std::shared_ptr<DVAAdReward> DVAAdReward::createWithRewardDictionary(const platform::Dictionary& dictionary) {
    const std::string* type = dictionary.get("rb_type").asString();
    const platform::Value& amount = dictionary.get("rb_amount");
    if (!type) return nullptr;
    // A boolean is no amount; an integer keeps every digit; a real its shortest text.
    if (amount.isInteger()) return createWithRewardTypeRewardAmount(*type, platform::Decimal(amount.integerValue()));
    // A real 0.1 becomes the decimal 0.1 rather than the long expansion of its binary value.
    if (amount.isReal()) return createWithRewardTypeRewardAmount(*type, platform::Decimal::fromDouble(amount.doubleValue()));
    // An amount that is missing or not numeric ends here, even when the type was good.
    return nullptr;
}

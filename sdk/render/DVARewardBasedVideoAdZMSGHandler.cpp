/*
 * Turns a page's "reward" message into calls on the ad view's reward delegate. The action table
 * leads to one entry method, which reads the "action" parameter and passes the same ad view and
 * parameters on to the start or the grant method. Each of those looks the delegate up afresh from
 * the ad view, so the handler itself keeps no state between messages.
 */
#include "sdk/render/DVARewardBasedVideoAdZMSGHandler.h"

#include "platform/foundation/Decimal.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/values/DVAAdReward.h"

namespace {
// Gives the parameter as text whether the page sent a string or a number, so "amount": "5" and
// "amount": 5 are both accepted. A missing key or a value of another kind, such as a list, gives
// nullopt.
std::optional<std::string> stringOrNumberParameter(const platform::Dictionary& parameters, std::string_view key) {
    const platform::Value* value = parameters.find(key);
    if (!value || !(value->isString() || value->isNumber())) return std::nullopt;
    return value->stringValue();
}
} // namespace

const DVAZMSGActionTable* DVARewardBasedVideoAdZMSGHandler::actionBlockDictionary() const {
    // Built on the first call and then shared by all handlers of this class, so the returned
    // pointer stays valid after a handler is gone.
    static const DVAZMSGActionTable table{
        {"reward", action(&DVARewardBasedVideoAdZMSGHandler::adViewDidReceiveRewardBasedVideoAdAction)}};
    return &table;
}

void DVARewardBasedVideoAdZMSGHandler::adViewDidReceiveRewardBasedVideoAdAction(const DVAAdViewPtr& adView,
                                                                                const platform::Dictionary& parameters) {
    const std::optional<std::string> action = stringOrNumberParameter(parameters, "action");
    // An empty optional equals neither word, so a message without a usable action falls through
    // both tests.
    if (action == "video_start") adViewDidReceiveStartVideoAction(adView, parameters);
    else if (action == "grant") adViewDidReceiveGrantRewardAction(adView, parameters);
}

void DVARewardBasedVideoAdZMSGHandler::adViewDidReceiveStartVideoAction(const DVAAdViewPtr& adView,
                                                                        const platform::Dictionary&) {
    // A null ad view ends here in the same way as one without a delegate.
    auto delegate = adView ? adView->rewardBasedVideoAdZMSGHandlerDelegate() : nullptr;
    if (!delegate) return;
    delegate->rewardBasedVideoAdZMSGHandlerDidReceiveStartVideoNotification(
        std::static_pointer_cast<DVARewardBasedVideoAdZMSGHandler>(shared_from_this()));
}

void DVARewardBasedVideoAdZMSGHandler::adViewDidReceiveGrantRewardAction(const DVAAdViewPtr& adView,
                                                                         const platform::Dictionary& parameters) {
    auto delegate = adView ? adView->rewardBasedVideoAdZMSGHandlerDelegate() : nullptr;
    if (!delegate) return;
    // An amount that is missing or reads as no number is not-a-number, as the
    // platform's decimal parsing answers; the reward is granted all the same.
    const std::optional<std::string> amountText = stringOrNumberParameter(parameters, "amount");
    std::optional<platform::Decimal> amount = amountText ? platform::Decimal::fromString(*amountText) : std::nullopt;
    // A missing "type" is passed on as nullopt and does not hold back the reward.
    auto reward = DVAAdReward::createWithRewardTypeRewardAmount(stringOrNumberParameter(parameters, "type"),
                                                                amount.value_or(platform::Decimal::notANumber()));
    delegate->rewardBasedVideoAdZMSGHandlerDidReceiveRewardNotificationWithRewardItem(
        std::static_pointer_cast<DVARewardBasedVideoAdZMSGHandler>(shared_from_this()), reward);
}

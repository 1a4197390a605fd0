/*
 * Ties the page message "videoClicked" to a method that only relays it, keeping no state and
 * opening nothing itself. The table is a function-local static, so the pointer handed out stays
 * valid after the call.
 */
#include "sdk/render/DVANativeAdVideoClickZMSGHandler.h"

#include "platform/foundation/NotificationCenter.h"
#include "sdk/render/DVAAdView.h"

const DVAZMSGActionTable* DVANativeAdVideoClickZMSGHandler::actionBlockDictionary() const {
    static const DVAZMSGActionTable table{
        {"videoClicked", action(&DVANativeAdVideoClickZMSGHandler::adViewDidReceiveClickNotification)}};
    return &table;
}

void DVANativeAdVideoClickZMSGHandler::adViewDidReceiveClickNotification(const DVAAdViewPtr& adView,
                                                                          const platform::Dictionary& parameters) {
    platform::NotificationCenter::defaultCenter()->post(kDVANativeAdVideoClickNotification, adView, parameters);
}

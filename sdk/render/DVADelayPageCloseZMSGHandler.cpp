/*
 * Turns a page's "delayPageClosed" message into start and stop notifications posted with the ad
 * view, and asks for messages to be held back until that view is attached to a placement.
 */
#include "sdk/render/DVADelayPageCloseZMSGHandler.h"

#include "platform/foundation/NotificationCenter.h"
#include "sdk/render/DVAAdView.h"

const DVAZMSGActionTable* DVADelayPageCloseZMSGHandler::actionBlockDictionary() const {
    static const DVAZMSGActionTable table{
        {"delayPageClosed", action(&DVADelayPageCloseZMSGHandler::adViewDidReceiveDelayPageCloseAction)}};
    return &table;
}

bool DVADelayPageCloseZMSGHandler::shouldBufferNotificationAdView(const std::shared_ptr<DVANotification>&,
                                                                  const DVAAdViewPtr& adView) {
    // A missing view counts as not attached, so its messages are held back too.
    return !adView || !adView->attachedToPlacement();
}

void DVADelayPageCloseZMSGHandler::adViewDidReceiveDelayPageCloseAction(const DVAAdViewPtr& adView,
                                                                        const platform::Dictionary& parameters) {
    auto center = platform::NotificationCenter::defaultCenter();
    const platform::Value* start = parameters.find("start");
    const platform::Value* stop = parameters.find("stop");
    // The two flags are independent: when both are true, start is posted before stop, and an
    // absent or false flag posts nothing.
    if (start && start->boolValue()) center->post(kDVADelayPageCloseStartNotification, adView);
    if (stop && stop->boolValue()) center->post(kDVADelayPageCloseStopNotification, adView);
}

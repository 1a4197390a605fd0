/*
 * Routes the page's log event through the action table to one method, which logs it and then tells
 * the ad view's delegate about impressions and clicks.
 */
#include "sdk/render/DVAAnalyticsZMSGHandler.h"

#include "sdk/render/DVAAdView.h"
#include "sdk/telemetry/DVAAnalytics.h"

const DVAZMSGActionTable* DVAAnalyticsZMSGHandler::actionBlockDictionary() const {
    static const DVAZMSGActionTable table{
        {"logInsightEvent", action(&DVAAnalyticsZMSGHandler::adViewDidReceiveLogEventNotification)}};
    return &table;
}

void DVAAnalyticsZMSGHandler::adViewDidReceiveLogEventNotification(const DVAAdViewPtr& adView,
                                                                   const platform::Dictionary& parameters) {
    const platform::Value* name = parameters.find("eventName");
    const platform::Value* eventID = parameters.find("eventId");
    // Both values must really be strings, because asString() is dereferenced below without another
    // check.
    if (!name || !eventID || !name->isString() || !eventID->isString()) return;
    if (auto analytics = DVAAnalytics::sharedInstance())
        analytics->logEventWithNameAdEventID(*name->asString(), *eventID->asString());
    // Independent of the logging above: the delegate hears of impressions and clicks even when
    // there is no analytics bridge.
    auto delegate = adView ? adView->delegate() : nullptr;
    if (!delegate) return;
    if (*name->asString() == kDVAAnalyticsImpressionEvent) delegate->adViewDidRecordImpression(adView);
    else if (*name->asString() == kDVAAnalyticsClickEvent) delegate->adViewDidRecordClick(adView);
}

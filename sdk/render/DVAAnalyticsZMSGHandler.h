#pragma once
// DVAAnalyticsZMSGHandler: "logInsightEvent" ("eventName", "eventId") logs
// the page's event to the app-analytics bridge (when the app carries one);
// the names "_ai" and "_ac" also count as an impression or a click of the
// ad view, told to the ad view's delegate (adViewDidRecordImpression,
// adViewDidRecordClick). A message without both parameters does nothing.
// Main thread.
#include "sdk/web/DVAZMSGHandler.h"

#include <memory>

class DVAAnalyticsZMSGHandler : public DVAZMSGHandler {
public:
    static std::shared_ptr<DVAAnalyticsZMSGHandler> create() {
        return std::shared_ptr<DVAAnalyticsZMSGHandler>(new DVAAnalyticsZMSGHandler());
    }

    const DVAZMSGActionTable* actionBlockDictionary() const override;
    void adViewDidReceiveLogEventNotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    std::string className() const override { return "DVAAnalyticsZMSGHandler"; }

private:
    DVAAnalyticsZMSGHandler() = default;
};

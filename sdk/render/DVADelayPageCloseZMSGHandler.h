#pragma once
// DVADelayPageCloseZMSGHandler: "delayPageClosed" posts
// "delay_page_close_start" and/or "delay_page_close_stop" (start first) with
// the ad view as object. Held back until the ad view is attached to its
// placement. Main thread.
#include "sdk/web/DVAZMSGHandler.h"

#include <memory>

inline constexpr const char* kDVADelayPageCloseStartNotification = "delay_page_close_start";
inline constexpr const char* kDVADelayPageCloseStopNotification = "delay_page_close_stop";

class DVADelayPageCloseZMSGHandler : public DVAZMSGHandler {
public:
    static std::shared_ptr<DVADelayPageCloseZMSGHandler> create() {
        return std::shared_ptr<DVADelayPageCloseZMSGHandler>(new DVADelayPageCloseZMSGHandler());
    }
    const DVAZMSGActionTable* actionBlockDictionary() const override;
    bool shouldBufferNotificationAdView(const std::shared_ptr<DVANotification>& notification,
                                        const DVAAdViewPtr& adView) override;
    void adViewDidReceiveDelayPageCloseAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    std::string className() const override { return "DVADelayPageCloseZMSGHandler"; }

private:
    DVADelayPageCloseZMSGHandler() = default;
};

#pragma once
// DVAAppEventZMSGHandler: "appEvent" hands the page's app event ("name",
// "info") to the slot delegate. Held back until the slot has a placement,
// then replayed in arrival order. Main thread.
#include "sdk/web/DVAZMSGHandler.h"

#include <memory>

class DVAAdViewSlot;

class DVAAppEventZMSGHandler : public DVAZMSGHandler {
public:
    // nullptr without a slot.
    static std::shared_ptr<DVAAppEventZMSGHandler> createWithSlot(const std::shared_ptr<DVAAdViewSlot>& slot);
    std::shared_ptr<DVAAdViewSlot> slot() const { return slot_.lock(); }

    const DVAZMSGActionTable* actionBlockDictionary() const override;
    bool shouldBufferNotificationAdView(const std::shared_ptr<DVANotification>& notification,
                                        const DVAAdViewPtr& adView) override;
    void adViewDidReceiveAppEventNotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    std::string className() const override { return "DVAAppEventZMSGHandler"; }

private:
    DVAAppEventZMSGHandler() = default;

    std::weak_ptr<DVAAdViewSlot> slot_;
};

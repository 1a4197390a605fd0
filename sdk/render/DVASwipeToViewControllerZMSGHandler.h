#pragma once
// DVASwipeToViewControllerZMSGHandler: "enableSwipeToViewController"
// ("swipe_direction" "top_to_bottom" or "bottom_to_top", "ad_draggable" "1")
// sets the swipe of the slot's current ad and turns it on;
// "disableSwipeToViewController" turns it off and clears direction and
// dragging. Main thread.
#include "sdk/web/DVAZMSGHandler.h"

#include <memory>

class DVAAdViewSlot;

class DVASwipeToViewControllerZMSGHandler : public DVAZMSGHandler {
public:
    static std::shared_ptr<DVASwipeToViewControllerZMSGHandler> createWithSlot(
        const std::shared_ptr<DVAAdViewSlot>& slot);
    std::shared_ptr<DVAAdViewSlot> slot() const { return slot_.lock(); }

    const DVAZMSGActionTable* actionBlockDictionary() const override;
    void adViewEnableSwipeToViewController(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDisableSwipeToViewController(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    std::string className() const override { return "DVASwipeToViewControllerZMSGHandler"; }

private:
    DVASwipeToViewControllerZMSGHandler() = default;

    std::weak_ptr<DVAAdViewSlot> slot_;
};

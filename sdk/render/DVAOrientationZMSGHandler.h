#pragma once
// DVAOrientationZMSGHandler: "forceOrientation" ("orientation" any,
// portrait or landscape; "override"; "animationDuration") fixes the
// orientations of a full-screen ad-app view controller. Main thread.
#include "sdk/web/DVAZMSGHandler.h"

#include <memory>
#include <string_view>

class DVAOrientationZMSGHandler : public DVAZMSGHandler {
public:
    static std::shared_ptr<DVAOrientationZMSGHandler> create() {
        return std::shared_ptr<DVAOrientationZMSGHandler>(new DVAOrientationZMSGHandler());
    }
    // "any" 30, "portrait" 6, "landscape" 24, anything else 0.
    static unsigned orientationMaskForString(std::string_view orientation);

    const DVAZMSGActionTable* actionBlockDictionary() const override;
    void adViewDidReceiveForcedOrientationAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    std::string className() const override { return "DVAOrientationZMSGHandler"; }

private:
    DVAOrientationZMSGHandler() = default;
};

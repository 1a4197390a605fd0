#pragma once
// DVAMRAIDZMSGHandler: the MRAID requests of an ad page. "mraidLoaded"
// from the slot's own ad view marks the slot's ad as an MRAID ad (the slot
// then tells the page about its environment); "mraid" runs the sub-action
// named by "a": "resize", "storePicture", "createCalendarEvent" (through
// the shared opener) and "setOrientationProperties" (the orientation rules
// of a full-screen ad). Invalid requests reach the page as MRAID errors.
// Main thread.
#include "sdk/web/DVAZMSGHandler.h"

#include <memory>
#include <string_view>

class DVAOpener;

inline constexpr const char* kDVAMRAIDInvalidOrientationPropertiesMessage = "Received invalid orientation properties";

class DVAMRAIDZMSGHandler : public DVAZMSGHandler {
public:
    static std::shared_ptr<DVAMRAIDZMSGHandler> createWithOpener(std::shared_ptr<DVAOpener> opener) {
        auto handler = std::shared_ptr<DVAMRAIDZMSGHandler>(new DVAMRAIDZMSGHandler());
        handler->opener_ = std::move(opener);
        return handler;
    }
    const DVAZMSGActionTable* actionBlockDictionary() const override;
    // Sub-actions by "a"; an absent or unknown "a" does nothing.
    static const DVAZMSGActionTable& subActionBlockDictionary();

    void adViewDidReceiveMRAIDNotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveMRAIDLoadNotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewActionResize(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewActionStorePicture(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewActionCreateCalendarEvent(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewActionSetOrientationProperties(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);

    // The new orientation mask of a full-screen ad: all four when orientation
    // changes are allowed; for "none" the ad's own mask unless it is 0 or
    // mixes portrait and landscape, when the orientation shown now (`current`)
    // wins; otherwise the mask of the word ("any", "portrait", "landscape"; 0 for others).
    static unsigned orientationMaskForProperties(bool allowOrientationChange, std::string_view forceOrientation,
                                                 unsigned adOrientations, unsigned current);

    const std::shared_ptr<DVAOpener>& opener() const { return opener_; }
    std::string className() const override { return "DVAMRAIDZMSGHandler"; }

private:
    DVAMRAIDZMSGHandler() = default;

    std::shared_ptr<DVAOpener> opener_;
};

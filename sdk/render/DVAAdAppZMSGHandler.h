#pragma once
// DVAAdAppZMSGHandler: what a full-screen ad page says about its own
// controller. "customClose" ("custom_close" "1": the page draws its own close
// button) and "setInterstitialProperties" ("transparentBackground" "1": shown
// over the app with a transparent background; only before it is on screen).
// Held back while the ad view has no view controller; a banner's ad view has
// none, so they act only in a full-screen ad-app controller. Main thread.
#include "sdk/web/DVAZMSGHandler.h"

#include <memory>

class DVAAdAppZMSGHandler : public DVAZMSGHandler {
public:
    static std::shared_ptr<DVAAdAppZMSGHandler> create() {
        return std::shared_ptr<DVAAdAppZMSGHandler>(new DVAAdAppZMSGHandler());
    }

    const DVAZMSGActionTable* actionBlockDictionary() const override;
    bool shouldBufferNotificationAdView(const std::shared_ptr<DVANotification>& notification,
                                        const DVAAdViewPtr& adView) override;
    void adViewConfigureCustomCloseButtonWithArguments(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewUpdateInterstitialPropertiesWithArguments(const DVAAdViewPtr& adView,
                                                         const platform::Dictionary& parameters);
    std::string className() const override { return "DVAAdAppZMSGHandler"; }

private:
    DVAAdAppZMSGHandler() = default;
};

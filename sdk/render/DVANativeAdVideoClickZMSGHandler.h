#pragma once
// DVANativeAdVideoClickZMSGHandler: "videoClicked" from a native ad's video
// page is posted through the default notification center as
// kDVANativeAdVideoClickNotification, with the ad view as object and the
// message's parameters, whole, as user info; native ads observe it.
// Main thread (observers hear it there, synchronously).
#include "sdk/web/DVAZMSGHandler.h"

#include <memory>

inline constexpr const char* kDVANativeAdVideoClickNotification = "dva-native-ad-video-click";

class DVANativeAdVideoClickZMSGHandler : public DVAZMSGHandler {
public:
    static std::shared_ptr<DVANativeAdVideoClickZMSGHandler> create() {
        return std::shared_ptr<DVANativeAdVideoClickZMSGHandler>(new DVANativeAdVideoClickZMSGHandler());
    }

    const DVAZMSGActionTable* actionBlockDictionary() const override;
    void adViewDidReceiveClickNotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    std::string className() const override { return "DVANativeAdVideoClickZMSGHandler"; }

private:
    DVANativeAdVideoClickZMSGHandler() = default;
};

#pragma once
// DVAVideoMetadataZMSGHandler: "videoMeta" tells the ad view's video
// controller about the page's video: it marks the content as having video,
// then takes "duration" (seconds), "currentTime" (seconds), "playbackState"
// (an integer code), "muted" (a boolean) and "aspectRatio", each only when
// present as text or number. Times and ratios that read as no finite number
// are left out. An ad view without a video controller ignores the message.
// Main thread.
#include "sdk/web/DVAZMSGHandler.h"

#include <memory>

class DVAVideoMetadataZMSGHandler : public DVAZMSGHandler {
public:
    static std::shared_ptr<DVAVideoMetadataZMSGHandler> create() {
        return std::shared_ptr<DVAVideoMetadataZMSGHandler>(new DVAVideoMetadataZMSGHandler());
    }

    const DVAZMSGActionTable* actionBlockDictionary() const override;
    void adViewDidReceiveVideoMetadataAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    std::string className() const override { return "DVAVideoMetadataZMSGHandler"; }

private:
    DVAVideoMetadataZMSGHandler() = default;
};

#pragma once
// DVAVideoPlayerViewing: what the ad view asks of the view that shows its
// video, whether flat (DVAVideoPlayerView) or spherical; the ad view holds
// one without knowing which. Main thread.
#include "platform/media/Player.h"

class DVAVideoPlayerViewing {
public:
    virtual ~DVAVideoPlayerViewing() = default;
    virtual void setUpWithPlayer(const platform::PlayerPtr& player) = 0;
    virtual void enableVideoPlaybackOptimization() = 0;
    virtual void resetVideoPlaybackOptimization() = 0;
    virtual void disableVideoPlaybackOptimization() = 0;
    virtual void optimizeVideoForAdVisibility(bool visible) = 0;
};

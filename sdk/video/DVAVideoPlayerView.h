#pragma once
// DVAVideoPlayerView: the flat video view. It shows a player in a player
// layer that fills its bounds (aspect fit). With playback optimisation on,
// an ad that scrolls out of sight while paused gives its item up and takes
// it back when it returns; the SDK core can turn the optimisation off with
// a defaults flag. Main thread.
#include "platform/media/Player.h"
#include "platform/media/PlayerLayer.h"
#include "platform/ui/View.h"
#include "sdk/video/DVAVideoPlayerViewing.h"

#include <memory>
#include <string>

inline constexpr const char* kDVAVideoPlaybackOptimizationDisabledKey =
    "/dovade/ads/zads:video_playback_optimization_disabled";

class DVAVideoPlayerView : public platform::View, public DVAVideoPlayerViewing {
public:
    static std::shared_ptr<DVAVideoPlayerView> create();
    static std::shared_ptr<DVAVideoPlayerView> createWithFrame(const platform::Rect& frame);

    void setUpWithPlayer(const platform::PlayerPtr& player) override;
    void setFrame(const platform::Rect& frame) override;
    void enableVideoPlaybackOptimization() override;
    void resetVideoPlaybackOptimization() override;
    void disableVideoPlaybackOptimization() override;
    void optimizeVideoForAdVisibility(bool visible) override;

    const platform::PlayerPtr& player() const { return player_; }
    const platform::PlayerItemPtr& playerItem() const { return playerItem_; }
    const std::shared_ptr<platform::PlayerLayer>& playerLayer() const { return playerLayer_; }
    bool playbackOptimizationEnabled() const { return playbackOptimizationEnabled_; }
    bool playbackOptimizationDisabledBySDKCore() const { return playbackOptimizationDisabledBySDKCore_; }

    std::string className() const override { return "DVAVideoPlayerView"; }

private:
    explicit DVAVideoPlayerView(const platform::Rect& frame);

    platform::PlayerPtr player_;
    platform::PlayerItemPtr playerItem_;
    std::shared_ptr<platform::PlayerLayer> playerLayer_;
    bool playbackOptimizationEnabled_ = false;
    bool playbackOptimizationDisabledBySDKCore_ = false;
};

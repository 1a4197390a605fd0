#pragma once
// DVAAdViewVideoController: what an ad view knows about the video its page
// plays: whether the content has a video at all, its duration, playback
// position and state, mute and aspect ratio. The page reports these
// ("videoMeta", DVAVideoMetadataZMSGHandler); the ad view clears the content
// flag before each new content. Native ads read it for their media content.
// Made by the ad view, which it refers to weakly. Main thread.
#include "platform/runtime/Object.h"

#include <cstdint>
#include <memory>

class DVAAdView;

class DVAAdViewVideoController : public platform::Object {
public:
    static std::shared_ptr<DVAAdViewVideoController> createWithAdView(const std::shared_ptr<DVAAdView>& adView);

    std::shared_ptr<DVAAdView> adView() const { return adView_.lock(); }

    bool hasVideoContent() const { return hasVideoContent_; }
    void setHasVideoContent(bool hasVideoContent) { hasVideoContent_ = hasVideoContent; }
    // Seconds.
    double videoDuration() const { return videoDuration_; }
    void setVideoDuration(double duration) { videoDuration_ = duration; }
    // Seconds from the start.
    float currentPlaybackTime() const { return currentPlaybackTime_; }
    void setCurrentPlaybackTime(float time) { currentPlaybackTime_ = time; }
    // The page's playback state code, passed on as the page sent it.
    std::int64_t videoPlaybackState() const { return videoPlaybackState_; }
    void setVideoPlaybackState(std::int64_t state) { videoPlaybackState_ = state; }
    bool videoMuted() const { return videoMuted_; }
    void setVideoMuted(bool muted) { videoMuted_ = muted; }
    // Width divided by height; 0 while unknown.
    double aspectRatio() const { return aspectRatio_; }
    void setAspectRatio(double ratio) { aspectRatio_ = ratio; }

    std::string className() const override { return "DVAAdViewVideoController"; }

    explicit DVAAdViewVideoController(std::weak_ptr<DVAAdView> adView) : adView_(std::move(adView)) {}

private:
    std::weak_ptr<DVAAdView> adView_;
    bool hasVideoContent_ = false;
    double videoDuration_ = 0;
    float currentPlaybackTime_ = 0;
    std::int64_t videoPlaybackState_ = 0;
    bool videoMuted_ = false;
    double aspectRatio_ = 0;
};

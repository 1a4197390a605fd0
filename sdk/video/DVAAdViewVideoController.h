#pragma once
// DVAAdViewVideoController: the video of one ad view's page as the SDK sees
// it. The page reports its video's state ("videoMeta", handled by
// DVAVideoMetadataZMSGHandler): whether the content has a video at all, its
// duration, position, playback state, mute and aspect ratio; the ad view
// clears the content flag before each new content. The publisher's commands
// (play, pause, mute, start muted) go back to the page as "pubVideoCmd"
// events. When the page's state turns to ended, the delegate hears of it.
//
// Made by the ad view, which owns it and which it refers to weakly: commands
// after the ad view has gone are dropped. Main thread; commands are posted
// to the page on a later main-queue turn.
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "sdk/video/DVAVideoControlling.h"
#include "sdk/video/DVAVideoHosting.h"

#include <cstdint>
#include <memory>
#include <string>

class DVAAdViewVideoController;

// The page's playback state code for a video that played to its end.
inline constexpr std::uint32_t kDVAVideoPlaybackStateEnded = 4;

class DVAAdViewVideoControllerDelegate {
public:
    virtual ~DVAAdViewVideoControllerDelegate() = default;
    virtual void adViewVideoControllerDidEndVideoPlayback(const std::shared_ptr<DVAAdViewVideoController>& controller) = 0;
};

class DVAAdViewVideoController : public platform::Object, public DVAVideoControlling {
public:
    static std::shared_ptr<DVAAdViewVideoController> createWithAdView(const std::shared_ptr<DVAVideoHosting>& adView);

    std::shared_ptr<DVAVideoHosting> adView() const { return adView_.lock(); }

    // DVAVideoControlling.
    bool hasVideoContent() const override { return hasVideoContent_; }
    double aspectRatio() const override { return aspectRatio_; }
    bool startMuted() const override { return startMuted_; }
    // Stores the choice at once and tells the page ("initialState").
    void setStartMuted(bool startMuted) override;

    // Fed by the page's reports.
    void setHasVideoContent(bool hasVideoContent) { hasVideoContent_ = hasVideoContent; }
    // Seconds.
    double videoDuration() const { return videoDuration_; }
    void setVideoDuration(double duration) { videoDuration_ = duration; }
    // Seconds from the start.
    float currentPlaybackTime() const { return currentPlaybackTime_; }
    void setCurrentPlaybackTime(float time) { currentPlaybackTime_ = time; }
    // The page's playback state code. A change to kDVAVideoPlaybackStateEnded
    // tells the delegate; the same state again changes nothing.
    std::uint32_t videoPlaybackState() const { return videoPlaybackState_; }
    void setVideoPlaybackState(std::uint32_t state);
    bool videoMuted() const { return videoMuted_; }
    void setVideoMuted(bool muted) { videoMuted_ = muted; }
    void setAspectRatio(double ratio) { aspectRatio_ = ratio; }

    // Commands to the page.
    void play();
    void pause();
    void setMute(bool mute);

    std::shared_ptr<DVAAdViewVideoControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DVAAdViewVideoControllerDelegate>& delegate) { delegate_ = delegate; }

    std::string className() const override { return "DVAAdViewVideoController"; }

private:
    explicit DVAAdViewVideoController(std::weak_ptr<DVAVideoHosting> adView) : adView_(std::move(adView)) {}

    // Posts "pubVideoCmd" with the data to the ad view on a later main-queue turn.
    void postCommand(platform::Dictionary data);

    std::weak_ptr<DVAVideoHosting> adView_;
    bool videoMuted_ = false;
    bool startMuted_ = false;
    bool hasVideoContent_ = false;
    std::weak_ptr<DVAAdViewVideoControllerDelegate> delegate_;
    std::uint32_t videoPlaybackState_ = 0;
    float currentPlaybackTime_ = 0;
    double videoDuration_ = 0;
    double aspectRatio_ = 0;
};

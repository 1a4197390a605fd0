#pragma once
// DVAAudioVideoManager: the process-wide arbiter of ad video audio
// (sharedInstance, which DVAMobileAds' audioVideoManager hands out). The ad
// video players report when they start and pause and when they start and stop
// playing sound; the manager keeps the set of playing players and the set of
// audible ones, tells the publisher's delegate when the first video or sound
// starts and when the last stops, and drives the audio session: a silent video
// mixes with other apps' audio, an audible one takes the session, and the
// app's own setup comes back when the last video stops. The publisher may
// declare that the app manages the audio session itself.
//
// Reports for a player in the wrong set (a pause of a player that never
// played, a second start) are ignored. Players are held weakly: one released
// without its pause report counts as paused at the manager's next report.
//
// Threading: main thread; the players report there.
#include "platform/media/PlaybackControl.h"
#include "platform/runtime/Object.h"

#include <memory>
#include <set>

inline constexpr const char* kDVAPubUnmutedVideoAudioCategoryControlEnabledKey =
    "/dovade/ads/zads:pub_unmuted_video_audio_category_control_enabled";

class DVAAudioVideoManager;

// The publisher's observer; every method is optional.
class DVAAudioVideoManagerDelegate {
public:
    virtual ~DVAAudioVideoManagerDelegate() = default;
    // The first video is about to play.
    virtual void audioVideoManagerWillPlayVideo(const std::shared_ptr<DVAAudioVideoManager>&) {}
    // The last playing video paused or ended.
    virtual void audioVideoManagerDidPauseAllVideo(const std::shared_ptr<DVAAudioVideoManager>&) {}
    // The first audible video is about to play sound.
    virtual void audioVideoManagerWillPlayAudio(const std::shared_ptr<DVAAudioVideoManager>&) {}
    // The last audible video went silent, paused or ended.
    virtual void audioVideoManagerDidStopPlayingAudio(const std::shared_ptr<DVAAudioVideoManager>&) {}
};

class DVAAudioVideoManager : public platform::Object {
public:
    using Player = std::shared_ptr<platform::PlaybackControl>;

    // nullptr below system version 7.0.0.
    static std::shared_ptr<DVAAudioVideoManager> create();
    // The process-wide manager, made on first use and kept; nullptr below system version 7.0.0.
    static std::shared_ptr<DVAAudioVideoManager> sharedInstance();

    std::string className() const override { return "DVAAudioVideoManager"; }

    std::shared_ptr<DVAAudioVideoManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DVAAudioVideoManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    bool audioSessionIsApplicationManaged() const { return audioSessionIsApplicationManaged_; }
    // YES disables the SDK's audio session changes, NO enables them.
    void setAudioSessionIsApplicationManaged(bool managed);

    // ---- The players' reports ----
    void playerWillStartPlayingVideo(const Player& player);
    void playerDidPauseVideo(const Player& player);
    void playerWillStartPlayingSound(const Player& player);
    void playerDidStopPlayingSound(const Player& player);

    std::size_t playingVideoCount() const { return playingVideos_.size(); }
    std::size_t soundVideoCount() const { return soundVideos_.size(); }

private:
    DVAAudioVideoManager();
    using PlayerSet = std::set<std::weak_ptr<platform::PlaybackControl>, std::owner_less<>>;

    std::shared_ptr<DVAAudioVideoManager> self() {
        return std::static_pointer_cast<DVAAudioVideoManager>(shared_from_this());
    }
    void updateAudioSessionAfterAllVideoStopPlayingSound();
    // Players released without a pause report leave both sets as if paused.
    void dropReleasedPlayers();
    void didPauseVideo(const std::weak_ptr<platform::PlaybackControl>& player);
    void didStopPlayingSound(const std::weak_ptr<platform::PlaybackControl>& player);

    PlayerSet playingVideos_;
    PlayerSet soundVideos_;
    bool audioSessionIsApplicationManaged_ = false;
    std::weak_ptr<DVAAudioVideoManagerDelegate> delegate_;
};

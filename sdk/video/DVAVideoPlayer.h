#pragma once
// DVAVideoPlayer: the native player under an ad page that shows video. One
// per ad view; the ad view's video commands give it a source and forward
// play, pause, seek, volume and mute. It loads the source through a
// DVAVideoLoader, watches its platform player and the current item, and
// reports each playback event to the page as "onVideoEvent":
// "canplaythrough" once per source when the item can play, then "play",
// "pause", "timeupdate" (every 0.25 s of playback time), "ended" and
// "error". It tells the audio-video manager when video and sound start and
// stop (unless its configuration turns reporting off), and posts
// DVAVideoPlayerWillStartBufferingNotification and
// DVAVideoPlayerDidStopBufferingNotification (object: the player) when a
// buffering period opens and closes, only on a change.
//
// A buffering period opens with each accepted source and closes when the
// video can play, when the load fails without a fallback, when the player
// fails, and at `invalidate`. A source without a URL only resets the
// player (the page's "new" command); one of a scheme other than http, https
// and zcache (or a zcache URL that carries another) opens no period and is
// refused with an "error" event. A failing zcache source falls back once to
// the URL it carries.
//
// The platform player always has its own volume and mute, so the audio-mix
// route of players without them is not needed here.
//
// Threading: main thread (platform::assertIsMainThread). The owner calls
// `invalidate` when it lets the player go: it reports the pause, closes the
// buffering period and stops observing.
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/media/Player.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"
#include "sdk/video/DVAVideoConfiguration.h"
#include "sdk/video/DVAVideoHosting.h"
#include "sdk/video/DVAVideoLoader.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVAChronicleLogger;
class DVAVideoPlayer;

inline constexpr const char* DVAVideoPlayerWillStartBufferingNotification =
    "DVAVideoPlayerWillStartBufferingNotification";
inline constexpr const char* DVAVideoPlayerDidStopBufferingNotification = "DVAVideoPlayerDidStopBufferingNotification";
// The script event every playback event goes out under.
inline constexpr const char* kDVAVideoPlayerEventName = "onVideoEvent";

class DVAVideoPlayerDelegate {
public:
    virtual ~DVAVideoPlayerDelegate() = default;
    // The source can play: the player's platform player is ready to be shown.
    virtual void playerDidLoadURLWithAVPlayer(const std::shared_ptr<DVAVideoPlayer>& player,
                                              const platform::URLPtr& url,
                                              const platform::PlayerPtr& avPlayer) = 0;
};

class DVAVideoPlayer : public platform::Object,
                       public DVAVideoLoaderDelegate {
public:
    // A new configuration when none is given. Registers the observers.
    static std::shared_ptr<DVAVideoPlayer> createWithAdView(const std::shared_ptr<DVAVideoHosting>& adView,
                                                            std::shared_ptr<DVAVideoConfiguration> configuration = nullptr);
    ~DVAVideoPlayer() override;
    // The owner's teardown (see the header's opening).
    void invalidate();

    void setSourceURL(const platform::URLPtr& url);
    void load() {}
    void playNativePlayer();
    void pauseNativePlayer();
    // Page events, sent only after "canplaythrough".
    void play();
    void pause();
    void seekToTime(double seconds);
    void setVolume(float volume);
    void setMuted(bool muted);
    // The video's size in points; (-1, -1) when unknown.
    platform::Size videoSize() const;
    void willStartBuffering();
    void didStopBuffering();

    // DVAVideoLoaderDelegate.
    void videoLoaderDidStartedLoadingURL(const std::shared_ptr<DVAVideoLoader>& loader,
                                         const platform::URLPtr& url) override;
    void videoLoaderDidFailToLoadURLWithError(const std::shared_ptr<DVAVideoLoader>& loader,
                                              const platform::URLPtr& url,
                                              const std::optional<platform::Error>& error) override;

    std::shared_ptr<DVAVideoPlayerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DVAVideoPlayerDelegate> delegate) { delegate_ = std::move(delegate); }
    const platform::URLPtr& sourceURL() const { return sourceURL_; }
    float volume() const { return volume_; }
    bool muted() const { return muted_; }
    // The logger of the player's place in the logging hierarchy, held weakly
    // (its load owns it), so an ended load's logger finishes on time.
    std::shared_ptr<DVAChronicleLogger> logger() const { return logger_.lock(); }
    void setLogger(const std::shared_ptr<DVAChronicleLogger>& logger) { logger_ = logger; }

    const platform::PlayerPtr& player() const { return player_; }
    const std::shared_ptr<DVAVideoLoader>& videoLoader() const { return videoLoader_; }
    const std::shared_ptr<DVAVideoConfiguration>& configuration() const { return configuration_; }
    bool isBuffering() const { return isBuffering_; }
    bool hasPostedCanPlayThrough() const { return hasPostedCanPlayThrough_; }
    std::shared_ptr<DVAVideoHosting> adView() const { return adView_.lock(); }

    std::string className() const override { return "DVAVideoPlayer"; }

private:
    DVAVideoPlayer(const std::shared_ptr<DVAVideoHosting>& adView, std::shared_ptr<DVAVideoConfiguration> configuration);

    std::shared_ptr<DVAVideoPlayer> self();
    bool reporting() const;
    void observePlayer();
    void stopObservingPlayer();
    void observeValueForKeyPath(const std::string& keyPath);
    void videoIsReadyToPlay();
    void notifyVideoPlayerWithTime(const platform::MediaTime& time);
    void itemDidPlayToEnd();
    void stopObservingPlayerItem();
    void observePlayerItem(const platform::PlayerItemPtr& item);
    void resetLogger();
    void postVideoEvent(platform::Dictionary event);
    // Drops the current source: loader, item and its end observation.
    void resetSource();

    bool isBuffering_ = false;
    bool hasPostedCanPlayThrough_ = false;
    bool isObserving_ = false;
    bool invalidated_ = false;
    platform::ObjectPtr timeObserver_;
    std::vector<platform::Player::ObserverID> keyPathObservers_;
    platform::ObjectPtr itemEndObservation_;
    std::weak_ptr<platform::PlayerItem> failedItem_;  // the item an "error" was sent for
    const platform::PlayerPtr player_;
    std::weak_ptr<DVAVideoHosting> adView_;
    std::shared_ptr<DVAVideoLoader> videoLoader_;
    const std::shared_ptr<DVAVideoConfiguration> configuration_;
    bool muted_ = false;
    std::weak_ptr<DVAVideoPlayerDelegate> delegate_;
    platform::URLPtr sourceURL_;
    float volume_ = 1.0f;
    std::weak_ptr<DVAChronicleLogger> logger_;
};

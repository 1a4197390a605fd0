#pragma once
// Player: plays one player item at a time. Made empty; `replaceCurrentItemWithPlayerItem`
// changes the item, `play`/`pause` (rate 1 or 0) start and stop it, `seekToTime`
// moves it. The player's own status is unknown until its first item becomes
// ready (then ready) and failed once an item fails. At the end of an item
// the player pauses (rate 0), before the item posts its end notification.
//
// Observation: `addObserver` registers a handler for a key path ("rate",
// "status", "currentItem", or "currentItem." followed by an item property:
// "currentItem.playbackLikelyToKeepUp", "currentItem.playbackBufferFull",
// "currentItem.playbackBufferEmpty", "currentItem.duration",
// "currentItem.status"), called after each change of its value, including a
// change of current item. A periodic time observer runs its block on its
// queue every `interval` of playback time while the time moves, and after
// each seek.
//
// Threading: main thread (platform::assertIsMainThread).
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PlaybackControl.h"
#include "platform/media/PlayerItem.h"
#include "platform/runtime/Object.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class PlayerStatus { Unknown = 0, ReadyToPlay = 1, Failed = 2 };

class Player;
using PlayerPtr = std::shared_ptr<Player>;

class Player : public PlaybackControl {
public:
    using ObserverID = std::uint64_t;
    using KeyPathHandler = std::function<void(const std::string& keyPath)>;
    using TimeObserverBlock = std::function<void(const MediaTime& time)>;

    static PlayerPtr create();
    ~Player() override;

    const PlayerItemPtr& currentItem() const { return currentItem_; }
    // Puts an item in (prepared at once, played when the rate is non-zero),
    // or takes the current one out with nullptr.
    void replaceCurrentItemWithPlayerItem(PlayerItemPtr item);

    PlayerStatus status() const { return status_; }
    const std::optional<Error>& error() const { return error_; }

    // PlaybackControl.
    float volume() const override { return volume_; }
    bool isMuted() const override { return muted_; }
    float rate() const override { return rate_; }
    void play() override { setRate(1.0f); }
    void pause() override { setRate(0.0f); }

    void setRate(float rate);
    // Clamped to 0..1 for the sound; the value is kept as given.
    void setVolume(float volume);
    void setMuted(bool muted);

    // The current item's time; invalid without an item.
    MediaTime currentTime() const;
    void seekToTime(const MediaTime& time);

    ObserverID addObserver(const std::string& keyPath, KeyPathHandler handler);
    void removeObserver(ObserverID id);
    // The token to give to removeTimeObserver.
    ObjectPtr addPeriodicTimeObserverForInterval(const MediaTime& interval, std::shared_ptr<DispatchQueue> queue,
                                                 TimeObserverBlock block);
    void removeTimeObserver(const ObjectPtr& token);

    std::string className() const override { return "AVPlayer"; }

    Player();

private:
    struct TimeObserver;
    void notify(const std::string& keyPath);
    void itemChanged(const std::string& property);
    void setStatus(PlayerStatus status, std::optional<Error> error);
    void applyVolume();
    void itemDidPlayToEnd();
    void timeTick();
    void updateTicking();
    void fireTimeObservers(bool force);

    PlayerItemPtr currentItem_;
    PlayerStatus status_ = PlayerStatus::Unknown;
    std::optional<Error> error_;
    float rate_ = 0;
    float volume_ = 1.0f;
    bool muted_ = false;
    ObserverID nextObserverID_ = 1;
    std::map<ObserverID, std::pair<std::string, KeyPathHandler>> observers_;
    std::map<const Object*, std::shared_ptr<TimeObserver>> timeObservers_;
    unsigned tickSource_ = 0;  // GLib source id of the time observers' tick
};

} // namespace platform

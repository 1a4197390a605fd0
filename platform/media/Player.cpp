/*
 * Drives one item from a rate, a volume and a mute flag, and republishes what the item reports as
 * key-path notifications. Item callbacks enter through itemChanged and itemDidPlayToEnd and reach
 * observers through notify. Playback time is polled: updateTicking runs a GLib timer while there
 * is a rate, an item and a time observer, and fireTimeObservers hands due reports to their queues.
 * A change to the rate, the item or the set of time observers has to be followed by updateTicking.
 */
#include "platform/media/Player.h"

#include "platform/dispatch/ThreadAssertions.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace platform {

namespace {
// How often the time observers look at the playback time (milliseconds of
// the pipeline's progress, checked on the main loop).
constexpr unsigned kTimeTickMilliseconds = 40;

class TimeObserverToken : public Object {
public:
    std::string className() const override { return "AVPeriodicTimebaseObserver"; }
};
} // namespace

struct Player::TimeObserver {
    double interval = 0.25;
    std::shared_ptr<DispatchQueue> queue;
    TimeObserverBlock block;
    // Number of the interval last reported. -1 matches no slot at or after time zero, so the next
    // tick reports.
    long long lastSlot = -1;
    // Cleared at removal: a report already queued is then dropped.
    std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);
};

PlayerPtr Player::create() { return std::make_shared<Player>(); }

Player::Player() = default;

// The item may outlive the player, so it is detached and stopped. Reports already queued share the
// active flag and see it turn false.
Player::~Player() {
    for (auto& [token, observer] : timeObservers_) *observer->active = false;
    if (tickSource_) g_source_remove(tickSource_);
    if (currentItem_) {
        currentItem_->setChangeHandler(nullptr);
        currentItem_->setEndHandler(nullptr);
        currentItem_->setPlaying(false);
    }
}

void Player::replaceCurrentItemWithPlayerItem(PlayerItemPtr item) {
    assertIsMainThread();
    if (item == currentItem_) return;
    if (currentItem_) {
        // Handlers go before the stop, so the outgoing item can't report into a player that is
        // changing over.
        currentItem_->setChangeHandler(nullptr);
        currentItem_->setEndHandler(nullptr);
        currentItem_->setPlaying(false);
    }
    currentItem_ = std::move(item);
    for (auto& [token, observer] : timeObservers_) observer->lastSlot = -1;
    if (currentItem_) {
        std::weak_ptr<Player> weakSelf = std::static_pointer_cast<Player>(shared_from_this());
        // Handlers are in place before prepare, so no change it causes is missed. They hold the
        // player weakly, because the player owns the item and a strong capture would form a cycle.
        currentItem_->setChangeHandler([weakSelf](const std::string& property) {
            if (auto self = weakSelf.lock()) self->itemChanged(property);
        });
        currentItem_->setEndHandler([weakSelf] {
            if (auto self = weakSelf.lock()) self->itemDidPlayToEnd();
        });
        applyVolume();
        currentItem_->prepare();
        currentItem_->setPlaying(rate_ != 0);
        // An item that was prepared earlier may be ready or failed already and would send no
        // further status change, so its status is read here.
        if (currentItem_->status() == PlayerItemStatus::ReadyToPlay) setStatus(PlayerStatus::ReadyToPlay, std::nullopt);
        if (currentItem_->status() == PlayerItemStatus::Failed) setStatus(PlayerStatus::Failed, currentItem_->error());
    }
    notify("currentItem");
    // Sent for a null item too: the values behind these paths belong to the item, so they may
    // differ after the swap.
    for (const char* property : {"status", "duration", "playbackLikelyToKeepUp", "playbackBufferFull",
                                 "playbackBufferEmpty"})
        notify(std::string("currentItem.") + property);
    updateTicking();
}

void Player::setRate(float rate) {
    assertIsMainThread();
    // NaN, infinity and negative rates count as paused.
    if (!std::isfinite(rate) || rate < 0) rate = 0;
    if (rate == rate_) return;
    rate_ = rate;
    if (currentItem_) currentItem_->setPlaying(rate_ != 0);
    notify("rate");
    updateTicking();
}

void Player::setVolume(float volume) {
    assertIsMainThread();
    volume_ = volume;
    applyVolume();
}

void Player::setMuted(bool muted) {
    assertIsMainThread();
    muted_ = muted;
    applyVolume();
}

void Player::applyVolume() {
    if (!currentItem_) return;
    const double volume = muted_ ? 0.0 : std::clamp(static_cast<double>(volume_), 0.0, 1.0);
    currentItem_->setOutputVolume(volume);
}

MediaTime Player::currentTime() const {
    return currentItem_ ? currentItem_->currentTime() : MediaTime::invalid();
}

void Player::seekToTime(const MediaTime& time) {
    assertIsMainThread();
    if (!currentItem_ || !time.isValid()) return;
    currentItem_->seekToTime(time);
    // Forced, because the new position can lie in the slot last reported, and no tick runs while
    // paused.
    fireTimeObservers(true);
}

Player::ObserverID Player::addObserver(const std::string& keyPath, KeyPathHandler handler) {
    assertIsMainThread();
    const auto id = nextObserverID_++;
    observers_[id] = {keyPath, std::move(handler)};
    return id;
}

void Player::removeObserver(ObserverID id) {
    assertIsMainThread();
    observers_.erase(id);
}

ObjectPtr Player::addPeriodicTimeObserverForInterval(const MediaTime& interval, std::shared_ptr<DispatchQueue> queue,
                                                     TimeObserverBlock block) {
    assertIsMainThread();
    auto token = std::make_shared<TimeObserverToken>();
    auto observer = std::make_shared<TimeObserver>();
    observer->interval = interval.isValid() && interval.seconds() > 0 ? interval.seconds() : 0.25;
    observer->queue = queue ? std::move(queue) : DispatchQueue::main();
    observer->block = std::move(block);
    // The map holds the token's address, not a reference. The caller has to keep the token, both
    // to remove the observer and to stop a later token from getting the same address.
    timeObservers_[token.get()] = observer;
    updateTicking();
    return token;
}

void Player::removeTimeObserver(const ObjectPtr& token) {
    assertIsMainThread();
    if (!token) return;
    if (auto it = timeObservers_.find(token.get()); it != timeObservers_.end()) {
        *it->second->active = false;
        timeObservers_.erase(it);
    }
    updateTicking();
}

void Player::notify(const std::string& keyPath) {
    // Copy first: a handler may add or remove observers.
    std::vector<KeyPathHandler> handlers;
    for (const auto& [id, entry] : observers_)
        if (entry.first == keyPath) handlers.push_back(entry.second);
    // A handler removed by an earlier one in this pass is still called, since it is in the copy.
    for (const auto& handler : handlers) handler(keyPath);
}

void Player::itemChanged(const std::string& property) {
    if (property == "status" && currentItem_) {
        // The player's own status is updated first, so observers of "currentItem.status" already
        // see it.
        if (currentItem_->status() == PlayerItemStatus::ReadyToPlay) setStatus(PlayerStatus::ReadyToPlay, std::nullopt);
        else if (currentItem_->status() == PlayerItemStatus::Failed) setStatus(PlayerStatus::Failed, currentItem_->error());
    }
    notify("currentItem." + property);
}

void Player::setStatus(PlayerStatus status, std::optional<Error> error) {
    if (status == status_) return;
    status_ = status;
    error_ = std::move(error);
    notify("status");
}

void Player::itemDidPlayToEnd() {
    // The item has ended: the player stops there, as a player whose action at
    // the item's end is to pause.
    fireTimeObservers(true);
    // After the forced report, because a zero rate also removes the tick.
    setRate(0);
}

void Player::updateTicking() {
    const bool wanted = rate_ != 0 && currentItem_ && !timeObservers_.empty();
    if (wanted && !tickSource_) {
        std::weak_ptr<Player> weakSelf = std::static_pointer_cast<Player>(shared_from_this());
        // The timer owns this heap copy and frees it through the destroy callback when the source
        // is removed. Being weak, it does not keep the player alive.
        auto* holder = new std::weak_ptr<Player>(weakSelf);
        tickSource_ = g_timeout_add_full(
            G_PRIORITY_DEFAULT, kTimeTickMilliseconds,
            [](gpointer data) -> gboolean {
                if (auto self = static_cast<std::weak_ptr<Player>*>(data)->lock()) self->timeTick();
                return G_SOURCE_CONTINUE;
            },
            holder, [](gpointer data) { delete static_cast<std::weak_ptr<Player>*>(data); });
    } else if (!wanted && tickSource_) {
        g_source_remove(tickSource_);
        tickSource_ = 0;
    }
}

void Player::timeTick() { fireTimeObservers(false); }

void Player::fireTimeObservers(bool force) {
    if (!currentItem_) return;
    const MediaTime now = currentItem_->currentTime();
    if (!now.isValid()) return;
    const double seconds = now.seconds();
    for (auto& [token, observer] : std::map(timeObservers_)) {
        // With an interval of 0.25, 0.80 and 0.95 seconds both fall in slot 3 and give one report;
        // 1.0 starts slot 4. The small addition corrects division error: 0.3 / 0.1 comes out just
        // below 3 and would otherwise count as slot 2.
        const auto slot = static_cast<long long>(std::floor(seconds / observer->interval + 1e-9));
        if (!force && slot == observer->lastSlot) continue;
        observer->lastSlot = slot;
        // The flag is read when the block runs, not when it is queued, so removal also covers
        // reports still waiting.
        observer->queue->async([block = observer->block, active = observer->active, now] {
            if (*active) block(now);
        });
    }
}

} // namespace platform

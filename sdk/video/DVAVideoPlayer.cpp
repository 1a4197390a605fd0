/*
 * Plays an ad page's video in a native player and reports its progress to the page as script
 * events. Setting a source starts a buffering period and a fresh DVAVideoLoader; the loader's item
 * goes into the player, and key-path observers wait until it can play. Then the period ends, the
 * page gets "canplaythrough" and the delegate gets the player. That event opens the gate for
 * "play" and "pause", which follow the player's rate rather than the commands. Sound and playback
 * changes are also told to the shared audio-video manager unless the configuration turns this off.
 * invalidate() ends it all for good.
 */
#include "sdk/video/DVAVideoPlayer.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/media/CaptureDevice.h"
#include "platform/net/URLRequest.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/net/DVAZCacheURLLoader.h"
#include "sdk/telemetry/DVAChronicleLogger.h"
#include "sdk/telemetry/DVAChronicleParameters.h"
#include "sdk/telemetry/DVALoggingHierarchy.h"
#include "sdk/video/DVAAudioVideoManager.h"

#include <algorithm>

namespace {

// Used both to register the observers and to recognise their key paths in
// observeValueForKeyPath(), so a path added here takes part in the readiness check.
constexpr const char* kItemPaths[] = {"currentItem.playbackLikelyToKeepUp", "currentItem.playbackBufferFull",
                                      "currentItem.duration"};

// Sends times to the page as text with six decimals: 12.5 becomes "12.500000".
std::string secondsText(double seconds) { return platform::format("%f", {seconds}); }

std::shared_ptr<DVAAudioVideoManager> audioVideoManager() { return DVAAudioVideoManager::sharedInstance(); }

// Answers 0 without a device. videoSize() replaces that by 1 before dividing, while the
// "canplaythrough" event passes it on as it is.
float screenDensity() {
    auto device = DVADevice::sharedInstance();
    return device ? device->mainScreenDensity() : 0.0f;
}

// Nests the payload under the event name inside "video_player". The URL details are written after
// the error's parameters, so they win if a key occurs in both. Without a logger or URL details
// nothing is reported.
void reportVideoEvent(const std::shared_ptr<DVAChronicleLogger>& logger, const std::string& name,
                      const platform::URLPtr& url, const std::optional<platform::Error>& error = {}) {
    if (!logger) return;
    auto details = DVAVideoPlayerURLLoggingParameters(url);
    if (!details) return;
    platform::Dictionary payload;
    if (error) payload = DVAChronicleErrorParameters(*error);
    for (const auto& [key, value] : *details) payload.set(key, value);
    logger->reportEvent(platform::Dictionary{{"video_player", platform::Dictionary{{name, payload}}}});
}

} // namespace

std::shared_ptr<DVAVideoPlayer> DVAVideoPlayer::createWithAdView(const std::shared_ptr<DVAVideoHosting>& adView,
                                                                 std::shared_ptr<DVAVideoConfiguration> configuration) {
    if (!configuration) configuration = DVAVideoConfiguration::create();
    auto player = std::shared_ptr<DVAVideoPlayer>(new DVAVideoPlayer(adView, std::move(configuration)));
    // Can't be done in the constructor: the observers need self(), which works only once a
    // shared_ptr owns the object.
    player->observePlayer();
    return player;
}

DVAVideoPlayer::DVAVideoPlayer(const std::shared_ptr<DVAVideoHosting>& adView,
                               std::shared_ptr<DVAVideoConfiguration> configuration)
    : player_(platform::Player::create()), adView_(adView), configuration_(std::move(configuration)) {}

DVAVideoPlayer::~DVAVideoPlayer() {
    // The player's own parts only; the reports and notifications belong to invalidate().
    if (videoLoader_) {
        // The delegate is cleared before the cancel, here and wherever a loader is dropped, so an
        // announcement the loader has already queued finds no one to tell.
        videoLoader_->setDelegate({});
        videoLoader_->cancel();
    }
    for (auto id : keyPathObservers_) player_->removeObserver(id);
    if (timeObserver_) player_->removeTimeObserver(timeObserver_);
    if (itemEndObservation_) platform::NotificationCenter::defaultCenter()->removeObserver(itemEndObservation_.get());
}

std::shared_ptr<DVAVideoPlayer> DVAVideoPlayer::self() {
    return std::static_pointer_cast<DVAVideoPlayer>(shared_from_this());
}

// Asked before each message to the audio-video manager, so one configuration flag silences them
// all.
bool DVAVideoPlayer::reporting() const {
    return configuration_ && !configuration_->playerToVideoManagerReportingDisabled();
}

// Ends the player's work once; later calls return at the flag, and setSourceURL() then ignores new
// sources. It must run while a shared_ptr still owns the object, because the closing buffering
// notification is posted with self().
void DVAVideoPlayer::invalidate() {
    platform::assertIsMainThread();
    if (invalidated_) return;
    invalidated_ = true;
    if (reporting())
        if (auto manager = audioVideoManager()) manager->playerDidPauseVideo(player_);
    // Closes an open buffering period, so listeners that heard it start also hear it stop.
    didStopBuffering();
    stopObservingPlayer();
    stopObservingPlayerItem();
    if (videoLoader_) {
        videoLoader_->setDelegate({});
        videoLoader_->cancel();
    }
    // Comes after the observers are removed; otherwise the change of rate would send the page a
    // "pause" event.
    player_->pause();
    DVALoggingHierarchy::sharedInstance()->removeObject(this);
}

// ---- Sources ----

void DVAVideoPlayer::resetLogger() { logger_ = DVALoggingHierarchy::sharedInstance()->loggerForObject(this); }

// Brings the player back to having no source. Clearing the ready flag holds back "play" and
// "pause" until another source has become ready.
void DVAVideoPlayer::resetSource() {
    if (videoLoader_) {
        videoLoader_->setDelegate({});
        videoLoader_->cancel();
        videoLoader_ = nullptr;
    }
    stopObservingPlayerItem();
    player_->replaceCurrentItemWithPlayerItem(nullptr);
    hasPostedCanPlayThrough_ = false;
}

// Replaces the source, whatever state the last one was in. The order matters: the old loader is
// silenced and its item removed before the new load begins, so nothing late from the old source is
// taken for the new one.
void DVAVideoPlayer::setSourceURL(const platform::URLPtr& url) {
    platform::assertIsMainThread();
    if (invalidated_) return;
    // Looked up anew for each source, before the first report that uses it.
    resetLogger();
    if (!url || !DVAVideoLoader::isAcceptedSourceURL(url)) {
        // No source (the page's "new") resets the player; a source of another
        // kind is refused: no load, no buffering period, an "error" for the page.
        resetSource();
        sourceURL_ = url;
        // The refused or empty source may have interrupted one that was still buffering; its
        // period has to end here, as no item will follow.
        didStopBuffering();
        if (url) {
            reportVideoEvent(logger(), "loading_failed", url,
                             platform::Error::withDescription(
                                 "com.dovade.ads", 11, "Video source URL " + url->absoluteString() +
                                                           " is not supported: only http, https and zcache "
                                                           "sources can be played."));
            postVideoEvent({{"event", "error"}});
        }
        return;
    }
    reportVideoEvent(logger(), "loading_started", url);
    if (videoLoader_) {
        videoLoader_->setDelegate({});
        videoLoader_->cancel();
    }
    stopObservingPlayerItem();
    // The old item goes now: its reads end with the cancelled loader, and its
    // failure must not reach the page as the new source's.
    if (player_->currentItem()) player_->replaceCurrentItemWithPlayerItem(nullptr);
    // Does nothing if the previous source was still buffering, so one period then spans both
    // sources and listeners see no gap.
    willStartBuffering();
    if (auto adView = adView_.lock()) adView->videoWillLoadURLRequest(platform::URLRequest(url));
    sourceURL_ = url;
    hasPostedCanPlayThrough_ = false;
    videoLoader_ = DVAVideoLoader::create();
    // Set before loadURL(). The loader announces on a later main-queue turn, by which time
    // videoLoader_ holds it and the identity checks in the callbacks pass.
    videoLoader_->setDelegate(std::static_pointer_cast<DVAVideoLoaderDelegate>(self()));
    videoLoader_->loadURL(url);
}

void DVAVideoPlayer::videoLoaderDidStartedLoadingURL(const std::shared_ptr<DVAVideoLoader>& loader,
                                                     const platform::URLPtr&) {
    // A message from a loader that has since been replaced must not put its item into the player.
    if (!loader || loader != videoLoader_) return;
    player_->replaceCurrentItemWithPlayerItem(loader->playerItem());
    // The end-of-playback observer is tied to one item, so it is set up again for each new one.
    observePlayerItem(player_->currentItem());
}

// Falls back from a failed zcache source to the web address inside it, by way of setSourceURL().
// This can't repeat: the inner URL is http or https, so a failure of the second load doesn't enter
// this branch.
void DVAVideoPlayer::videoLoaderDidFailToLoadURLWithError(const std::shared_ptr<DVAVideoLoader>& loader,
                                                          const platform::URLPtr& url,
                                                          const std::optional<platform::Error>& error) {
    if (!loader || loader != videoLoader_) return;
    reportVideoEvent(logger(), "loading_failed", url,
                     error ? *error : platform::Error::withDescription("com.dovade.ads", 11, "Video loading failed."));
    if (url && url->scheme() == kDVAZCacheURLScheme)
        if (auto fallback = DVAURLFromZCacheURL(url)) {
            // Stream the address the cached copy was made from.
            setSourceURL(fallback);
            return;
        }
    // No further source will be tried, so the buffering period ends without an item.
    didStopBuffering();
}

// ---- Commands ----

void DVAVideoPlayer::playNativePlayer() {
    platform::assertIsMainThread();
    if (reporting())
        if (auto manager = audioVideoManager()) manager->playerWillStartPlayingVideo(player_);
    player_->play();
}

void DVAVideoPlayer::pauseNativePlayer() {
    platform::assertIsMainThread();
    player_->pause();
    if (reporting())
        if (auto manager = audioVideoManager()) manager->playerDidPauseVideo(player_);
}

// Tells the page and doesn't touch the player; playNativePlayer() is the one that starts it.
// Called when the rate becomes non-zero, and silent until "canplaythrough" has been sent.
void DVAVideoPlayer::play() {
    if (hasPostedCanPlayThrough_) postVideoEvent({{"event", "play"}});
}

void DVAVideoPlayer::pause() {
    if (hasPostedCanPlayThrough_) postVideoEvent({{"event", "pause"}});
}

// The timescale of 1000000000 keeps fractions of a second down to a nanosecond.
void DVAVideoPlayer::seekToTime(double seconds) {
    platform::assertIsMainThread();
    player_->seekToTime(platform::MediaTime::withSeconds(seconds, 1000000000));
}

void DVAVideoPlayer::setVolume(float volume) {
    platform::assertIsMainThread();
    if (!(volume >= 0)) return;  // below zero (or not a number): nothing at all
    const bool report = reporting();
    // Sound is about to be heard only if the volume is above zero, the player isn't muted and it
    // is running. The manager hears this before the volume changes, and hears of silence after it.
    if (volume > 0 && !muted_ && player_->rate() > 0 && report)
        if (auto manager = audioVideoManager()) manager->playerWillStartPlayingSound(player_);
    player_->setVolume(volume);
    // Remembered so that setMuted(false) can tell whether lifting the mute makes anything audible.
    volume_ = volume;
    if (volume == 0 && report)
        if (auto manager = audioVideoManager()) manager->playerDidStopPlayingSound(player_);
}

// Mirrors setVolume(): unmuting is announced beforehand, and only if the volume is above zero and
// the player is running; muting is announced afterwards. Unmuting at volume 0 tells the manager
// nothing.
void DVAVideoPlayer::setMuted(bool muted) {
    platform::assertIsMainThread();
    const bool report = reporting();
    if (!muted && volume_ > 0 && player_->rate() > 0 && report)
        if (auto manager = audioVideoManager()) manager->playerWillStartPlayingSound(player_);
    player_->setMuted(muted);
    muted_ = muted;
    if (muted && report)
        if (auto manager = audioVideoManager()) manager->playerDidStopPlayingSound(player_);
}

// Gives the size in density-independent units: a 1280 by 720 track with an identity transform and
// a density of 2 gives 640 by 360. The answer is -1 by -1 without an item, an asset or a video
// track that has a size. With several such tracks the last one counts.
platform::Size DVAVideoPlayer::videoSize() const {
    platform::Size size{-1, -1};
    const auto& item = player_->currentItem();
    if (!item || !item->asset()) return size;
    float density = screenDensity();
    // Avoids a division by zero when there is no device to ask.
    if (density <= 0) density = 1;
    for (const auto& track : item->asset()->tracksWithMediaType(platform::kMediaTypeVideo)) {
        const auto& natural = track.naturalSize;
        if (natural.width == 0 && natural.height == 0) continue;
        const auto& t = track.preferredTransform;
        size = {(natural.width * t.a + natural.height * t.c) / density,
                (natural.width * t.b + natural.height * t.d) / density};
    }
    return size;
}

// ---- Buffering ----

void DVAVideoPlayer::willStartBuffering() {
    if (isBuffering_) return;
    isBuffering_ = true;
    platform::NotificationCenter::defaultCenter()->post(DVAVideoPlayerWillStartBufferingNotification, self());
}

void DVAVideoPlayer::didStopBuffering() {
    if (!isBuffering_) return;
    isBuffering_ = false;
    platform::NotificationCenter::defaultCenter()->post(DVAVideoPlayerDidStopBufferingNotification, self());
}

// ---- Observation ----

void DVAVideoPlayer::observePlayer() {
    if (isObserving_) return;
    isObserving_ = true;
    std::weak_ptr<DVAVideoPlayer> weakSelf = self();
    // One handler serves all key paths. It holds the player weakly, since the object owns the
    // observers and a strong reference would keep it alive through them.
    auto handler = [weakSelf](const std::string& keyPath) {
        if (auto self = weakSelf.lock()) self->observeValueForKeyPath(keyPath);
    };
    for (const char* path : kItemPaths) keyPathObservers_.push_back(player_->addObserver(path, handler));
    keyPathObservers_.push_back(player_->addObserver("rate", handler));
    keyPathObservers_.push_back(player_->addObserver("status", handler));
    keyPathObservers_.push_back(player_->addObserver("currentItem.status", handler));
    // Ticks every quarter of a second of playback, on the main queue, and drives the "timeupdate"
    // events.
    timeObserver_ = player_->addPeriodicTimeObserverForInterval(
        platform::MediaTime::make(1, 4), platform::DispatchQueue::main(), [weakSelf](const platform::MediaTime& time) {
            if (auto self = weakSelf.lock()) self->notifyVideoPlayerWithTime(time);
        });
}

// Removes what observePlayer() registered. The handles are cleared as well, so the destructor
// doesn't remove them a second time.
void DVAVideoPlayer::stopObservingPlayer() {
    if (!isObserving_) return;
    for (auto id : keyPathObservers_) player_->removeObserver(id);
    keyPathObservers_.clear();
    if (timeObserver_) player_->removeTimeObserver(timeObserver_);
    timeObserver_ = nullptr;
    isObserving_ = false;
}

// Sorts the observed changes into three kinds: failures, which end the buffering period; rate
// changes, which become "play" or "pause"; and changes of the item, which lead to the readiness
// check.
void DVAVideoPlayer::observeValueForKeyPath(const std::string& keyPath) {
    if (keyPath == "status") {
        const auto status = player_->status();
        if (status == platform::PlayerStatus::Unknown || status == platform::PlayerStatus::Failed) {
            postVideoEvent({{"event", "error"}});
            // A failed player will not become ready: its buffering period ends here.
            if (status == platform::PlayerStatus::Failed) {
                // Remembers the item so that the "currentItem.status" branch doesn't report the
                // same failure again.
                failedItem_ = player_->currentItem();
                didStopBuffering();
            }
        }
        return;
    }
    if (keyPath == "currentItem.status") {
        // The platform player stays failed after its first failed item, so a
        // later item's failure changes no player status: it is told here.
        const auto& item = player_->currentItem();
        // Reports a failed item once. failedItem_ is weak, so remembering it doesn't keep a
        // replaced item alive.
        if (item && item->status() == platform::PlayerItemStatus::Failed && failedItem_.lock() != item) {
            failedItem_ = item;
            postVideoEvent({{"event", "error"}});
            didStopBuffering();
        }
        return;
    }
    if (keyPath == "rate") {
        // Any non-zero rate counts as playing, so going from 1 to 2 sends "play" again.
        if (player_->rate() != 0) play();
        else pause();
        return;
    }
    // Readiness is announced once per source; later buffer changes are of no interest.
    if (hasPostedCanPlayThrough_) return;
    if (std::find(std::begin(kItemPaths), std::end(kItemPaths), keyPath) == std::end(kItemPaths)) return;
    const auto& item = player_->currentItem();
    const auto duration = item ? item->duration() : platform::MediaTime::invalid();
    // The three paths can change in any order, so each change tests the whole condition: a usable
    // duration, and a buffer that is full or likely to last. A full buffer is enough because no
    // more can be loaded ahead. Without an item the duration is invalid, which stops the test
    // before the item is used.
    const bool ready = duration.timescale >= 1 && (duration.flags & platform::MediaTime::Valid) &&
                       (item->isPlaybackLikelyToKeepUp() || item->isPlaybackBufferFull());
    if (ready) videoIsReadyToPlay();
}

void DVAVideoPlayer::videoIsReadyToPlay() {
    if (hasPostedCanPlayThrough_) return;
    reportVideoEvent(logger(), "ready_to_play", sourceURL_);
    const auto& item = player_->currentItem();
    const double duration = item ? item->duration().seconds() : 0;
    const auto size = videoSize();
    // The buffering period closes before the page hears "canplaythrough", so listeners of the
    // notification learn of it first.
    didStopBuffering();
    postVideoEvent({{"event", "canplaythrough"},
                    {"duration", secondsText(duration)},
                    {"videoWidth", static_cast<float>(size.width)},
                    {"videoHeight", static_cast<float>(size.height)},
                    {"screenDensity", screenDensity()}});
    // From here on rate changes reach the page, and further item changes are ignored until a new
    // source resets the flag.
    hasPostedCanPlayThrough_ = true;
    std::weak_ptr<DVAVideoPlayer> weakSelf = self();
    // The delegate is told on a later turn, outside the observer callback that led here. The
    // player is held weakly, so one released by then tells no one.
    platform::DispatchQueue::main()->async([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->playerDidLoadURLWithAVPlayer(self, self->sourceURL_, self->player_);
    });
}

void DVAVideoPlayer::notifyVideoPlayerWithTime(const platform::MediaTime& time) {
    postVideoEvent({{"event", "timeupdate"}, {"time", secondsText(time.seconds())}});
}

// Drops the previous item's observer first, so at most one is registered. A null item leaves none.
void DVAVideoPlayer::observePlayerItem(const platform::PlayerItemPtr& item) {
    stopObservingPlayerItem();
    if (!item) return;
    std::weak_ptr<DVAVideoPlayer> weakSelf = self();
    // Limited to this item as the sender, so the end of another player's item isn't taken for this
    // one's.
    itemEndObservation_ = platform::NotificationCenter::defaultCenter()->addObserverForName(
        platform::kPlayerItemDidPlayToEndTimeNotification, item.get(), nullptr, [weakSelf](const platform::Notification&) {
            if (auto self = weakSelf.lock()) self->itemDidPlayToEnd();
        });
}

void DVAVideoPlayer::stopObservingPlayerItem() {
    if (itemEndObservation_) platform::NotificationCenter::defaultCenter()->removeObserver(itemEndObservation_.get());
    itemEndObservation_ = nullptr;
}

// An item that reaches its end is reported to the manager as a pause, without a call of
// pauseNativePlayer().
void DVAVideoPlayer::itemDidPlayToEnd() {
    if (reporting())
        if (auto manager = audioVideoManager()) manager->playerDidPauseVideo(player_);
    postVideoEvent({{"event", "ended"}});
}

// The single way out to the page. The ad view is held weakly, and once it is gone events are
// dropped without notice.
void DVAVideoPlayer::postVideoEvent(platform::Dictionary event) {
    if (auto adView = adView_.lock()) adView->postJSNotificationUserInfo(kDVAVideoPlayerEventName, std::move(event));
}
